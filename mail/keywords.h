// Internal to the filter; a host must not include this header.
// The small string routines of the MIME rules and the line reader, and the
// table of MIME keywords they look for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace txf {

// "A" to "Z" lowered; every other byte, 0x80 and above included, unchanged.
inline char LowerAscii(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 0x20) : ch; }

// Copies a NUL-terminated string with its terminator, "A" to "Z" lowered;
// never writes more than capacity bytes (the copy is then cut and terminated).
void LowerCopy(const char* source, char* destination, std::size_t capacity);
// 0 when the first n characters of a and b are equal and none is NUL.
uint16_t KeywordMatch(const char* a, const char* b, uint16_t n);
// 0 with the index of the first occurrence of pattern in the first
// textLength characters of text, -1 when there is none.
int16_t FindText(const char* text, uint16_t textLength, const char* pattern, uint16_t patternLength,
                 uint16_t* position);

struct MimeKeyword {
  uint8_t Length;  // characters of Text that count
  char Text[30];   // the keyword, NUL-filled
};
enum MimeKeywordIndex : int {
  kKeyMimeVersion = 0,
  kKeyContentType = 1,
  kKeyTransferEncoding = 2,
  kKeyDisposition = 3,
  kKeyName = 4,
  kKeyBoundary = 5,
  kKeyBase64 = 6,
  kKeyQuotedPrintable = 7,
};
extern const MimeKeyword kMimeKeywords[8];
// True when text, lowered, begins with the keyword; a NUL in text ends it.
// Only the keyword's length is looked at, so no lowered copy is needed.
bool BeginsWithKeyword(const char* text, const MimeKeyword& keyword);

}  // namespace txf
