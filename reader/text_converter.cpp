// txview's conversion of text to UTF-8, line by line and body by body.
#include "reader/text_converter.h"

#include "base/sse2.h"
#include "host/host_error.h"
#include "txfilter.h"


namespace txview {
namespace {

bool HasNonAscii(std::string_view bytes) {
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// The bytes a UTF-8 sequence that begins with lead takes, 0 for no lead.
size_t SequenceLength(unsigned char lead) {
  return lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
}

#if TXBASE_SSE2
// Sixteen characters at a time into their bytes while none is above 0xFF:
// answers how many were narrowed.
[[gnu::target("sse2")]] size_t NarrowSse2(const uint16_t* chars, size_t n, char* out) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + i + 8));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_srli_epi16(_mm_or_si128(a, b), 8), _mm_setzero_si128())) != 0xFFFF) {
      break;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
  }
  return i;
}

// How many of the first characters, eight at a time, are ASCII.
[[gnu::target("sse2")]] size_t AsciiCharsSse2(const uint16_t* chars, size_t n) {
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), _mm_setzero_si128())) != 0xFFFF) break;
  }
  return i;
}
#else
size_t NarrowSse2(const uint16_t*, size_t, char*) { return 0; }
size_t AsciiCharsSse2(const uint16_t*, size_t) { return 0; }
#endif

// The place of the first character above ASCII, npos when there is none.
size_t FirstAbove(const uint16_t* chars, size_t n) {
  for (size_t i = txbase::HaveSse2() ? AsciiCharsSse2(chars, n) : 0; i < n; ++i) {
    if (chars[i] >= 0x80) return i;
  }
  return std::string_view::npos;
}

// Whether the characters at chars (single bytes, or one above 0xFF) begin
// a valid UTF-8 sequence, or one cut by their end (with cut: more may
// follow). Text of other sets mostly fails on its first byte above ASCII.
bool BeginsUtf8Sequence(const uint16_t* chars, size_t n, bool cut) {
  const uint16_t lead = chars[0];
  size_t need = 0;
  uint16_t low = 0x80;
  uint16_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return false;
  }
  for (size_t i = 1; i <= need; ++i) {
    if (i >= n) return cut;
    if (chars[i] < low || chars[i] > high) return false;
    low = 0x80;
    high = 0xBF;
  }
  return true;
}

}  // namespace

size_t NarrowChars(const uint16_t* chars, size_t n, std::string& buffer) {
  if (buffer.size() < 2 * n) buffer.resize(4 * n);
  char* out = buffer.data();
  size_t i = txbase::HaveSse2() ? NarrowSse2(chars, n, out) : 0;
  for (; i < n && chars[i] <= 0xFF; ++i) out[i] = static_cast<char>(chars[i]);
  size_t o = i;
  for (; i < n; ++i) {
    const uint16_t c = chars[i];
    if (c > 0xFF) out[o++] = static_cast<char>(c >> 8);
    out[o++] = static_cast<char>(c & 0xFF);
  }
  return o;
}

bool ValidUtf8ButCut(std::string_view bytes, bool cut) {
  if (IsValidUtf8(bytes)) return true;
  if (!cut) return false;
  // A sequence cut at the end: its lead and what of it there is.
  for (size_t k = 1; k <= 3 && k <= bytes.size(); ++k) {
    const auto lead = static_cast<unsigned char>(bytes[bytes.size() - k]);
    if (lead < 0xC0) continue;
    return SequenceLength(lead) > k && IsValidUtf8(bytes.substr(0, bytes.size() - k));
  }
  return false;
}

TextConverter::TextConverter(Charsets& charsets, uint32_t filterCharset, std::string forced)
    : charsets_(charsets), filter_(filterCharset, true), utf16_(filterCharset == kCharsetUnicode) {
  const char* name = txhost::CharsetIconvName(filterCharset);
  filterBytes_ = TextDecoder::Open(name != nullptr ? name : "");
  if (!filterBytes_) throw txhost::HostError("the C library cannot convert " + txhost::CharsetDescription(filterCharset));
  utf8_ = charsets_.Find("utf-8");
  utf8Lines_ = lines_.Find("utf-8");
  // A single-byte set's characters are its bytes: they convert through its
  // table. The other sets' characters take the host's decoder.
  if (!utf16_) {
    ownFilterChars_ = TextDecoder::Open(name, true);
    if (ownFilterChars_ && ownFilterChars_->How() == TextDecoder::Method::kTable) filterChars_ = ownFilterChars_.get();
  }
  if (!forced.empty()) {
    forced_ = charsets_.Find(forced);
    forcedLines_ = lines_.Find(forced);
  }
  fallback_ = forced_ != nullptr ? forced : name;
}

TextConverter::~TextConverter() = default;

void TextConverter::BeginLine(std::string_view declared) {
  declared_ = forcedLines_ != nullptr ? forcedLines_ : declared.empty() ? nullptr : lines_.Find(declared);
  line_ = declared_ != nullptr ? Mode::kDeclared : Mode::kUndecided;
}

void TextRun::Grow(size_t n) {
  const size_t capacity = 2 * (size_ + n);
  std::unique_ptr<char[]> data = std::make_unique<char[]>(capacity);
  if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  capacity_ = capacity;
}

std::string_view TextConverter::Piece(const uint16_t* chars, size_t count, const std::string_view* bytes, bool more) {
  return Convert(chars, count, bytes, more, nullptr);
}

void TextConverter::AppendPiece(const uint16_t* chars, size_t count, const std::string_view* bytes, bool more,
                                TextRun& run) {
  Convert(chars, count, bytes, more, &run);
}

std::string_view TextConverter::Convert(const uint16_t* chars, size_t count, const std::string_view* bytes, bool more,
                                        TextRun* run) {
  auto handOut = [run](std::string_view text) {
    if (run != nullptr) run->Append(text);
    return text;
  };
  if (utf16_ || (filterChars_ == nullptr && line_ != Mode::kDeclared && line_ != Mode::kUtf8)) {
    return handOut(FilterPiece(chars, count, more));
  }
  std::string_view own;
  auto lineBytes = [&]() -> std::string_view {
    if (bytes != nullptr) return *bytes;
    if (own.data() == nullptr) {
      const size_t n = NarrowChars(chars, count, bytes_);  // the buffer may move meanwhile
      own = std::string_view(bytes_.data(), n);
    }
    return own;
  };
  if (line_ == Mode::kUndecided || line_ == Mode::kFilter) {
    // ASCII reads alike in every set; where the line holds more, the first
    // bytes from there on mostly tell text of another set at once. Straight
    // into the run, which keeps it unless the line turns out to be UTF-8.
    size_t from = 0;
    std::string_view text;
    if (run != nullptr) {
      char* start = run->Reserve(3 * count + 16);
      text = std::string_view(start, static_cast<size_t>(filterChars_->CharsInto(chars, count, start, &from) - start));
    } else {
      text = filterChars_->ConvertedChars(chars, count, &from);
    }
    bool filter = line_ == Mode::kFilter || from == std::string_view::npos;
    if (!filter) {
      // The first character from the table is mostly the first above ASCII
      // (else a control character).
      size_t above = from;
      if (chars[from] < 0x80) {
        const size_t later = FirstAbove(chars + from, count - from);
        above = later == std::string_view::npos ? later : from + later;
      }
      filter = above == std::string_view::npos;
      if (!filter && (!BeginsUtf8Sequence(chars + above, count - above, more) || !ValidUtf8ButCut(lineBytes(), more))) {
        line_ = Mode::kFilter;
        filter = true;
      }
    }
    if (filter) {
      if (run != nullptr) run->Commit(text.data() + text.size());
      return text;
    }
    line_ = Mode::kUtf8;
  }
  TextDecoder& decoder = line_ == Mode::kUtf8 ? *utf8Lines_ : *declared_;
  if (!more) return handOut(decoder.Converted(lineBytes()));
  scratch_.clear();
  decoder.Decode(lineBytes(), scratch_, false);
  return handOut(scratch_);
}

std::string_view TextConverter::FilterPiece(const uint16_t* chars, size_t count, bool more) {
  filter_.Take();
  filter_.Put(chars, count);
  return filter_.Pending(!more);
}

void TextConverter::BeginBody(std::string_view declared) {
  bodyDecoder_ = forced_ != nullptr ? forced_ : declared.empty() ? nullptr : charsets_.Find(declared);
  body_ = bodyDecoder_ != nullptr ? Mode::kDeclared : Mode::kUndecided;
}

void TextConverter::Body(std::string_view bytes, bool final, std::string& out) {
  if (body_ == Mode::kUndecided && HasNonAscii(bytes)) {
    body_ = ValidUtf8ButCut(bytes, !final) ? Mode::kUtf8 : Mode::kFilter;
    bodyDecoder_ = body_ == Mode::kUtf8 ? utf8_ : filterBytes_.get();
  }
  if (body_ == Mode::kUndecided) {
    out += bytes;  // ASCII, which every set reads alike
    return;
  }
  bodyDecoder_->Decode(bytes, out, final);
}

}  // namespace txview
