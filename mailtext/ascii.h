// The ASCII character tests the mail-text modules share; mail's syntax is
// ASCII whatever charset its text is in.
#pragma once

#include <string_view>

namespace txview {

inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; }

// A blank or tab, the white space within a line.
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// White space with line ends.
inline bool IsSpace(char c) { return IsBlank(c) || c == '\r' || c == '\n'; }

// 0 to 15 for a hex digit in either case, -1 for anything else.
inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

inline bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace txview
