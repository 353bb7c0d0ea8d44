// The shown lines of a mail: the filter's reading followed beside the walk
// over the mail's structure; with the mail's bytes, each shown line matched
// to the line of the mail it shows.
#include "cli/shown_mail.h"

#include "cli/ascii.h"

namespace txview {
namespace {

constexpr uint32_t kKindWordMime = 0x100u << 16;  // the object was announced in MIME mode
constexpr size_t kMaxFilterBoundary = 75;          // the filter keeps this much of a boundary
constexpr size_t kFilterLineBytes = 1022;          // the filter cuts longer lines into pieces of this much
// How far on a shown line is looked for when the filter hid lines that
// were not foreseen: past an object announced outside MIME parts (a
// uuencoded block, say) as far as it takes, else this many lines.
constexpr size_t kSearchLines = 256;

// A line as the filter reads it: without its NUL bytes.
std::string_view WithoutNuls(std::string_view line, std::string& scratch) {
  if (line.find('\0') == std::string_view::npos) return line;
  scratch.clear();
  for (char c : line) {
    if (c != '\0') scratch += c;
  }
  return scratch;
}

bool BeginsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool BeginsWithLowered(std::string_view s, std::string_view keyword) {
  if (s.size() < keyword.size()) return false;
  for (size_t i = 0; i < keyword.size(); ++i) {
    if (AsciiLower(s[i]) != keyword[i]) return false;
  }
  return true;
}

std::string_view WithoutTrailingBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A header field line, as the walk takes one.
bool FieldLine(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && line[i] >= 0x21 && line[i] <= 0x7E && line[i] != ':') ++i;
  return i > 0 && i < line.size() && line[i] == ':';
}

}  // namespace

std::string FilterQuotedLine(std::string_view line) {
  // The line's end counts as a character of code 0, and so does everything
  // behind it.
  auto at = [&](size_t i) { return i < line.size() ? static_cast<unsigned char>(line[i]) : 0u; };
  auto digit = [](unsigned c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return c;
  };
  std::string out;
  for (size_t i = 0; i <= line.size(); ++i) {
    const unsigned c = at(i);
    if (c == '=') {
      const unsigned high = digit(at(i + 1));
      const unsigned low = digit(at(i + 2));
      if (high <= 15 && low <= 15) {
        if (const unsigned byte = high * 16 + low; byte != 0) out += static_cast<char>(byte);
        i += 2;
        continue;
      }
    }
    if (c != 0) out += static_cast<char>(c);
  }
  return out;
}

bool ShownMail::FilterState::BeginsWithBoundary(std::string_view line) const {
  return KnowsBoundary() && BeginsWith(line, boundary_);
}

ShownMail::FilterState::Fate ShownMail::FilterState::Step(std::string_view line, const bool* announced) {
  Fate fate;
  if (block_) {
    // A base64 part's block: every line that is not empty is hidden, and
    // the first that begins with the boundary ends it.
    fate.Hidden = !line.empty();
    if (known_ && BeginsWith(line, boundary_)) {
      if (BeginsWith(line.substr(boundary_.size()), "--")) closed_ = true;
      block_ = false;
      encoding_ = Encoding::kNone;
    }
    return fate;
  }
  if (!mime_) {
    if (BeginsWithLowered(line, "mime-version:")) {
      mime_ = true;
      known_ = false;
      closed_ = false;
      encoding_ = Encoding::kOther;
    }
    return fate;
  }
  if (quoted_) {
    if (known_ && BeginsWith(line, boundary_)) {
      quoted_ = false;
      // The closing boundary of the filter's one boundary ends its MIME
      // reading altogether.
      if (BeginsWith(line.substr(boundary_.size()), "--")) mime_ = false;
    } else {
      fate.Decoded = true;
    }
    return fate;
  }
  if (BeginsWithLowered(line, "content-type:")) {
    std::string lowered(line);
    for (char& c : lowered) c = AsciiLower(c);
    const size_t at = lowered.find("boundary=");
    if (at != std::string::npos) {
      // The character after "=" is taken for a quote and passed over,
      // whatever it is; the value ends at a quote.
      std::string_view value = line.substr(std::min(line.size(), at + 10));
      value = value.substr(0, std::min(value.find('"'), kMaxFilterBoundary));
      boundary_ = "--" + std::string(value);
      known_ = true;
    }
  } else if (BeginsWithLowered(line, "content-transfer-encoding:")) {
    std::string_view value = line.substr(26);
    while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
    encoding_ = BeginsWithLowered(value, "base64")             ? Encoding::kBase64
                : BeginsWithLowered(value, "quoted-printable") ? Encoding::kQuoted
                                                               : Encoding::kOther;
  } else if (line.empty() && !closed_) {
    if (encoding_ == Encoding::kQuoted) quoted_ = true;
    fate.Announces = encoding_ == Encoding::kBase64;
  }
  if (announced != nullptr) fate.Announces = *announced;
  if (fate.Announces) block_ = true;
  return fate;
}

ShownMail::ShownMail(Charsets& charsets, std::string fallback)
    : walker_(std::make_unique<MimeWalker>(charsets, std::move(fallback))) {}

ShownMail::ShownMail(Charsets& charsets, MailBytes mail, std::string fallback) : mail_(mail.Bytes) {
  std::string scratch;
  auto each = [&](const WalkedLine& l, const MimeWalker& walker) {
    const std::string_view text = WithoutNuls(mail_.substr(l.Begin, l.End - l.Begin), scratch);
    // The filter reads a long line as pieces, each a line to it.
    Entry e{l.Begin, l.End, l.Line, filter_.Step(text.substr(0, kFilterLineBytes)), false};
    for (size_t at = kFilterLineBytes; at < text.size(); at += kFilterLineBytes) filter_.Step(text.substr(at, kFilterLineBytes));
    if (e.Fate.Announces) e.EndsElsewhere = !EndsWithPart(walker.Part(l.Line.Part), walker.Parts());
    if (e.Fate.Hidden && !entries_.empty() && entries_.back().Fate.Hidden && entries_.back().Line.Part == l.Line.Part &&
        entries_.back().Line.Kind == l.Line.Kind) {
      return;  // one more line of a hidden run
    }
    entries_.push_back(e);
  };
  message_ = std::make_unique<MimeMessage>(ParseMime(mail_, charsets, std::move(fallback), each));
}

ShownMail::~ShownMail() = default;

const MimePart& ShownMail::Part(size_t index) const {
  return message_ ? message_->Parts[index] : walker_->Part(index);
}

size_t ShownMail::PartCount() const { return message_ ? message_->Parts.size() : walker_->Parts().size(); }

std::string_view ShownMail::Undecoded(std::string_view shown) {
  if (!BeginsWith(shown, "--")) return shown;
  const std::string_view trimmed = WithoutTrailingBlanks(shown);
  auto withoutEquals = [](std::string_view s) {
    while (!s.empty() && s.back() == '=') s.remove_suffix(1);
    return s;
  };
  for (std::string_view b : walker_->OpenBoundaries()) {
    for (bool closing : {false, true}) {
      std::string line = MimeWalker::BoundaryLine(b, closing);
      // A boundary the walk learned from an undecoded header, decoded now;
      // or one it learned from a decoded header (decoded as this line is,
      // but for its last characters, which a quote followed there and the
      // line's end follows here).
      const bool found = WithoutTrailingBlanks(FilterQuotedLine(line)) == trimmed || line == trimmed ||
                         (!closing && withoutEquals(line) == withoutEquals(trimmed) && withoutEquals(line) != line);
      if (!found) continue;
      scratch_ = std::move(line);
      return scratch_;
    }
  }
  return shown;
}

bool ShownMail::EndsWithPart(const MimePart& part, const std::deque<MimePart>& parts) const {
  // A part ends at the boundary of the nearest multipart it stands in, or
  // at the end of the text.
  int up = part.Parent;
  while (up >= 0 && !parts[static_cast<size_t>(up)].IsMultipart()) up = parts[static_cast<size_t>(up)].Parent;
  if (up < 0) return !filter_.KnowsBoundary();
  if (!filter_.KnowsBoundary()) return false;
  const std::string own = "--" + parts[static_cast<size_t>(up)].Boundary;
  // The filter keeps the first 75 characters of a longer boundary, and ends
  // a block at a line that begins with them.
  const std::string& kept = filter_.Boundary();
  return own == kept || (kept.size() == 2 + kMaxFilterBoundary && BeginsWith(own, kept));
}

ShownMailLine ShownMail::Followed(const ShownLine& line) {
  const std::string_view bytes = line.Bytes;
  ShownMailLine out;
  if (filter_.Hiding() && !(bytes.empty() && !line.HoldsObject)) {
    // A base64 part's block ended at a boundary line the filter hid: the
    // line that follows tells whether it was the closing one.
    const bool closing = !(FieldLine(bytes) && !walker_->IsBoundaryLine(bytes));
    if (filter_.KnowsBoundary()) {
      const std::string hidden = filter_.Boundary() + (closing ? "--" : "");
      if (walker_->IsBoundaryLine(hidden)) walker_->Line(hidden);
      filter_.Step(hidden);
    }
    out.AfterHidden = true;
  }
  out.WhileHidden = filter_.Hiding();
  std::string_view walked = bytes;
  if (filter_.Decoding() && !filter_.BeginsWithBoundary(bytes)) {
    out.Decoded = true;
    walked = Undecoded(bytes);
  }
  static_cast<MailLine&>(out) = walker_->Line(walked);
  const bool announced = line.HoldsObject && (line.ObjectKindWord & kKindWordMime) != 0;
  filter_.Step(bytes, &announced);
  if (announced) out.StreamEndsElsewhere = !EndsWithPart(walker_->Part(out.Part), walker_->Parts());
  return out;
}

bool ShownMail::Shows(size_t i, const ShownLine& line) const {
  const Entry& e = entries_[i];
  std::string scratch;
  std::string_view raw = WithoutNuls(mail_.substr(e.Begin, e.End - e.Begin), scratch);
  // A block announced outside MIME parts stands in place of its "begin"
  // (or "table") line, which shows nothing but the object.
  if (line.HoldsObject && (line.ObjectKindWord & kKindWordMime) == 0) {
    return line.Bytes.empty() && (BeginsWith(raw, "begin ") || BeginsWith(raw, "table"));
  }
  // A "table" line, which takes its two alphabet lines with it, shows
  // nothing.
  if (line.Bytes.empty() && BeginsWith(raw, "table") && (raw.size() == 5 || raw[5] == ' ')) return true;
  // A cut line shows its first piece.
  if (line.Cut) raw = raw.substr(0, kFilterLineBytes);
  return raw == line.Bytes || (e.Fate.Decoded && FilterQuotedLine(raw) == line.Bytes);
}

ShownMailLine ShownMail::Matched(const ShownLine& line) {
  // The lines the filter hides stand before the one it shows.
  size_t i = next_;
  while (i < entries_.size() && entries_[i].Fate.Hidden) ++i;
  if (i >= entries_.size() || !Shows(i, line)) {
    // The filter hid lines that were not foreseen: the line is looked for.
    const bool far = afterBlock_ && !lost_;
    const size_t limit = far ? entries_.size() : std::min(entries_.size(), next_ + kSearchLines);
    size_t k = next_;
    while (k < limit && !Shows(k, line)) ++k;
    if (k < limit) {
      i = k;
    } else {
      lost_ = lost_ || far;
      i = entries_.size();
    }
  }
  afterBlock_ = line.HoldsObject && (line.ObjectKindWord & kKindWordMime) == 0;
  ShownMailLine out;
  if (i >= entries_.size()) {
    out = last_;
    out.EndsHeader = false;
    out.AfterHidden = false;
    out.StreamEndsElsewhere = false;
    out.Unplaced = true;
    return out;
  }
  const Entry& e = entries_[i];
  static_cast<MailLine&>(out) = e.Line;
  out.Decoded = e.Fate.Decoded;
  out.AfterHidden = i > next_;
  out.StreamEndsElsewhere = line.HoldsObject && e.EndsElsewhere;
  out.Begin = e.Begin;
  out.End = e.End;
  next_ = i + 1;
  return out;
}

ShownMailLine ShownMail::Line(const ShownLine& line) {
  if (goesOn_) {
    // More of a line the filter cut: what the line was, it still is.
    goesOn_ = line.Cut;
    if (walker_) walker_->LineGoesOn(line.Bytes);
    ShownMailLine out = last_;
    out.EndsHeader = false;
    out.AfterHidden = false;
    return out;
  }
  goesOn_ = line.Cut;
  last_ = message_ ? Matched(line) : Followed(line);
  return last_;
}

}  // namespace txview
