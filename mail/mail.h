// Internal to the filter; a host must not include this header.
// Mail header fields, MIME header parsing and MIME body decoding, with the
// small string routines the line reader shares with them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/proc.h"
#include "core/scan_state.h"

namespace txf {

// Reports From, Subject and Date as tagged fields, once each, and notices the
// blank line that ends the header.
void CheckMailField(const LineRecord* line, Proc* proc);
// Fills a line record from a NUL-terminated string (at most 1023 characters are taken).
void LineFromText(LineRecord* line, const char* text);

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

// True when the line begins with the first n characters of a boundary field
// (exact case). n is taken no further than the field, and a line shorter than
// n never begins with it.
bool LineBeginsWith(const LineRecord& line, const char (&field)[kBoundarySize], uint8_t n);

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

// One line of a MIME message outside blocks and quoted-printable bodies.
void MimeHeaderLine(LineRecord* line, ScanState* scan);
// One line of an open quoted-printable body: ends the body at a boundary,
// else decodes the line in place.
void QuotedBodyLine(LineRecord* line, ScanState* scan);
// Decodes one line of a MIME block in decode mode. 1 when marked decoded.
uint16_t DecodeMimeLine(LineRecord* line, ScanState* scan);
void DecodeBase64Line(LineRecord* line, const ScanState* scan);
void DecodeQuotedLine(LineRecord* line, const ScanState* scan);

}  // namespace txf
