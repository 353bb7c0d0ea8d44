// Quoted-printable lines decoded in place: each "=" with two digits behind it
// is the byte they give; every other character stands for itself.
#include "codec/quoted_printable.h"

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

void DecodeQuotedLine(LineRecord* line) {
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
