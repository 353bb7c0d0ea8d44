// The shown lines of a mail followed beside the walk over its structure;
// with the text's bytes, each shown line paired with the line it shows.
#include "reader/shown_mail.h"

#include <algorithm>

#include "base/sse2.h"
#include "mailtext/ascii.h"


namespace txview {
namespace {

constexpr uint32_t kKindWordMime = 0x100u << 16;  // the object was announced in MIME mode
constexpr size_t kFilterLineBytes = 1022;          // the filter cuts longer lines into pieces of this much

#if TXBASE_SSE2
[[gnu::target("sse2")]] size_t StopAtSse2(const char* p, size_t n) {
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i nul = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)), _mm_cmpeq_epi8(v, nul));
    if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop)); mask != 0) {
      return i + static_cast<size_t>(__builtin_ctz(mask));
    }
  }
  return i;
}
#else
size_t StopAtSse2(const char*, size_t) { return 0; }
#endif

// The place of the first LF, CR or NUL among n bytes, or n.
size_t StopAt(const char* p, size_t n) {
  size_t i = txbase::HaveSse2() ? StopAtSse2(p, n) : 0;
  while (i < n && p[i] != '\n' && p[i] != '\r' && p[i] != '\0') ++i;
  return i;
}

bool BeginsWithLowered(std::string_view s, std::string_view keyword) {
  if (s.size() < keyword.size()) return false;
  for (size_t i = 0; i < keyword.size(); ++i) {
    if (AsciiLower(s[i]) != keyword[i]) return false;
  }
  return true;
}

// A header field line, as the walk takes one.
bool FieldLine(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && line[i] >= 0x21 && line[i] <= 0x7E && line[i] != ':') ++i;
  return i > 0 && i < line.size() && line[i] == ':';
}

// The filter's quoted-printable digits: capital hex digits, and the codes 0
// to 15, which pass as themselves (the line's end reads as code 0).
unsigned QuotedDigit(unsigned c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return c;
}

}  // namespace

std::string FilterQuotedLine(std::string_view line) {
  auto at = [&](size_t i) { return i < line.size() ? static_cast<unsigned char>(line[i]) : 0u; };
  std::string out;
  for (size_t i = 0; i <= line.size(); ++i) {
    const unsigned c = at(i);
    if (c == '=') {
      const unsigned high = QuotedDigit(at(i + 1));
      const unsigned low = QuotedDigit(at(i + 2));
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

namespace {

// Whether the filter shows a line of the text as shown: as it stands, or
// decoded; a backspace may be hidden by the text's character set.
bool ShowsAs(std::string_view raw, bool decoded, std::string_view shown) {
  if (!decoded && raw == shown) return true;
  std::string seen = decoded ? FilterQuotedLine(raw) : std::string(raw);
  if (seen == shown) return true;
  seen.erase(std::remove(seen.begin(), seen.end(), '\b'), seen.end());
  return seen == shown;
}

}  // namespace

bool EndsWithSoftBreak(std::string_view line) {
  // The filter takes "=" and the two characters behind it as an escape
  // when both are digits to it; the line's end counts as code 0, a digit.
  // Only an "=" that is the line's last character ends it softly.
  auto at = [&](size_t i) { return i < line.size() ? static_cast<unsigned char>(line[i]) : 0u; };
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '=') continue;
    if (QuotedDigit(at(i + 1)) <= 15 && QuotedDigit(at(i + 2)) <= 15) {
      if (i + 1 == line.size()) return true;
      i += 2;
    }
  }
  return false;
}

// The lines of the text as the filter cuts them: up to a line end (LF, CR,
// CR LF, LF CR, and the doubled forms CR CR LF and LF LF CR as one), without
// NUL bytes, in pieces of at most 1022 bytes, read in large blocks.
class ShownMail::RawLines {
 public:
  explicit RawLines(ReadBytesFn read) : read_(std::move(read)) {}

  struct Piece {
    uint64_t Offset = 0;
    bool Cut = false;  // the line goes on in the next piece
  };

  // The next piece into text; false at the end of the text.
  bool Next(std::string& text, Piece& piece) {
    std::string_view shown;
    if (!Next(&shown, text, piece)) return false;
    if (shown.data() != text.data()) text.assign(shown);
    return true;
  }

  // The same into a view: of the block read (valid until the next call),
  // or of text.
  bool Next(std::string_view* view, std::string& text, Piece& piece) {
    text.clear();
    piece.Offset = pos_;
    piece.Cut = false;
    if (Short(view)) return true;
    const bool got = Slow(text, piece);
    *view = text;
    return got;
  }

 private:
  bool Slow(std::string& text, Piece& piece) {
    for (;;) {
      const int c = Peek(0);
      if (c < 0) return !text.empty();
      ++pos_;
      if (c == 0) continue;
      if (c == '\n' || c == '\r') {
        const int partner = c == '\n' ? '\r' : '\n';
        const int next = Peek(0);
        if (next == c) {
          if (Peek(1) == partner) pos_ += 2;
        } else if (next == partner) {
          ++pos_;
        }
        return true;
      }
      text += static_cast<char>(c);
      if (text.size() == kFilterLineBytes) {
        piece.Cut = true;
        return true;
      }
    }
  }

  // The common line, read straight from the block: shorter than a piece,
  // without NUL bytes, its line end and what may pair with it in the block.
  bool Short(std::string_view* view) {
    if (pos_ < base_ || pos_ >= base_ + size_) return false;
    const char* start = buffer_.get() + (pos_ - base_);
    const size_t avail = size_ - static_cast<size_t>(pos_ - base_);
    const size_t limit = std::min(avail, kFilterLineBytes);
    size_t n = StopAt(start, limit);
    if (n == limit || start[n] == '\0' || n + 2 >= avail) return false;
    *view = std::string_view(start, n);
    const char c = start[n];
    const char partner = c == '\n' ? '\r' : '\n';
    size_t end = n + 1;
    if (start[end] == c) {
      if (start[end + 1] == partner) end += 2;
    } else if (start[end] == partner) {
      ++end;
    }
    pos_ += end;
    return true;
  }

 public:
  void Seek(uint64_t offset) { pos_ = offset; }
  // Where the next piece begins.
  uint64_t Position() const { return pos_; }

 private:
  static constexpr size_t kBlock = 64 * 1024;

  // The byte k places ahead, or -1 past the end.
  int Peek(size_t k) {
    const uint64_t at = pos_ + k;
    if (at < base_ || at >= base_ + size_) {
      // Made once, and never cleared: only what is read is read from it.
      if (!buffer_) buffer_ = TakeBlock();
      base_ = at;
      size_ = read_(at, buffer_.get(), kBlock);
      if (size_ == 0) return -1;
    }
    return static_cast<unsigned char>(buffer_[static_cast<size_t>(at - base_)]);
  }

  ReadBytesFn read_;
  // The block of a thread's texts, one after the other: made once.
  static std::unique_ptr<char[]> TakeBlock() {
    std::unique_ptr<char[]> block = std::move(spare_);
    return block ? std::move(block) : std::make_unique_for_overwrite<char[]>(kBlock);
  }

 public:
  ~RawLines() {
    if (buffer_ && !spare_) spare_ = std::move(buffer_);
  }

 private:
  static thread_local std::unique_ptr<char[]> spare_;
  std::unique_ptr<char[]> buffer_;
  size_t size_ = 0;  // bytes of it read
  uint64_t base_ = 0;
  uint64_t pos_ = 0;
};

thread_local std::unique_ptr<char[]> ShownMail::RawLines::spare_;

ShownMail::ShownMail(Charsets& charsets, std::string fallback, ReadBytesFn bytes, bool keepParts)
    : walker_(charsets, std::move(fallback), keepParts) {
  if (bytes) raw_ = std::make_unique<RawLines>(std::move(bytes));
  bodies_.push_back({0, false, raw_ != nullptr, 0, 0});
}

void ShownMail::Touch(uint64_t end, uint64_t next) {
  for (Body& b : bodies_) {
    if (b.Begun) b.End = next;
  }
  lastTerm_ = next - end;
}

void ShownMail::Track(const MailLine& line, bool paired, uint64_t at, uint64_t next) {
  // The parts that ended: the boundary line that ended them is not part of
  // them, nor the line end before it.
  for (size_t index : walker_.Ended()) {
    const auto b = std::find_if(bodies_.begin(), bodies_.end(), [&](const Body& x) { return x.Part == index; });
    if (b == bodies_.end()) continue;
    uint64_t end = b->End;
    if (line.Kind == MailLineKind::kBoundary && end >= b->Begin + lastTerm_) end -= lastTerm_;
    // A copy: the walk may forget the part with the next line it takes,
    // which may come within the same shown line. (Its place is set once
    // the line is taken: PlaceEnded.)
    endedParts_.push_back(walker_.Part(index));
    ended_.push_back({nullptr, b->Begin, std::max(b->Begin, end), b->Known && b->Begun});
    bodies_.erase(b);
  }
  // The parts begun with the line.
  for (size_t index : walker_.Open()) {
    if (std::none_of(bodies_.begin(), bodies_.end(), [&](const Body& x) { return x.Part == index; })) {
      bodies_.push_back({index, false, raw_ != nullptr, 0, 0});
    }
  }
  // A body begins behind the empty line that ends its header, or with the
  // first line of its own where a line that is no header line ended it.
  for (size_t index : walker_.Headed()) {
    for (Body& b : bodies_) {
      if (b.Part == index && !b.Begun) {
        b.Begun = true;
        b.Begin = b.End = line.EndsHeader && line.Part == index ? next : at;
      }
    }
  }
  headed_.insert(headed_.end(), walker_.Headed().begin(), walker_.Headed().end());
  if (!paired) {
    for (Body& b : bodies_) b.Known = false;
  }
}

void ShownMail::PlaceEnded() {
  for (size_t k = 0; k < ended_.size(); ++k) ended_[k].Part = &endedParts_[k];
}

void ShownMail::End() {
  ended_.clear();
  endedParts_.clear();
  headed_.clear();
  // A hidden part that the text ends with: the line that ended it, if any.
  if (hidden_.Active) {
    if (hidden_.Unread) ReadHidden();
    EndHidden({});
  }
  walker_.End();
  MailLine none;
  Track(none, true, 0, 0);
  PlaceEnded();
}

ShownMail::~ShownMail() = default;

void ShownMail::StopPairing() { raw_.reset(); }

void ShownMail::StartHidden(const ShownLine& line) {
  hidden_ = Hidden{};
  hidden_.Active = true;
  // The part's lines are read from its object on when the line after it
  // comes: whoever reads the object meanwhile need not wait for them.
  hidden_.Unread = raw_ != nullptr;
  hidden_.Position = line.ObjectPosition;
}

void ShownMail::ReadHidden() {
  hidden_.Unread = false;
  if (!raw_) return;
  // The object stands on the empty line that ends the part's header; its
  // position names that line in the text.
  RawLines::Piece piece;
  raw_->Seek(hidden_.Position);
  if (!raw_->Next(rawLine_, piece) || !rawLine_.empty()) {
    StopPairing();
    return;
  }
  // Every line up to the first that begins with "--" is the part's, and
  // only its empty lines show.
  hidden_.Known = true;
  std::string_view hidden;
  while (raw_->Next(&hidden, rawLine_, piece)) {
    if (hidden.empty()) {
      ++hidden_.EmptyBefore;
    } else if (hidden.size() >= 2 && hidden[0] == '-' && hidden[1] == '-') {
      hidden_.Ended = true;
      hidden_.Ending = hidden;
      hidden_.EndingAt = piece.Offset;
      hidden_.EndingNext = raw_->Position();
      return;
    }
    Touch(piece.Offset + hidden.size(), raw_->Position());
  }
}

void ShownMail::EndHidden(std::string_view next) {
  if (hidden_.Known) {
    if (hidden_.Ended) {
      Track(walker_.Line(hidden_.Ending), true, hidden_.EndingAt, hidden_.EndingNext);
      Touch(hidden_.EndingAt + hidden_.Ending.size(), hidden_.EndingNext);
    }
  } else if (const std::vector<std::string_view> open = walker_.OpenBoundaries();
             !open.empty() && !walker_.IsBoundaryLine(next)) {
    // The hidden line was a boundary line of the innermost multipart: the
    // next part's header follows it, or else the multipart's end.
    Track(walker_.Line(MimeWalker::BoundaryLine(open.back(), !FieldLine(next))), false, 0, 0);
  }
  hidden_ = Hidden{};
}

ShownMailLine ShownMail::Walk(std::string_view text, bool cut, const ShownLine& shown) {
  ShownMailLine out;
  static_cast<MailLine&>(out) = walker_.Line(text);
  const MimePart& part = walker_.Part(out.Part);
  out.Decoded = mime_ && out.Kind == MailLineKind::kBody && part.TransferEncoding == "quoted-printable";
  if (raw_) {
    out.Paired = ShowsAs(text, out.Decoded, shown.Bytes);
    if (!out.Paired) {
      StopPairing();
    } else if (out.Decoded && !cut) {
      out.SoftBreak = EndsWithSoftBreak(text);
    }
  }
  return out;
}

ShownMailLine ShownMail::Line(const ShownLine& line) {
  const ShownMailLine out = Take(line);
  PlaceEnded();
  return out;
}

ShownMailLine ShownMail::Take(const ShownLine& line) {
  ended_.clear();
  endedParts_.clear();
  headed_.clear();
  if (goesOn_) {
    // More of a line the filter cut: what the line was, it still is.
    goesOn_ = line.Cut;
    std::string_view text = line.Bytes;
    ShownMailLine out = last_;
    out.EndsHeader = false;
    out.SoftBreak = false;
    if (raw_) {
      RawLines::Piece piece;
      if (raw_->Next(rawLine_, piece) && ShowsAs(rawLine_, out.Decoded, line.Bytes)) {
        text = rawLine_;
        if (out.Decoded && !line.Cut) out.SoftBreak = EndsWithSoftBreak(rawLine_);
        Touch(piece.Offset + rawLine_.size(), raw_->Position());
      } else {
        StopPairing();
        out.Paired = false;
      }
    }
    walker_.LineGoesOn(text);
    return out;
  }
  goesOn_ = line.Cut;

  if (hidden_.Active) {
    if (hidden_.Unread) ReadHidden();
    if (line.Bytes.empty() && !line.HoldsObject && (!hidden_.Known || hidden_.EmptyBefore > 0)) {
      if (hidden_.Known) --hidden_.EmptyBefore;
      // It stands in the part whose object hides it (or where the object
      // stood, when the walk took it for no part's).
      ShownMailLine out;
      out.Kind = last_.PartObject ? MailLineKind::kBody : last_.Kind;
      out.Part = last_.Part;
      out.InHiddenPart = true;
      out.Paired = raw_ != nullptr;
      return out;
    }
    EndHidden(line.Bytes);
  }

  std::string_view text = line.Bytes;
  RawLines::Piece piece;
  if (raw_) {
    if (raw_->Next(rawLine_, piece) && piece.Cut == line.Cut) {
      text = rawLine_;
    } else {
      StopPairing();
    }
  }
  const bool wasHeader = InMessageHeader();
  if (!mime_ && !line.HoldsObject && BeginsWithLowered(line.Bytes, "mime-version:")) mime_ = true;
  ShownMailLine out = Walk(text, line.Cut, line);
  const bool paired = raw_ != nullptr;
  const uint64_t next = paired ? raw_->Position() : 0;
  Track(out, paired, paired ? piece.Offset : 0, next);
  if (paired) Touch(piece.Offset + rawLine_.size(), next);
  if (out.Kind == MailLineKind::kBoundary && out.Closing && walker_.OpenBoundaries().empty()) {
    mime_ = false;  // the closing line of the outermost multipart ends the MIME message
    StopPairing();
  }
  if (wasHeader && !InMessageHeader() && !mime_) {
    // The filter reads a message as MIME without a MIME-Version field where
    // its header makes it plain: a multipart with a boundary, or a body in
    // base64 that is no text.
    const MimePart& message = walker_.Part(0);
    if (message.IsMultipart() || (message.TransferEncoding == "base64" && message.Type.rfind("text/", 0) != 0)) {
      mime_ = true;
    } else {
      StopPairing();  // a text whose header is no MIME message's: nothing is hidden or decoded
    }
  }
  if (line.HoldsObject) {
    if ((line.ObjectKindWord & kKindWordMime) != 0) {
      out.PartObject = out.EndsHeader;
      StartHidden(line);
    } else {
      StopPairing();  // a block outside MIME parts hides lines of its own
    }
  }
  last_ = out;
  return out;
}

}  // namespace txview
