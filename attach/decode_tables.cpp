// Choosing and loading decode tables: the constant table of a block's kind,
// and the table a "table" directive declares, which may turn out to be one of
// the constant ones.
#include <cstring>

#include "attach.h"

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
