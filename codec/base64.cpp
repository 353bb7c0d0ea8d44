// Base64 lines decoded in place: a line of the alphabet alone by pairs of
// characters, anything else group by group with the table's values, up to
// the first padding sign.
#include "codec/base64.h"

#include "codec/decode_tables.h"

namespace txf {

void DecodeBase64Line(LineRecord* line, const ScanState* scan) {
  // In place from the front: each group writes at most three bytes behind
  // the four characters it has read.
  const uint8_t* table = scan->DecodeTable;
  const uint16_t length = StoredLength(*line);
  const char* in = line->Text;
  auto* out = reinterpret_cast<uint8_t*>(line->Text);
  unsigned i = 0;
  unsigned n = 0;
  // A line of the alphabet alone (no "=" and no stray character) in its
  // full groups: two pair look-ups per group.
  const uint8_t* full = FullTableOf(table);
  const auto* codes = reinterpret_cast<const uint8_t*>(in);
  const unsigned fullGroups = length / 4u;
  if (full != nullptr && fullGroups > 0 && CodesInAlphabet(full, codes, 4 * fullGroups)) {
    if (const uint16_t* pairs = PairTableOf(full)) {
      for (; i < 4 * fullGroups; i += 4, n += 3) DecodePairGroup(pairs, codes + i, out + n);
    }
  }
  // Any other full groups with no "=" among them.
  while (i + 4 <= length && in[i] != '=' && in[i + 1] != '=' && in[i + 2] != '=' && in[i + 3] != '=') {
    DecodeGroup(TableValue(table, in[i]), TableValue(table, in[i + 1]), TableValue(table, in[i + 2]),
                TableValue(table, in[i + 3]), out + n);
    i += 4;
    n += 3;
  }
  // The last group, ended early by "=" or by the end of the text: one byte
  // fewer than its characters, none for a single character.
  uint8_t x[4] = {0, 0, 0, 0};
  unsigned have = 0;
  while (have < 4 && i < length && in[i] != '=') x[have++] = TableValue(table, in[i++]);
  if (have >= 2) {
    uint8_t bytes[3];
    DecodeGroup(x[0], x[1], x[2], x[3], bytes);
    for (unsigned k = 0; k + 1 < have; ++k) out[n++] = bytes[k];
  }
  line->Len = static_cast<uint16_t>(n);
  line->LineFlags |= kLineDecoded;
}

}  // namespace txf
