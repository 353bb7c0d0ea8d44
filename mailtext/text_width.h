// The columns text takes on a terminal: two for the wide characters of East
// Asian scripts and for emoji, none for combining marks and zero-width
// characters, one for the rest. Laying text out in columns (HtmlToText's
// tables and wrapped paragraphs) counts with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace txview {

// The columns of one code point (control characters: 0).
int CodePointWidth(uint32_t cp);

// The columns of valid UTF-8 text.
size_t TextWidth(std::string_view utf8);

// The code point of the UTF-8 sequence at s[i] (valid UTF-8), and its length.
inline uint32_t DecodeAt(std::string_view s, size_t i, size_t* length) {
  const auto b = static_cast<unsigned char>(s[i]);
  auto cont = [&](size_t k) { return i + k < s.size() ? static_cast<uint32_t>(s[i + k]) & 0x3F : 0u; };
  if (b < 0x80) {
    *length = 1;
    return b;
  }
  if (b < 0xE0) {
    *length = 2;
    return (b & 0x1Fu) << 6 | cont(1);
  }
  if (b < 0xF0) {
    *length = 3;
    return (b & 0x0Fu) << 12 | cont(1) << 6 | cont(2);
  }
  *length = 4;
  return (b & 0x07u) << 18 | cont(1) << 12 | cont(2) << 6 | cont(3);
}

}  // namespace txview
