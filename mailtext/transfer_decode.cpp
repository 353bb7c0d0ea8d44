// Lenient base64 and quoted-printable decoding for mail text.
#include "mailtext/transfer_decode.h"

#include <array>
#include <cstdint>

#include "mailtext/ascii.h"

namespace txview {
namespace {

// Turns transfer-encoded mail text back into bytes, passing over or keeping what does not fit
// instead of rejecting it; all output is appended to the caller's string. Two free functions
// decode a whole text at once, while BodyDecoder takes a body in pieces through Add. Between
// pieces, base64 keeps its unfinished group in bits_ and count_, and the line-based forms keep an
// unfinished line in rest_. Finish has to follow the last piece, or that remainder is lost.
constexpr uint8_t kNotInAlphabet = 0xFF;

// Unlisted bytes need a marker other than 0, which is the value of 'A'. '=' gets the marker too,
// so decoders test for it before the lookup; otherwise padding would be skipped like a line break.
constexpr std::array<uint8_t, 256> MakeBase64Values() {
  std::array<uint8_t, 256> v{};
  for (auto& x : v) x = kNotInAlphabet;
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (uint8_t i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = i;
  return v;
}
inline constexpr std::array<uint8_t, 256> kBase64Values = MakeBase64Values();
static_assert(kBase64Values['A'] == 0 && kBase64Values['/'] == 63 && kBase64Values['='] == kNotInAlphabet);

}  // namespace

// Gathers six bits per character and writes three bytes for every four: "TWFu" is 19, 22, 5, 46,
// or 0x4D616E, "Man". Characters outside the alphabet are skipped, and the first '=' ends the
// data.
void DecodeBase64(std::string_view text, std::string& out) {
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const uint8_t v = kBase64Values[static_cast<unsigned char>(c)];
    if (v == kNotInAlphabet) continue;
    bits = bits << 6 | v;
    if (++count == 4) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8 & 0xFF);
      out += static_cast<char>(bits & 0xFF);
      bits = 0;
      count = 0;
    }
  }
  // Two leftover characters hold 12 bits, one byte and four spare bits: "TQ" gives 1232 >> 4 = 77,
  // 'M'. Three hold two bytes and two spare bits. A single one has too few bits for a byte and is
  // dropped.
  if (count == 2) {
    out += static_cast<char>(bits >> 4);
  } else if (count == 3) {
    out += static_cast<char>(bits >> 10);
    out += static_cast<char>(bits >> 2 & 0xFF);
  }
}

// Outside the body form, '_' stands for a space, and blanks and line ends are copied as they are.
void DecodeQuotedPrintable(std::string_view text, std::string& out, QuotedForm form) {
  const bool body = form == QuotedForm::kBody;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (body && (c == '\r' || c == '\n' || IsBlank(c))) {
      // Blanks before a line end (or the end of the text) were added on the
      // way; others are kept.
      size_t j = i;
      while (j < text.size() && IsBlank(text[j])) ++j;
      // For a CR or LF, j equals i, so this test fails and the line end is consumed below; either
      // way i advances.
      if (j < text.size() && text[j] != '\r' && text[j] != '\n') {
        out.append(text.substr(i, j - i));
        i = j;
        continue;
      }
      // The line end itself, as it is.
      i = j;
      if (i < text.size() && text[i] == '\r') out += text[i++];
      if (i < text.size() && text[i] == '\n') out += text[i++];
      continue;
    }
    if (c == '=') {
      if (i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 && HexDigitValue(text[i + 2]) >= 0) {
        out += static_cast<char>(HexDigitValue(text[i + 1]) << 4 | HexDigitValue(text[i + 2]));
        i += 3;
        continue;
      }
      if (body) {
        // A soft line break: "=", maybe blanks, then the line end or the end.
        size_t j = i + 1;
        while (j < text.size() && IsBlank(text[j])) ++j;
        // "a=  \r\nb" becomes "ab", and a lone "=" at the end of the text disappears.
        if (j == text.size() || text[j] == '\r' || text[j] == '\n') {
          if (j < text.size() && text[j] == '\r') ++j;
          if (j < text.size() && text[j] == '\n') ++j;
          i = j;
          continue;
        }
      }
      // Only the '=' is consumed, so what follows a malformed escape is read as ordinary text.
      out += '=';
      ++i;
      continue;
    }
    out += !body && c == '_' ? ' ' : c;
    ++i;
  }
}

// The comparison is exact, so names must come in lower case; any other name, an empty one
// included, passes the body through unchanged.
BodyDecoder::BodyDecoder(std::string_view encoding) {
  if (encoding == "base64") {
    kind_ = Kind::kBase64;
  } else if (encoding == "quoted-printable") {
    kind_ = Kind::kQuoted;
  } else if (encoding == "x-uuencode" || encoding == "uuencode" || encoding == "uue" || encoding == "x-uue") {
    kind_ = Kind::kUu;
  } else {
    kind_ = Kind::kIdentity;
  }
}

void BodyDecoder::Add(std::string_view piece, std::string& out) {
  switch (kind_) {
    case Kind::kIdentity:
      out.append(piece);
      return;
    case Kind::kBase64:
      for (char c : piece) {
        if (padded_) return;
        if (c == '=') {
          padded_ = true;
          return;
        }
        const uint8_t v = kBase64Values[static_cast<unsigned char>(c)];
        if (v == kNotInAlphabet) continue;
        bits_ = bits_ << 6 | v;
        if (++count_ == 4) {
          out += static_cast<char>(bits_ >> 16);
          out += static_cast<char>(bits_ >> 8 & 0xFF);
          out += static_cast<char>(bits_ & 0xFF);
          bits_ = 0;
          count_ = 0;
        }
      }
      return;
    case Kind::kQuoted:
    case Kind::kUu: {
      // Whole lines go through; the start of the last waits for its end. A
      // CR that ends a piece may be the first half of CR LF.
      const size_t last = piece.find_last_of('\n');
      if (last == std::string_view::npos) {
        rest_.append(piece);
        // Lines without an LF (CR alone ends them): no start waits forever.
        if (rest_.size() > (1u << 20)) {
          const size_t cr = rest_.find_last_of('\r');
          // A CR in last place is left waiting, since its LF may open the next piece.
          if (cr != std::string::npos && cr + 1 < rest_.size()) {
            const std::string text = rest_.substr(0, cr + 1);
            rest_.erase(0, cr + 1);
            Lines(text, out);
          }
        }
        return;
      }
      if (rest_.empty()) {
        Lines(piece.substr(0, last + 1), out);
      } else {
        rest_.append(piece.substr(0, last + 1));
        const std::string text = std::move(rest_);
        rest_.clear();
        Lines(text, out);
      }
      rest_.assign(piece.substr(last + 1));
      return;
    }
  }
}

void BodyDecoder::Lines(std::string_view text, std::string& out) {
  if (kind_ == Kind::kQuoted) {
    DecodeQuotedPrintable(text, out);
    return;
  }
  while (!text.empty()) {
    size_t end = text.find_first_of("\r\n");
    if (end == std::string_view::npos) end = text.size();
    UuLine(text.substr(0, end), out);
    size_t next = end;
    // CR LF must count as one end: a separate LF would look like an empty line, which UuLine takes
    // as a failure.
    if (next < text.size()) next += text.compare(next, 2, "\r\n") == 0 ? 2 : 1;
    text.remove_prefix(next);
  }
}

// One line of a uuencoded body, as Python's email package reads them.
void BodyDecoder::UuLine(std::string_view line, std::string& out) {
  switch (uu_) {
    case UuState::kEnded:
      return;
    case UuState::kBeforeBegin: {
      if (line.substr(0, 6) != "begin ") return;
      const std::string_view rest = line.substr(6);
      // "begin 644 a.txt" starts the data; "begin with" does not, as its mode is not octal.
      const std::string_view mode = rest.substr(0, rest.find(' '));
      bool octal = !mode.empty();
      for (char c : mode) octal = octal && c >= '0' && c <= '7';
      if (octal) uu_ = UuState::kLines;
      return;
    }
    case UuState::kLines:
      break;
  }
  if (line.empty()) {
    failed_ = true;  // cut short
    uu_ = UuState::kEnded;
    return;
  }
  size_t a = 0, b = line.size();
  while (a < b && (line[a] == ' ' || line[a] == '\t' || line[a] == '\f')) ++a;
  while (b > a && (line[b - 1] == ' ' || line[b - 1] == '\t' || line[b - 1] == '\f')) --b;
  // Blanks are trimmed for this test only; in a data line a leading space is a count of 0.
  if (line.substr(a, b - a) == "end") {
    uu_ = UuState::kEnded;
    return;
  }
  // Positions past the end read as 0, so a line that lost its trailing spaces still decodes; '`'
  // gives 0 just as a space does.
  const auto value = [&](size_t i) {
    return i < line.size() ? static_cast<unsigned>(static_cast<unsigned char>(line[i]) - 0x20) & 0x3F : 0u;
  };
  const size_t count = value(0);
  size_t written = 0;
  // The count, not the line's length, decides how much is written: in "#0V%T", '#' means 3 bytes,
  // and 16, 54, 5, 52 make 0x436174, "Cat".
  for (size_t i = 1; written < count; i += 4) {
    const unsigned bits = value(i) << 18 | value(i + 1) << 12 | value(i + 2) << 6 | value(i + 3);
    for (int k = 2; k >= 0 && written < count; --k, ++written) out += static_cast<char>(bits >> (8 * k) & 0xFF);
  }
}

void BodyDecoder::Finish(std::string& out) {
  if (kind_ == Kind::kBase64) {
    if (count_ == 2) {
      out += static_cast<char>(bits_ >> 4);
    } else if (count_ == 3) {
      out += static_cast<char>(bits_ >> 10);
      out += static_cast<char>(bits_ >> 2 & 0xFF);
    }
    bits_ = 0;
    count_ = 0;
    return;
  }
  if (!rest_.empty()) {
    const std::string text = std::move(rest_);
    // A moved-from string has an unspecified value, so it is emptied explicitly.
    rest_.clear();
    Lines(text, out);
  }
  // Tested after the waiting line is decoded, because that line may itself be the "begin" line.
  if (kind_ == Kind::kUu && uu_ == UuState::kBeforeBegin) failed_ = true;  // no "begin" line
}

}  // namespace txview
