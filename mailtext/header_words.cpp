// Unfolding, encoded words and the fields of a header block.
#include "mailtext/header_words.h"

#include <algorithm>
#include <array>

#include "mailtext/ascii.h"
#include "mailtext/transfer_decode.h"

namespace txview {
namespace {

constexpr std::string_view kDefaultFallback = "windows-1252";
// The longest charset (with its language) an encoded word may name.
constexpr size_t kMaxWordCharset = 2 * kMaxCharsetName;

// One encoded word found at the start of a text.
struct Word {
  std::string_view Charset;  // without a language
  std::string Bytes;         // decoded
  size_t Length = 0;         // of the whole word
};

// The encoded word that text begins with ("=?" at text[0]); false when it
// is not one.
bool ParseWord(std::string_view text, Word* word) {
  size_t i = 2;
  const size_t charsetStart = i;
  while (i < text.size() && text[i] != '?' && text[i] != '\r' && text[i] != '\n' && i - charsetStart <= kMaxWordCharset) {
    ++i;
  }
  if (i + 2 >= text.size() || text[i] != '?' || text[i + 2] != '?') return false;
  // Blanks around the charset are passed over, as readers do.
  std::string_view charset = text.substr(charsetStart, i - charsetStart);
  while (!charset.empty() && IsBlank(charset.front())) charset.remove_prefix(1);
  while (!charset.empty() && IsBlank(charset.back())) charset.remove_suffix(1);
  const char encoding = AsciiLower(text[i + 1]);
  if (encoding != 'b' && encoding != 'q') return false;
  const size_t textStart = i + 3;
  size_t end = textStart;
  while (end < text.size() && text[end] != '?' && text[end] != '\r' && text[end] != '\n') ++end;
  if (end + 1 >= text.size() || text[end] != '?' || text[end + 1] != '=') return false;
  // A language after "*" (RFC 2231) is not part of the charset.
  if (const size_t star = charset.find('*'); star != std::string_view::npos) charset = charset.substr(0, star);
  word->Charset = charset;
  word->Bytes.clear();
  const std::string_view encoded = text.substr(textStart, end - textStart);
  if (encoding == 'b') {
    DecodeBase64(encoded, word->Bytes);
  } else {
    DecodeQuotedPrintable(encoded, word->Bytes, QuotedForm::kWord);
  }
  word->Length = end + 2;
  return true;
}

// The decoded words of one charset waiting to be converted together.
class PendingWords {
 public:
  PendingWords(Charsets& charsets, std::string_view fallback, std::string& out)
      : charsets_(charsets), fallback_(fallback), out_(out) {}
  void Add(const Word& word) {
    if (!EqualsIgnoringCase(word.Charset, charset_)) Flush();
    charset_.assign(word.Charset);
    bytes_ += word.Bytes;
  }
  void Flush() {
    if (!bytes_.empty() && !charsets_.Decode(charset_, bytes_, out_)) {
      AppendUnlabelled(bytes_, charsets_, fallback_, out_);
    }
    bytes_.clear();
    charset_.clear();
  }

 private:
  Charsets& charsets_;
  std::string_view fallback_;
  std::string& out_;
  std::string charset_;
  std::string bytes_;
};

}  // namespace

std::string Unfold(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\r' || c == '\n') {
      size_t j = i + 1;
      if (c == '\r' && j < value.size() && value[j] == '\n') ++j;
      if (j < value.size() && IsBlank(value[j])) {
        i = j - 1;
        continue;
      }
    }
    out += c;
  }
  return out;
}

void AppendUnlabelled(std::string_view bytes, Charsets& charsets, std::string_view fallback, std::string& out) {
  if (IsValidUtf8(bytes)) {
    out.append(bytes);
    return;
  }
  if (!fallback.empty() && charsets.Decode(fallback, bytes, out)) return;
  charsets.Decode(kDefaultFallback, bytes, out);
}

std::string DecodeHeaderValue(std::string_view value, Charsets& charsets, std::string_view fallback) {
  std::string out;
  out.reserve(value.size());
  PendingWords pending(charsets, fallback, out);
  Word word;
  size_t textStart = 0;   // text not yet handed out
  bool afterWord = false;  // textStart follows an encoded word
  for (size_t i = value.find("=?"); i != std::string_view::npos; i = value.find("=?", i)) {
    if (!ParseWord(value.substr(i), &word)) {
      i += 2;
      continue;
    }
    const std::string_view between = value.substr(textStart, i - textStart);
    bool onlySpace = true;
    for (char c : between) onlySpace = onlySpace && IsSpace(c);
    if (!(afterWord && onlySpace)) {
      pending.Flush();
      AppendUnlabelled(between, charsets, fallback, out);
    }
    pending.Add(word);
    i += word.Length;
    textStart = i;
    afterWord = true;
  }
  pending.Flush();
  AppendUnlabelled(value.substr(textStart), charsets, fallback, out);
  return out;
}

namespace {

// The fields kept past kMaxHeaderBytes: those a reader is shown and those
// the MIME walk reads.
constexpr std::array<std::string_view, 12> kNeeded = {
    "from", "to", "cc", "subject", "date", "reply-to", "mime-version", "content-type", "content-transfer-encoding",
    "content-disposition", "content-id", "message-id"};

}  // namespace

void HeaderBlock::Grow(std::string_view more) {
  std::string& value = fields_.back().Value;
  const size_t room = value.size() < kMaxFieldBytes ? kMaxFieldBytes - value.size() : 0;
  const size_t take = std::min(room, more.size());
  value.append(more.substr(0, take));
  bytes_ += take;
  left_ += more.size() - take;
}

void HeaderBlock::AddLine(std::string_view line) {
  if (!line.empty() && IsBlank(line[0])) {
    if (lastTaken_) {
      Grow(line);
    } else {
      left_ += line.size();
    }
    return;
  }
  size_t colon = 0;
  while (colon < line.size() && line[colon] > 0x20 && line[colon] < 0x7F && line[colon] != ':') ++colon;
  const bool field = colon > 0 && colon < line.size() && line[colon] == ':';
  lastTaken_ = false;
  if (!field) return;
  const std::string_view name = line.substr(0, colon);
  if (bytes_ >= kMaxHeaderBytes) {
    bool needed = false;
    for (std::string_view n : kNeeded) needed = needed || EqualsIgnoringCase(name, n);
    if (!needed || Find(name) != nullptr) {
      left_ += line.size();
      return;
    }
  }
  lastTaken_ = true;
  size_t start = colon + 1;
  while (start < line.size() && IsBlank(line[start])) ++start;
  fields_.push_back({std::string(name), std::string()});
  bytes_ += name.size();
  Grow(line.substr(start));
}

const HeaderField* HeaderBlock::Find(std::string_view name) const {
  for (const HeaderField& f : fields_) {
    if (EqualsIgnoringCase(f.Name, name)) return &f;
  }
  return nullptr;
}

}  // namespace txview
