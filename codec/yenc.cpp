// yEnc lines: the keywords of the "=ybegin", "=ypart" and "=yend" lines, and
// the decoding of data characters, sixteen at a time with SSSE3.
#include "codec/yenc.h"

#include <array>
#include <cstring>

#include "codec/hex.h"
#include "platform/cpu_features.h"
#if TXF_HAVE_X86_SIMD
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

namespace txf {
namespace {

constexpr uint8_t kEscape = '=';
constexpr uint8_t kOffset = 42;          // every byte is written as itself plus 42
constexpr uint8_t kEscapeOffset = 64;    // an escaped one 64 more
constexpr std::size_t kNameLimit = 255;  // bytes of a name kept

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number of at most 32 bits filling [at, end); false for anything else.
bool Decimal(const char* at, const char* end, uint32_t* value) {
  if (at == end || end - at > 10) return false;
  uint64_t v = 0;
  for (; at < end; ++at) {
    if (!IsDigit(*at)) return false;
    v = v * 10 + static_cast<unsigned>(*at - '0');
  }
  if (v > 0xFFFFFFFFu) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// A hexadecimal number of one to eight digits filling [at, end).
bool Hexadecimal(const char* at, const char* end, uint32_t* value) {
  if (at == end || end - at > 8) return false;
  uint32_t v = 0;
  for (; at < end; ++at) {
    const int d = HexDigit(*at);
    if (d < 0) return false;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  *value = v;
  return true;
}

// The keywords of a header line behind its first word, one "key=value" word
// after another, blanks between them. Calls take(key, keyLength, value,
// valueEnd) for each; take answers false to stop (at "name=", whose value
// is the rest of the line).
template <class Take>
void Keywords(const LineRecord& line, uint16_t from, Take take) {
  const uint16_t length = StoredLength(line);
  const char* text = line.Text;
  const char* const end = text + length;
  const char* at = text + from;
  while (at < end) {
    while (at < end && *at == ' ') ++at;
    const char* word = at;
    while (at < end && *at != ' ') ++at;
    const char* eq = static_cast<const char*>(std::memchr(word, '=', static_cast<std::size_t>(at - word)));
    if (eq == nullptr || eq == word) continue;
    if (!take(word, static_cast<std::size_t>(eq - word), eq + 1, at)) return;
  }
}

bool Is(const char* key, std::size_t n, const char* name) {
  return n == std::strlen(name) && std::memcmp(key, name, n) == 0;
}

// The first word of a header line: "=y" and its name, then a blank or the end.
bool BeginsWithWord(const LineRecord& line, const char* word, std::size_t n) {
  const uint16_t length = StoredLength(line);
  return length >= n && std::memcmp(line.Text, word, n) == 0 && (length == n || line.Text[n] == ' ');
}

// Characters i to length one at a time, from byte o of out on; answers the
// bytes written in all.
unsigned DecodeOneByOne(const uint8_t* in, unsigned i, unsigned length, uint8_t* escape, uint8_t* out, unsigned o) {
  uint8_t esc = *escape;
  for (; i < length; ++i) {
    const uint8_t c = in[i];
    if (esc != 0) {
      out[o++] = static_cast<uint8_t>(c - kOffset - kEscapeOffset);
      esc = 0;
    } else if (c == kEscape) {
      esc = 1;
    } else {
      out[o++] = static_cast<uint8_t>(c - kOffset);
    }
  }
  *escape = esc;
  return o;
}

#if TXF_HAVE_X86_SIMD
// For each mask of eight bytes, the indexes of the bytes it leaves, packed to
// the front (0x80, which makes a byte 0, behind them).
using PackTable = std::array<uint64_t, 256>;
constexpr PackTable MakePackTable() {
  PackTable table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    uint64_t entry = 0;
    unsigned kept = 0;
    for (unsigned j = 0; j < 8; ++j) {
      if ((mask >> j & 1) == 0) entry |= uint64_t{j} << (8 * kept++);
    }
    for (; kept < 8; ++kept) entry |= uint64_t{0x80} << (8 * kept);
    table[mask] = entry;
  }
  return table;
}
inline constexpr PackTable kPackTable = MakePackTable();
static_assert(kPackTable[0] == 0x0706050403020100u && kPackTable[1] == 0x8007060504030201u);

// The bits set in each byte value.
constexpr std::array<uint8_t, 256> MakeBitCounts() {
  std::array<uint8_t, 256> counts{};
  for (unsigned b = 0; b < 256; ++b) counts[b] = static_cast<uint8_t>((b & 1) + counts[b >> 1]);
  return counts;
}
inline constexpr std::array<uint8_t, 256> kBitCounts = MakeBitCounts();
static_assert(kBitCounts[0xFF] == 8 && kBitCounts[0x81] == 2);

// Sixteen characters at a time with SSSE3: a block without "=" in one
// subtraction; in a block with some, each "=" is dropped and the byte after
// it takes 64 off, the bytes left packed by a shuffle. Blocks where an "="
// follows an "=" go one character at a time. With kStops the characters end
// at the first NUL, CR or LF (*taken: its index, or limit when there is
// none) and out takes limit bytes apart from in. Without, there is none
// among them, and out takes limit bytes at in or before it: each block is
// read whole before any byte of it is written, and no store reaches past
// the block read.
template <bool kStops>
[[gnu::target("ssse3")]] unsigned DecodeSsse3(const uint8_t* in, unsigned limit, unsigned i, uint8_t* escape,
                                             uint8_t* out, unsigned* taken) {
  const __m128i eq = _mm_set1_epi8(static_cast<char>(kEscape));
  const __m128i offset = _mm_set1_epi8(static_cast<char>(kOffset));
  const __m128i escapeOffset = _mm_set1_epi8(static_cast<char>(kEscapeOffset));
  const __m128i highHalf = _mm_set1_epi8(8);
  unsigned o = 0;
  unsigned esc = *escape;
  while (i + 16 <= limit) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i marks = _mm_cmpeq_epi8(v, eq);
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(marks));
    unsigned k = 16;  // characters of the block that are data
    if constexpr (kStops) {
      const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()),
                                                      _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                                         _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
      const auto stopMask = static_cast<unsigned>(_mm_movemask_epi8(stops));
      if (stopMask != 0) {
        k = static_cast<unsigned>(__builtin_ctz(stopMask));
        mask &= (1u << k) - 1;
      }
    }
    if ((mask | esc) == 0) {
      // Bytes past the data, when the block ends it, are not counted.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), _mm_sub_epi8(v, offset));
      i += k;
      o += k;
      if (k == 16) continue;
      *escape = 0;
      *taken = i;
      return o;
    }
    if ((mask & (mask << 1 | esc)) != 0) {
      uint8_t raw[16];
      uint8_t carried = static_cast<uint8_t>(esc);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(raw), v);
      o = DecodeOneByOne(raw, 0, k, &carried, out, o);
      esc = carried;
    } else {
      // The bytes after the marks, and the first when an escape is carried in.
      __m128i escaped = _mm_slli_si128(marks, 1);
      if (esc != 0) escaped = _mm_or_si128(escaped, _mm_cvtsi32_si128(0xFF));
      const __m128i values = _mm_sub_epi8(_mm_sub_epi8(v, offset), _mm_and_si128(escaped, escapeOffset));
      if (k > 0) esc = mask >> (k - 1) & 1;
      // Each half without its marks; bytes past the data come behind the
      // ones kept and are written over or not counted. o + 16 stays behind
      // the block read.
      const unsigned keep = ~mask & ((1u << k) - 1);
      const __m128i lowIndexes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kPackTable[mask & 0xFF]));
      const __m128i highIndexes =
          _mm_add_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kPackTable[mask >> 8])), highHalf);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + o), _mm_shuffle_epi8(values, lowIndexes));
      o += kBitCounts[keep & 0xFF];
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + o), _mm_shuffle_epi8(values, highIndexes));
      o += kBitCounts[keep >> 8];
    }
    i += k;
    if (k < 16) {
      *escape = static_cast<uint8_t>(esc);
      *taken = i;
      return o;
    }
  }
  uint8_t carried = static_cast<uint8_t>(esc);
  unsigned end = limit;
  if constexpr (kStops) {
    for (end = i; end < limit && in[end] != 0 && in[end] != '\n' && in[end] != '\r'; ++end) {
    }
  }
  const unsigned written = DecodeOneByOne(in, i, end, &carried, out, o);
  *escape = carried;
  *taken = end;
  return written;
}
#endif

}  // namespace

bool ParseYencBegin(const LineRecord& line, YencBegin* h) {
  static constexpr char kWord[] = "=ybegin";
  std::memset(h, 0, sizeof *h);
  if (!BeginsWithWord(line, kWord, sizeof kWord - 1)) return false;
  Keywords(line, sizeof kWord - 1, [&](const char* key, std::size_t n, const char* value, const char* end) {
    if (Is(key, n, "name")) {
      h->Has |= kYencHasName;
      h->NameAt = static_cast<uint16_t>(value - line.Text);
      return false;
    }
    uint32_t v = 0;
    if (!Decimal(value, end, &v)) return true;
    if (Is(key, n, "line")) {
      h->Line = v;
      h->Has |= kYencHasLine;
    } else if (Is(key, n, "size")) {
      h->Size = v;
      h->Has |= kYencHasSize;
    } else if (Is(key, n, "part")) {
      h->Part = v;
      h->Has |= kYencHasPart;
    } else if (Is(key, n, "total")) {
      h->Total = v;
      h->Has |= kYencHasTotal;
    }
    return true;
  });
  constexpr uint8_t kNeeded = kYencHasLine | kYencHasSize | kYencHasName;
  return (h->Has & kNeeded) == kNeeded;
}

bool ParseYencPart(const LineRecord& line, uint32_t* begin, uint32_t* end) {
  static constexpr char kWord[] = "=ypart";
  if (!BeginsWithWord(line, kWord, sizeof kWord - 1)) return false;
  uint8_t has = 0;
  Keywords(line, sizeof kWord - 1, [&](const char* key, std::size_t n, const char* value, const char* stop) {
    uint32_t v = 0;
    if (!Decimal(value, stop, &v)) return true;
    if (Is(key, n, "begin")) {
      *begin = v;
      has |= kYencHasBegin;
    } else if (Is(key, n, "end")) {
      *end = v;
      has |= kYencHasEnd;
    }
    return true;
  });
  return has == (kYencHasBegin | kYencHasEnd);
}

bool ParseYencEnd(const LineRecord& line, YencEnd* t) {
  static constexpr char kWord[] = "=yend";
  std::memset(t, 0, sizeof *t);
  if (!BeginsWithWord(line, kWord, sizeof kWord - 1)) return false;
  Keywords(line, sizeof kWord - 1, [&](const char* key, std::size_t n, const char* value, const char* end) {
    uint32_t v = 0;
    if (Is(key, n, "size") && Decimal(value, end, &v)) {
      t->Size = v;
      t->Has |= kYencHasSize;
    } else if (Is(key, n, "part") && Decimal(value, end, &v)) {
      t->Part = v;
      t->Has |= kYencHasPart;
    } else if (Is(key, n, "pcrc32") && Hexadecimal(value, end, &v)) {
      t->PartCrc = v;
      t->Has |= kYencHasPartCrc;
    } else if (Is(key, n, "crc32") && Hexadecimal(value, end, &v)) {
      t->Crc = v;
      t->Has |= kYencHasCrc;
    }
    return true;
  });
  return true;
}

YencLine YencLineKind(const LineRecord& line) {
  if (line.Text[0] != '=' || line.Text[1] != 'y') return YencLine::kData;
  if (BeginsWithWord(line, "=yend", 5)) return YencLine::kEnd;
  if (BeginsWithWord(line, "=ypart", 6)) return YencLine::kPart;
  if (BeginsWithWord(line, "=ybegin", 7)) return YencLine::kBegin;
  return YencLine::kData;  // "=y" is an escaped byte too
}

void YencName(char* destination, const LineRecord& line, const YencBegin& header) {
  const uint16_t length = StoredLength(line);
  std::size_t n = header.NameAt < length ? length - header.NameAt : 0;
  if (n > kNameLimit) n = kNameLimit;
  std::memcpy(destination, line.Text + header.NameAt, n);
  destination[n] = '\0';
}

uint32_t YencSetHash(const LineRecord& line, const YencBegin& header) {
  char name[kNameLimit + 1];
  YencName(name, line, header);
  uint32_t h = 2166136261u;
  for (const char* c = name; *c != '\0'; ++c) h = (h ^ static_cast<uint8_t>(*c)) * 16777619u;
  for (int b = 0; b < 4; ++b) h = (h ^ ((header.Size >> (8 * b)) & 0xFF)) * 16777619u;
  return h;
}

unsigned DecodeYencChars(const uint8_t* in, unsigned length, bool lineStart, uint8_t* escape, uint8_t* out) {
  unsigned i = 0;
  if (lineStart && *escape == 0 && length >= 2 && in[0] == '.' && in[1] == '.') i = 1;
#if TXF_HAVE_X86_SIMD
  unsigned taken = 0;
  if (HasSsse3()) return DecodeSsse3<false>(in, length, i, escape, out, &taken);
#endif
  return DecodeOneByOne(in, i, length, escape, out, 0);
}

unsigned DecodeYencLine(const uint8_t* in, unsigned limit, uint8_t* escape, uint8_t* out, unsigned* length) {
  unsigned i = 0;
  if (*escape == 0 && limit >= 2 && in[0] == '.' && in[1] == '.') i = 1;
#if TXF_HAVE_X86_SIMD
  if (HasSsse3()) return DecodeSsse3<true>(in, limit, i, escape, out, length);
#endif
  unsigned end = i;
  while (end < limit && in[end] != 0 && in[end] != '\n' && in[end] != '\r') ++end;
  *length = end;
  return DecodeYencChars(in + i, end - i, false, escape, out);
}

}  // namespace txf
