// UTF-8 as the host kit and txview write it: the encoding of a code point,
// and the visible form of text for a terminal, which no text from a file can
// drive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace txbase {

constexpr uint32_t kReplacement = 0xFFFD;

// Writes the UTF-8 of a code point at p (a surrogate or a value past
// U+10FFFF as U+FFFD); answers the bytes written (1 to 4).
inline size_t EncodeUtf8(char* p, uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    p[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    p[0] = static_cast<char>(0xC0 | cp >> 6);
    p[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    p[0] = static_cast<char>(0xE0 | cp >> 12);
    p[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    p[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  p[0] = static_cast<char>(0xF0 | cp >> 18);
  p[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
  p[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
  p[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// The UTF-8 encoding of a code point.
void AppendUtf8(std::string& out, uint32_t cp);

// The code point of UTF-8 text at s[i], advancing i past it; U+FFFD for a
// byte that begins no valid sequence (i goes past the longest ill-formed
// start of one).
uint32_t NextCodePoint(std::string_view s, size_t& i);

// What VisibleText shows for a code point: control characters other than
// tab, new line and form feed as visible symbols (C0 as the control pictures
// U+2400..U+241F, DEL as U+2421), C1 controls as U+FFFD.
inline uint32_t VisibleCodePoint(uint32_t cp) {
  if (cp == '\t' || cp == '\n' || cp == '\f') return cp;
  if (cp < 0x20) return 0x2400 + cp;
  if (cp == 0x7F) return 0x2421;
  if (cp >= 0x80 && cp < 0xA0) return kReplacement;
  return cp;
}

// Text for a terminal: every code point as VisibleCodePoint shows it, so
// that text from a file can never drive the terminal. The input is UTF-8;
// invalid bytes become U+FFFD.
std::string VisibleText(std::string_view utf8);
// VisibleText appended to out.
void AppendVisible(std::string& out, std::string_view utf8);
// Whether VisibleText leaves utf8 as it stands: valid UTF-8 that holds no
// control character it would show otherwise.
bool IsVisible(std::string_view utf8);
// IsVisible for text known to be valid UTF-8 (as the decoders give it):
// only its control characters are looked for.
bool IsVisibleValid(std::string_view validUtf8);
// The place of the first CR or LF in bytes; npos when there is none.
size_t FindLineEnd(std::string_view bytes);

// Whether a code point is an invisible format character (bidirectional
// controls, zero-width characters, the word joiner, the byte-order mark, the
// soft hyphen, tag characters) or a line or paragraph separator: in a name,
// each could make it read as another ("invoice\u202Egpj.exe" shows as
// "invoiceexe.jpg").
bool IsFormatOrSeparator(uint32_t cp);

// A name for a terminal: as VisibleText, with every format character and
// separator as U+FFFD.
std::string VisibleName(std::string_view utf8);

// A JSON string (quotes included) of any bytes, itself printable ASCII and
// valid UTF-8: valid UTF-8 stands as it is but for '"' and '\\', control
// characters (C0, DEL, C1) and the characters of IsFormatOrSeparator, which
// are escaped as \uXXXX; a byte that is not part of valid UTF-8 is written
// as \uDCXX, XX the byte (the lone low surrogate by which Python's
// "surrogateescape" keeps such a byte, so os.fsencode gets the bytes back).
std::string JsonString(std::string_view bytes);

}  // namespace txbase
