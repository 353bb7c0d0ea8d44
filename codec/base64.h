// Internal to the filter; a host must not include this header.
// Base64 decoded as one stream of groups over the lines of a body: the group
// begun on one line goes on in the next, characters outside the alphabet are
// passed over, and padding ends the data. MIME parts are in the standard
// alphabet, so no loaded table is needed.
#pragma once

#include <cstdint>

#include "core/scan_state.h"

namespace txf {

// The group left open between two lines of a body.
struct Base64Carry {
  uint32_t Bits;  // the values of the group begun, 6 bits each, the first highest
  uint8_t Count;  // values in Bits, 0 to 3
  uint8_t Ended;  // 1 once padding (or the end of the body) ended the data
};

// The carry in one word, for the page index, and back.
inline uint32_t PackCarry(const Base64Carry& c) {
  return (c.Bits & 0x3FFFFu) | static_cast<uint32_t>(c.Count & 3) << 24 | static_cast<uint32_t>(c.Ended & 1) << 26;
}
inline Base64Carry UnpackCarry(uint32_t word) {
  return Base64Carry{word & 0x3FFFFu, static_cast<uint8_t>(word >> 24 & 3), static_cast<uint8_t>(word >> 26 & 1)};
}

// The length characters at text with the carry into the bytes of the groups
// they complete, at out; answers their number and stores no byte behind
// them. They are at most 3 for every four characters, rounded up, and one
// more (the carried values); out may be text itself when no group is
// carried in. Without out the bytes are only counted.
unsigned DecodeBase64Chars(const uint8_t* text, unsigned length, Base64Carry* carry, uint8_t* out);
// The line's characters with the carry into the bytes of the groups they
// complete, in place; the carry keeps the group left open.
void DecodeBase64Line(LineRecord* line, Base64Carry* carry);
// The bytes of the group left open at the end of a body (two or three values
// give one or two), into the line; the data has ended.
void FinishBase64Line(LineRecord* line, Base64Carry* carry);

}  // namespace txf
