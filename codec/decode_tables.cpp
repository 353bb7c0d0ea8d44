// Choosing and loading decode tables: the constant table of a block's kind,
// and the table a "table" directive declares, which may turn out to be one of
// the constant ones.
#include "codec/decode_tables.h"

#include <array>
#include <cstring>

#include "platform/cpu_features.h"
#if TXF_HAVE_X86_SIMD
#include <emmintrin.h>
#endif

namespace txf {
namespace {

// The constant table for a block of the given kind: base64, xxencode, else uuencode.
const uint8_t* ConstantTableFor(EncodingKind kind) {
  switch (kind) {
    case EncodingKind::kBase64:
      return kBase64Table.data();
    case EncodingKind::kXxencode:
      return kXxencodeTable.data();
    default:
      return kUuencodeTable.data();
  }
}

inline constexpr FullTableBytes kFullBase64 = FullTable(kBase64Table);
static_assert(kUuencodeTable[' '] == 0 && kBase64Table['A'] == 0 && kXxencodeTable['+'] == 0 &&
              kUuencodeTable['A'] != 0 && kUuencodeTable['+'] != 0 && kBase64Table[' '] != 0 &&
              kBase64Table['+'] != 0 && kXxencodeTable[' '] != 0 && kXxencodeTable['A'] != 0);
static_assert(kFullUuencode['M'] == 45 && kFullUuencode[0xC0] == kNotInAlphabet && kFullBase64['/'] == 63);

#if TXF_HAVE_X86_SIMD
[[gnu::target("sse2")]] bool SameTableSse2(const uint8_t* a, const uint8_t* b) {
  __m128i same = _mm_set1_epi8(-1);
  for (std::size_t i = 0; i < kTableSize; i += 16) {
    same = _mm_and_si128(same, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))));
  }
  return _mm_movemask_epi8(same) == 0xFFFF;
}
#endif

using PairTableWords = std::array<uint16_t, 128 * 128>;
constexpr PairTableWords PairTable(const DecodeTableBytes& table) {
  PairTableWords pairs{};
  for (unsigned a = 0; a < 128; ++a) {
    for (unsigned b = 0; b < 128; ++b) {
      if (table[a] != kNotInAlphabet && table[b] != kNotInAlphabet) {
        pairs[a << 7 | b] = static_cast<uint16_t>(table[a] << 6 | table[b]);
      }
    }
  }
  return pairs;
}
inline constexpr PairTableWords kXxPairs = PairTable(kXxencodeTable);
inline constexpr PairTableWords kBase64Pairs = PairTable(kBase64Table);
static_assert(kBase64Pairs['A' << 7 | 'B'] == 1 && kBase64Pairs['/' << 7 | '/'] == 0xFFF && kXxPairs['-' << 7 | '0'] == 66);

#if TXF_HAVE_X86_SIMD
// All codes of v from first to first + span.
[[gnu::target("sse2")]] inline __m128i InRange(__m128i v, char first, char span) {
  const __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8(first));
  const __m128i limit = _mm_set1_epi8(span);
  return _mm_cmpeq_epi8(_mm_max_epu8(shifted, limit), limit);
}

[[gnu::target("sse2")]] inline __m128i InUuencode(__m128i v) { return InRange(v, 0x20, 0x40); }

// Letters, digits and two signs: the xxencode and base64 alphabets.
template <char Sign1, char Sign2>
[[gnu::target("sse2")]] inline __m128i InLettersDigitsAnd(__m128i v) {
  const __m128i signs = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(Sign1)), _mm_cmpeq_epi8(v, _mm_set1_epi8(Sign2)));
  const __m128i letters = _mm_or_si128(InRange(v, 'A', 25), InRange(v, 'a', 25));
  return _mm_or_si128(_mm_or_si128(signs, InRange(v, '0', 9)), letters);
}

// Every block of sixteen codes, the last one ending at count and perhaps
// overlapping the one before. Precondition: count >= 16.
template <__m128i (*InAlphabet)(__m128i)>
[[gnu::target("sse2")]] bool BlocksInAlphabet(const uint8_t* codes, unsigned count) {
  for (unsigned i = 0; i < count; i += 16) {
    const unsigned at = i + 16 <= count ? i : count - 16;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + at));
    if (_mm_movemask_epi8(InAlphabet(v)) != 0xFFFF) return false;
  }
  return true;
}
#endif

// Asked for every encoded line, so sixteen bytes at a time.
bool SameTable(const uint8_t* a, const uint8_t* b) {
  if (a == b) return true;
#if TXF_HAVE_X86_SIMD
  if (HasSse2()) return SameTableSse2(a, b);
#endif
  return std::memcmp(a, b, kTableSize) == 0;
}
}  // namespace

const uint8_t* FullTableOf(const uint8_t* table) {
  // Each constant alphabet starts with a character of its own, whose value
  // 0 tells the tables apart before the whole of one is compared.
  struct Known {
    const DecodeTableBytes* Table;
    const FullTableBytes* Full;
    uint8_t First;
  };
  static constexpr Known kKnown[] = {
      {&kUuencodeTable, &kFullUuencode, ' '},
      {&kBase64Table, &kFullBase64, 'A'},
      {&kXxencodeTable, &kFullXxencode, '+'},
  };
  for (const Known& known : kKnown) {
    if (table[known.First] == 0 && SameTable(table, known.Table->data())) return known.Full->data();
  }
  return nullptr;
}

bool CodesInAlphabet(const uint8_t* full, const uint8_t* codes, unsigned count) {
#if TXF_HAVE_X86_SIMD
  if (count >= 16 && HasSse2()) {
    if (full == kFullUuencode.data()) return BlocksInAlphabet<InUuencode>(codes, count);
    if (full == kFullXxencode.data()) return BlocksInAlphabet<InLettersDigitsAnd<'+', '-'>>(codes, count);
    if (full == kFullBase64.data()) return BlocksInAlphabet<InLettersDigitsAnd<'+', '/'>>(codes, count);
  }
#endif
  // Bit 7 of the OR of the values is set exactly when one is outside.
  unsigned acc = 0;
  for (unsigned i = 0; i < count; ++i) acc |= full[codes[i]];
  return (acc & 0x80) == 0;
}

const uint16_t* PairTableOf(const uint8_t* full) {
  if (full == kFullXxencode.data()) return kXxPairs.data();
  if (full == kFullBase64.data()) return kBase64Pairs.data();
  return nullptr;
}

void TakeDeclaredTable(ScanState* scan, const uint8_t* table) {
  // A declared constant table selects its kind; the table itself is loaded at
  // the start of the block like any constant one.
  struct Known {
    const DecodeTableBytes* Table;
    EncodingKind Kind;
  };
  static constexpr Known kKnown[] = {
      {&kBase64Table, EncodingKind::kBase64},
      {&kUuencodeTable, EncodingKind::kUuencode},
      {&kXxencodeTable, EncodingKind::kXxencode},
  };
  for (const Known& known : kKnown) {
    if (std::memcmp(table, known.Table->data(), kTableSize) == 0) {
      scan->EncKind = known.Kind;
      return;
    }
  }
  std::memcpy(scan->DecodeTable, table, kTableSize);
  scan->Flags |= kFlagsTableLoaded;
  scan->EncKind = EncodingKind::kTable;
}

void LoadBlockTable(ScanState* scan) {
  // A MIME part is always in the standard alphabet, which its decoding takes
  // as a constant; in MIME mode DecodeTable holds the nesting of multiparts.
  if (scan->Flags2 & kFlags2Mime) return;
  if (scan->Flags & kFlagsTableLoaded) return;
  std::memcpy(scan->DecodeTable, ConstantTableFor(scan->EncKind), kTableSize);
  scan->Flags |= kFlagsTableLoaded;
}

}  // namespace txf
