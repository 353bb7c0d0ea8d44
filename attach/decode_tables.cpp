// Choosing and loading decode tables: the constant table of a block's kind,
// and the table a "table" directive declares, which may turn out to be one of
// the constant ones.
#include <cstring>

#include "attach.h"
#include "cpu_features.h"
#if TXF_HAVE_X86_SIMD
#include <emmintrin.h>
#endif

namespace txf {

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

namespace {
inline constexpr FullTableBytes kFullBase64 = FullTable(kBase64Table);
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

// Asked for every encoded line: inline, sixteen bytes at a time.
bool SameTable(const uint8_t* a, const uint8_t* b) {
  if (a == b) return true;
#if TXF_HAVE_X86_SIMD
  if (HasSse2()) return SameTableSse2(a, b);
#endif
  return std::memcmp(a, b, kTableSize) == 0;
}
}  // namespace

const uint8_t* FullTableOf(const uint8_t* table) {
  struct Known {
    const DecodeTableBytes* Table;
    const FullTableBytes* Full;
  };
  static constexpr Known kKnown[] = {
      {&kUuencodeTable, &kFullUuencode},
      {&kBase64Table, &kFullBase64},
      {&kXxencodeTable, &kFullXxencode},
  };
  for (const Known& known : kKnown) {
    if (SameTable(table, known.Table->data())) return known.Full->data();
  }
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
  if (scan->Flags & kFlagsTableLoaded) return;
  std::memcpy(scan->DecodeTable, ConstantTableFor(scan->EncKind), kTableSize);
  scan->Flags |= kFlagsTableLoaded;
}

}  // namespace txf
