// Internal to the filter; a host must not include this header.
// Mail header fields, MIME header parsing and MIME body decoding, with the
// small string routines the line reader shares with them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "proc.h"
#include "scan_state.h"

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

// One line of a MIME message outside blocks and quoted-printable bodies:
// a header line, or a line of a text body, a preamble or an epilogue.
void MimeHeaderLine(LineRecord* line, ScanState* scan);
// One line of an open quoted-printable body: ends the body at a boundary
// line of an open multipart, else decodes the line in place.
void QuotedBodyLine(LineRecord* line, ScanState* scan);

// At a "mime-version:" line outside MIME mode: the text is a MIME message
// from here on, with the MIME fields of the same header read above it.
void EnterMimeMode(ScanState* scan);
// Outside MIME mode: takes a MIME field of a header (or its folded line)
// for the MIME-Version field that may follow in the same header, and gives
// such fields up at the empty line that ends it. True when the line was one.
bool PendingMimeLine(LineRecord* line, ScanState* scan);
// The message has ended (a mailbox's next message begins): all MIME state
// is given up.
void LeaveMessage(ScanState* scan);
// A line "From sender Day Mon ..." as a mailbox separates its messages with.
bool IsMailboxSeparator(const LineRecord& line);

// The multiparts open around the line in hand (in MIME mode).
uint8_t MimeDepth(const ScanState& scan);
// The level (1 the outermost) whose boundary line this is, or 0; close tells
// whether it is the closing one.
unsigned MatchBoundaryLine(const LineRecord& line, const ScanState& scan, bool* close);
// A boundary line of the level: a part of it begins, or it has ended (the
// outermost one ends MIME mode).
void OnBoundaryLine(ScanState* scan, unsigned level, bool close);

// A base64 body decoded as one stream of groups over its lines: the group
// begun on one line goes on in the next, characters outside the alphabet
// are passed over, and padding ends the data.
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

// Decodes one line of a MIME block in decode mode: base64 with the carry of
// the lines before (a line alone when carry is null), quoted-printable.
// 1 when marked decoded.
uint16_t DecodeMimeLine(LineRecord* line, ScanState* scan, Base64Carry* carry = nullptr);
// The line's base64 characters with the carry into its bytes, in place.
void DecodeBase64Line(LineRecord* line, Base64Carry* carry);
// The bytes of the group left at the end of a body (two or three values
// give one or two), into the line; the data has ended.
void FinishBase64Line(LineRecord* line, Base64Carry* carry);
void DecodeQuotedLine(LineRecord* line, const ScanState* scan);

}  // namespace txf
