// Base64 decoded as one stream of groups over the lines of a body: full
// groups of the alphabet alone by pairs of characters, anything else
// character by character into the carry, which holds the group left open.
#include "codec/base64.h"

#include <cstring>

#include "codec/decode_tables.h"

namespace txf {
namespace {

// The bytes of a group of count values (2 to 4) held in bits: count - 1 of
// them, and nothing stored behind them, since out may be the last bytes of
// a host's buffer.
unsigned GroupBytes(uint32_t bits, unsigned count, uint8_t* out) {
  const uint32_t word = bits << (6 * (4 - count));
  out[0] = static_cast<uint8_t>(word >> 16);
  if (count > 2) out[1] = static_cast<uint8_t>(word >> 8);
  if (count > 3) out[2] = static_cast<uint8_t>(word);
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

unsigned DecodeBase64Chars(const uint8_t* text, unsigned length, Base64Carry* carry, uint8_t* out) {
  const uint8_t* full = FullTableOf(kBase64Table.data());
  // Without out, the bytes of the groups of the alphabet alone are only
  // counted; those of any other group go to a spare of their own.
  uint8_t spare[4];
  const auto at = [&](unsigned n) { return out != nullptr ? out + n : spare; };
  unsigned n = 0;
  unsigned i = 0;
  if (carry->Ended == 0) {
    while (carry->Count != 0 && i < length && carry->Ended == 0) n += Base64Step(full, text[i++], carry, at(n));
    // Groups of the alphabet alone (no "=" and no stray character) at once.
    const unsigned groups = (length - i) / 4u;
    if (carry->Count == 0 && carry->Ended == 0 && groups > 0 && CodesInAlphabet(full, text + i, 4 * groups)) {
      if (out != nullptr) DecodeAlphabetGroups(full, text + i, groups, out + n);
      i += 4 * groups;
      n += 3 * groups;
    }
    while (i < length && carry->Ended == 0) n += Base64Step(full, text[i++], carry, at(n));
  }
  return n;
}

void DecodeBase64Line(LineRecord* line, Base64Carry* carry) {
  auto* text = reinterpret_cast<uint8_t*>(line->Text);
  // A line that starts on a whole group is decoded in place from the front
  // (each group writes its bytes behind the characters it has read). The
  // group begun on an earlier line may give bytes ahead of the characters
  // not yet read, so then the bytes go into a buffer of their own first.
  uint8_t buffer[kLineTextSize + 4];
  uint8_t* out = carry->Count == 0 ? text : buffer;
  const unsigned n = DecodeBase64Chars(text, StoredLength(*line), carry, out);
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

}  // namespace txf
