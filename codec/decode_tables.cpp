// Choosing and loading decode tables: the constant table of a block's kind,
// and the table a "table" directive declares, which may turn out to be one of
// the constant ones.
#include "codec/decode_tables.h"

#include <array>
#include <cstring>

#include "platform/cpu_features.h"
#if TXF_HAVE_X86_SIMD
#include <emmintrin.h>
#include <tmmintrin.h>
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
// The three constant alphabets, as the group decoders tell them apart.
enum class GroupAlphabet { kUuencode, kXxencode, kBase64 };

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

template <GroupAlphabet A>
[[gnu::target("ssse3")]] inline __m128i InGroupAlphabet(__m128i v) {
  if constexpr (A == GroupAlphabet::kUuencode) return InUuencode(v);
  if constexpr (A == GroupAlphabet::kXxencode) return InLettersDigitsAnd<'+', '-'>(v);
  return InLettersDigitsAnd<'+', '/'>(v);
}

// The 6-bit values of sixteen codes of the alphabet. Uuencode: the code less
// 0x20, the grave accent wrapping to 0. Letters, digits and signs: the code
// plus an offset chosen by its high nibble (one look-up for all sixteen),
// and one more for the sign that shares its nibble with the other.
template <GroupAlphabet A>
[[gnu::target("ssse3")]] inline __m128i GroupValues(__m128i v) {
  if constexpr (A == GroupAlphabet::kUuencode) {
    return _mm_and_si128(_mm_sub_epi8(v, _mm_set1_epi8(0x20)), _mm_set1_epi8(0x3F));
  } else {
    constexpr bool xx = A == GroupAlphabet::kXxencode;
    // Nibble 2: the signs; 3: digits; 4 and 5: capitals; 6 and 7: small letters.
    const __m128i offsets = xx ? _mm_setr_epi8(0, 0, -0x2B, -0x2E, -0x35, -0x35, -0x3B, -0x3B, 0, 0, 0, 0, 0, 0, 0, 0)
                               : _mm_setr_epi8(0, 0, 0x13, 4, -0x41, -0x41, -0x47, -0x47, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i nibbles = _mm_and_si128(_mm_srli_epi16(v, 4), _mm_set1_epi8(0x0F));
    const __m128i shifted = _mm_add_epi8(v, _mm_shuffle_epi8(offsets, nibbles));
    const __m128i sign = _mm_cmpeq_epi8(v, _mm_set1_epi8(xx ? '-' : '/'));
    return _mm_add_epi8(shifted, _mm_and_si128(sign, _mm_set1_epi8(xx ? -1 : -3)));
  }
}

// Four groups of values into their twelve bytes at out: pairs of values
// into 12 bits, pairs of those into 24, then the three bytes of each in
// order.
[[gnu::target("ssse3")]] inline void StoreGroups(__m128i values, uint8_t* out) {
  const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
  const __m128i words = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
  const __m128i bytes = _mm_shuffle_epi8(words, _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
  const auto rest = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
  std::memcpy(out + 8, &rest, 4);
}

// Four groups at a time; the last four of a number that is no multiple of
// four overlap the block before them, and their codes are loaded before any
// byte is stored, so in place is safe too (each block's bytes land before
// the next block's codes). Precondition: groups >= 4. With kCheck, answers
// whether all codes lie in the alphabet.
template <GroupAlphabet A, bool kCheck>
[[gnu::target("ssse3")]] bool GroupBlocksSsse3(const uint8_t* codes, unsigned groups, uint8_t* out) {
  const unsigned last = groups - 4;
  const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + 4 * last));
  __m128i all = kCheck ? InGroupAlphabet<A>(tail) : _mm_setzero_si128();
  for (unsigned g = 0; g < last; g += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + 4 * g));
    if constexpr (kCheck) all = _mm_and_si128(all, InGroupAlphabet<A>(v));
    StoreGroups(GroupValues<A>(v), out + 3 * g);
  }
  StoreGroups(GroupValues<A>(tail), out + 3 * last);
  return !kCheck || _mm_movemask_epi8(all) == 0xFFFF;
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

namespace {

// Four characters of xxencode or base64 into three bytes at out, by two
// look-ups in the table of the 12 bits of each pair of characters (first
// code x 128 + second code), and a fourth byte behind them. Only for codes
// of the alphabet.
inline void DecodePairGroup(const uint16_t* pairs, const uint8_t* codes, uint8_t* out) {
  const uint32_t bits = static_cast<uint32_t>(pairs[codes[0] << 7 | codes[1]]) << 12 | pairs[codes[2] << 7 | codes[3]];
  const uint32_t word = __builtin_bswap32(bits << 8);
  std::memcpy(out, &word, 4);
}

// One group of four codes of the alphabet into its three bytes at out, and
// a fourth byte behind them. Uuencode by arithmetic: four values at once,
// the codes less 0x20 (no code of the alphabet is below it: no borrow).
template <GroupAlphabet A>
inline void DecodeOneGroup(const uint8_t* codes, uint8_t* out) {
  if constexpr (A == GroupAlphabet::kUuencode) {
    uint32_t w;
    std::memcpy(&w, codes, 4);
    const uint32_t v = (w - 0x20202020u) & 0x3F3F3F3Fu;
    const uint32_t bits = (v & 0xFF) << 18 | (v >> 8 & 0xFF) << 12 | (v >> 16 & 0xFF) << 6 | v >> 24;
    const uint32_t word = __builtin_bswap32(bits << 8);
    std::memcpy(out, &word, 4);
  } else {
    DecodePairGroup(A == GroupAlphabet::kXxencode ? kXxPairs.data() : kBase64Pairs.data(), codes, out);
  }
}

template <GroupAlphabet A, bool kCheck>
bool DecodeGroupsOf(const uint8_t* full, const uint8_t* codes, unsigned groups, uint8_t* out) {
#if TXF_HAVE_X86_SIMD
  if (groups >= 4 && HasSsse3()) return GroupBlocksSsse3<A, kCheck>(codes, groups, out);
#endif
  // A code outside the alphabet sets bit 7 of the OR of the values; its
  // group is not decoded, since the pair tables hold only the alphabet.
  unsigned acc = 0;
  for (unsigned g = 0; g < groups; ++g) {
    const uint8_t* c = codes + 4 * g;
    if constexpr (kCheck) {
      acc |= full[c[0]] | full[c[1]] | full[c[2]] | full[c[3]];
      if ((acc & 0x80) != 0) return false;
    }
    uint8_t four[4];
    DecodeOneGroup<A>(c, four);
    std::memcpy(out + 3 * g, four, 3);
  }
  return (acc & 0x80) == 0;
}

template <bool kCheck>
bool DecodeGroupsIn(const uint8_t* full, const uint8_t* codes, unsigned groups, uint8_t* out) {
  if (full == kFullUuencode.data()) return DecodeGroupsOf<GroupAlphabet::kUuencode, kCheck>(full, codes, groups, out);
  if (full == kFullXxencode.data()) return DecodeGroupsOf<GroupAlphabet::kXxencode, kCheck>(full, codes, groups, out);
  return DecodeGroupsOf<GroupAlphabet::kBase64, kCheck>(full, codes, groups, out);
}

}  // namespace

void DecodeAlphabetGroups(const uint8_t* full, const uint8_t* codes, unsigned groups, uint8_t* out) {
  DecodeGroupsIn<false>(full, codes, groups, out);
}

bool DecodeCheckedGroups(const uint8_t* full, const uint8_t* codes, unsigned groups, uint8_t* out) {
  return DecodeGroupsIn<true>(full, codes, groups, out);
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
  // A yEnc block needs no table.
  if (scan->EncKind == EncodingKind::kYenc) return;
  if (scan->Flags & kFlagsTableLoaded) return;
  std::memcpy(scan->DecodeTable, ConstantTableFor(scan->EncKind), kTableSize);
  scan->Flags |= kFlagsTableLoaded;
}

}  // namespace txf
