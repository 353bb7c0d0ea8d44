// Internal to the filter; a host must not include this header.
// Hexadecimal digits, in either case.
#pragma once

namespace txf {

// The value of a hexadecimal digit ("0" to "9", "a" to "f", "A" to "F"), or
// -1 for any other character.
inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = static_cast<char>(c | 0x20);
  return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

}  // namespace txf
