// The small string routines the line reader and the MIME parsing share, and
// the table of MIME keywords.
#include "mail/keywords.h"

#include <cstring>

namespace txf {

// Holds the MIME keywords and the comparisons that work on text in place. BeginsWithKeyword lowers
// only the text it is given, so the entries here must be lower case themselves. MimeKeywordIndex
// picks entries by position, so the order must follow that enum.
constexpr MimeKeyword kMimeKeywords[8] = {
    {13, "mime-version:"},
    {13, "content-type:"},
    {26, "content-transfer-encoding:"},
    {20, "content-disposition:"},
    {5, "name="},
    {9, "boundary="},
    {6, "base64"},
    {16, "quoted-printable"},
};

namespace {
constexpr bool LengthsMatchTexts() {
  for (const MimeKeyword& keyword : kMimeKeywords) {
    std::size_t n = 0;
    while (n < sizeof keyword.Text && keyword.Text[n] != '\0') ++n;
    // A wrong length in the table stops the build here.
    if (n != keyword.Length) return false;
  }
  return true;
}
static_assert(LengthsMatchTexts());
static_assert(kMimeKeywords[kKeyTransferEncoding].Length == 26 && kMimeKeywords[kKeyBoundary].Length == 9);
}  // namespace

void LowerCopy(const char* source, char* destination, std::size_t capacity) {
  if (capacity == 0) return;
  std::size_t i = 0;
  // The bound keeps one byte free for the terminator: a capacity of 4 takes at most 3 characters.
  for (; i + 1 < capacity && source[i] != '\0'; ++i) destination[i] = LowerAscii(source[i]);
  destination[i] = '\0';
}

bool BeginsWithKeyword(const char* text, const MimeKeyword& keyword) {
  for (uint16_t i = 0; i < keyword.Length; ++i) {
    if (LowerAscii(text[i]) != keyword.Text[i]) return false;  // a NUL never matches
  }
  return true;
}

uint16_t KeywordMatch(const char* a, const char* b, uint16_t n) {
  for (uint16_t i = 0; i < n; ++i) {
    const auto x = static_cast<uint8_t>(a[i]);
    const auto y = static_cast<uint8_t>(b[i]);
    // Only zero or nonzero counts, as the sign is lost: 'a' against 'b' gives 65535.
    if (x != y) return static_cast<uint16_t>(x - y);
    if (x == 0) return 1;  // both end before n characters
  }
  return 0;
}

int16_t FindText(const char* text, uint16_t textLength, const char* pattern, uint16_t patternLength,
                 uint16_t* position) {
  // Must come before the subtraction, which would go negative and become a huge unsigned bound.
  if (patternLength > textLength) return -1;
  const unsigned last = static_cast<unsigned>(textLength - patternLength);
  // The last start is included: 5 characters and a pattern of 2 give starts 0 to 3. An empty
  // pattern is found at 0.
  for (unsigned start = 0; start <= last; ++start) {
    if (std::memcmp(text + start, pattern, patternLength) == 0) {
      *position = static_cast<uint16_t>(start);
      return 0;
    }
  }
  return -1;
}

}  // namespace txf
