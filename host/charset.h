// The filter's characters in UTF-8: a decoder that takes the OutChar values
// of one stream in the character set its open reported (single bytes,
// double-byte characters or UTF-16 code units) and converts them with iconv.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace txhost {

// The iconv name of a Charset code, or null for a code the host does not know.
const char* CharsetIconvName(uint32_t charset);
// The set's name for people, e.g. "ANSI (Windows-1252)"; the code in hex for
// an unknown one.
std::string CharsetDescription(uint32_t charset);

class CharsetDecoder {
 public:
  // Throws HostError when the code is unknown or iconv lacks the set.
  explicit CharsetDecoder(uint32_t charset);
  ~CharsetDecoder();
  CharsetDecoder(const CharsetDecoder&) = delete;
  CharsetDecoder& operator=(const CharsetDecoder&) = delete;

  uint32_t Charset() const { return charset_; }

  // One character as the filter delivered it: a byte, lead byte x 256 +
  // trail byte, or a UTF-16 code unit.
  void Put(uint32_t ch);
  // Converts what was put and appends it to out as UTF-8. A character that
  // does not convert becomes U+FFFD; the rest of the run still converts.
  // With final false, a sequence left incomplete at the end (the first half
  // of a surrogate pair) waits for the characters put next.
  void Flush(std::string& out, bool final = true);
  // Put and Flush for a whole run.
  std::string Decode(const std::vector<uint32_t>& chars);

 private:
  enum class Width { Single, Double, Utf16 };
  void Convert(bool final);
  void PutInvalid();

  uint32_t charset_;
  Width width_ = Width::Single;
  void* cd_ = nullptr;              // iconv_t
  std::string bytes_;               // encoded characters not yet converted
  std::vector<uint32_t> starts_;    // offset in bytes_ of each character (not for single bytes)
  std::string out_;                 // converted text not yet handed out
};

// Text for a terminal: control characters other than tab, new line and form
// feed become visible symbols (C0 as the control pictures U+2400..U+241F, DEL
// as U+2421) and C1 controls become U+FFFD, so that text from a file can
// never drive the terminal. The input is UTF-8; invalid bytes become U+FFFD.
std::string VisibleText(std::string_view utf8);

// The UTF-8 encoding of a code point.
void AppendUtf8(std::string& out, uint32_t cp);

}  // namespace txhost
