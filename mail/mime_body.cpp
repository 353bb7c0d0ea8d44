// MIME body lines, decoded in place: quoted-printable lines for display, and
// the base64 lines of a block when the attachment stream reads it, as one
// stream of groups that runs on from line to line.
#include <cstring>

#include "attach.h"
#include "mail.h"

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
  // A boundary line of an open multipart ends the body and is shown as it
  // stands; the closing line of the outermost one ends the message as well.
  bool close = false;
  if (const unsigned level = MatchBoundaryLine(*line, *scan, &close); level != 0) {
    OnBoundaryLine(scan, level, close);
    return;
  }
  DecodeQuotedLine(line, scan);
}

uint16_t DecodeMimeLine(LineRecord* line, ScanState* scan, Base64Carry* carry) {
  if (line->Len == 0) return 0;
  if (scan->EncKind == EncodingKind::kBase64) {
    // MIME parts are in the standard alphabet, whatever DecodeTable holds.
    if (carry != nullptr) {
      DecodeBase64Line(line, carry);
    } else {
      Base64Carry alone = {0, 0, 0};
      DecodeBase64Line(line, &alone);
      LineRecord rest;
      FinishBase64Line(&rest, &alone);
      std::memcpy(line->Text + line->Len, rest.Text, rest.Len);
      line->Len = static_cast<uint16_t>(line->Len + rest.Len);
    }
  } else {
    if (!(scan->Flags & kFlagsTableLoaded)) return 0;
    if (scan->EncKind == EncodingKind::kQuoted) DecodeQuotedLine(line, scan);
  }
  line->LineFlags |= kLineDecoded;
  return 1;
}

namespace {

// The bytes of a group of count values (2 to 4) held in bits.
unsigned GroupBytes(uint32_t bits, unsigned count, uint8_t* out) {
  const uint32_t word = bits << (6 * (4 - count));
  out[0] = static_cast<uint8_t>(word >> 16);
  out[1] = static_cast<uint8_t>(word >> 8);
  out[2] = static_cast<uint8_t>(word);
  return count - 1;
}

// One character into the carry; answers the bytes it completed at out.
inline unsigned Base64Step(const uint8_t* full, uint8_t ch, Base64Carry* c, uint8_t* out) {
  const uint8_t v = full[ch];
  if (v != kNotInAlphabet) {
    c->Bits = c->Bits << 6 | v;
    if (++c->Count < 4) return 0;
    c->Count = 0;
    const unsigned n = GroupBytes(c->Bits, 4, out);
    c->Bits = 0;
    return n;
  }
  // Padding after two or three values ends the group and the data; any
  // other character, and "=" where no group can end, is passed over.
  if (ch != '=' || c->Count < 2) return 0;
  const unsigned n = GroupBytes(c->Bits, c->Count, out);
  c->Bits = 0;
  c->Count = 0;
  c->Ended = 1;
  return n;
}

}  // namespace

void DecodeBase64Line(LineRecord* line, Base64Carry* carry) {
  const uint16_t length = StoredLength(*line);
  auto* text = reinterpret_cast<uint8_t*>(line->Text);
  const uint8_t* full = FullTableOf(kBase64Table.data());
  // A line that starts on a whole group is decoded in place from the front
  // (each group writes its bytes behind the characters it has read). The
  // group begun on an earlier line may give bytes ahead of the characters
  // not yet read, so then the bytes go into a buffer of their own first.
  uint8_t buffer[kLineTextSize + 4];
  uint8_t* out = carry->Count == 0 ? text : buffer;
  unsigned n = 0;
  unsigned i = 0;
  if (carry->Ended == 0) {
    while (carry->Count != 0 && i < length && carry->Ended == 0) n += Base64Step(full, text[i++], carry, out + n);
    // Groups of the alphabet alone (no "=" and no stray character): two
    // pair look-ups each.
    const unsigned groups = (length - i) / 4u;
    if (carry->Count == 0 && carry->Ended == 0 && groups > 0 && CodesInAlphabet(full, text + i, 4 * groups)) {
      const uint16_t* pairs = PairTableOf(full);
      for (unsigned g = 0; g < groups; ++g, i += 4, n += 3) DecodePairGroup(pairs, text + i, out + n);
    }
    while (i < length && carry->Ended == 0) n += Base64Step(full, text[i++], carry, out + n);
  }
  if (out != text) std::memcpy(text, out, n);
  line->Len = static_cast<uint16_t>(n);
  line->LineFlags |= kLineDecoded;
}

void FinishBase64Line(LineRecord* line, Base64Carry* carry) {
  uint8_t out[3];
  unsigned n = 0;
  if (carry->Ended == 0 && carry->Count >= 2) n = GroupBytes(carry->Bits, carry->Count, out);
  carry->Bits = 0;
  carry->Count = 0;
  carry->Ended = 1;
  std::memcpy(line->Text, out, n);
  line->Text[n] = '\0';
  line->Len = static_cast<uint16_t>(n);
  if (n > 0) line->LineFlags |= kLineDecoded;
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
