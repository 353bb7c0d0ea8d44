// MIME body lines, decoded in place: quoted-printable lines for display, and
// the base64 lines of a block when the attachment stream reads it.
#include "codec/decode_tables.h"
#include "mail/mail.h"

namespace txf {
namespace {

// A quoted-printable digit: "0" to "9" and "A" to "F" (capitals only) give
// 0 to 15, any other character its own code, so only codes 0 to 15 pass as
// digits besides these; the NULs behind a line are among them.
uint8_t QuotedDigit(uint8_t ch) {
  if (ch >= '0' && ch <= '9') return static_cast<uint8_t>(ch - '0');
  if (ch >= 'A' && ch <= 'F') return static_cast<uint8_t>(ch - 'A' + 10);
  return ch;
}

}  // namespace

void QuotedBodyLine(LineRecord* line, ScanState* scan) {
  if (scan->Flags2 & kFlags2Boundary) {
    // The boundary line ends the body and is shown as it stands; the closing
    // one ends the message as well.
    if (LineBeginsWith(*line, scan->CloseBoundary, scan->CloseLen)) {
      scan->Flags2 = static_cast<uint16_t>(scan->Flags2 & ~kFlags2Mime);
      scan->Flags = static_cast<uint16_t>(scan->Flags & ~kFlagsQuotedBody);
      return;
    }
    if (LineBeginsWith(*line, scan->Boundary, scan->BoundLen)) {
      scan->Flags = static_cast<uint16_t>(scan->Flags & ~kFlagsQuotedBody);
      return;
    }
  }
  DecodeQuotedLine(line, scan);
}

uint16_t DecodeMimeLine(LineRecord* line, ScanState* scan) {
  if (!(scan->Flags & kFlagsTableLoaded)) return 0;
  if (line->Len == 0) return 0;
  if (scan->EncKind == EncodingKind::kBase64) {
    DecodeBase64Line(line, scan);
  } else if (scan->EncKind == EncodingKind::kQuoted) {
    DecodeQuotedLine(line, scan);
  }
  line->LineFlags |= kLineDecoded;
  return 1;
}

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

void DecodeQuotedLine(LineRecord* line, const ScanState*) {
  // In place from the front: each position gives at most one byte. The
  // terminator at Len is walked like a character, and positions from Len on
  // read as NUL whatever the record holds there.
  const uint16_t length = StoredLength(*line);
  auto* text = reinterpret_cast<uint8_t*>(line->Text);
  const auto at = [&](unsigned i) -> uint8_t { return i < length ? text[i] : 0; };
  unsigned n = 0;
  for (unsigned i = 0; i <= length;) {
    const uint8_t ch = at(i);
    if (ch == '=') {
      const uint8_t high = QuotedDigit(at(i + 1));
      const uint8_t low = QuotedDigit(at(i + 2));
      if (high <= 15 && low <= 15) {
        text[n++] = static_cast<uint8_t>(high * 16 + low);
        i += 3;
        continue;
      }
    }
    text[n++] = ch;
    ++i;
  }
  line->Len = static_cast<uint16_t>(n);
  line->LineFlags |= kLineDecoded;
}

}  // namespace txf
