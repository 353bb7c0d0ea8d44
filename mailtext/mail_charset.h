// Text in a character set named the way mail names it ("utf-8", "UTF8",
// "iso-8859-1", "koi8-r", "shift_jis", ...) converted to UTF-8: UTF-8 itself
// by a validating copy, single-byte sets through a table that iconv fills
// once, every other set through iconv. A byte that does not convert becomes
// U+FFFD and the conversion goes on behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace txview {

// The longest charset name taken; a longer one is unknown.
constexpr size_t kMaxCharsetName = 64;

// The name a charset of mail is converted under: "UTF-8" for the names of
// UTF-8; for a name of a set that mail writes for a larger one (as web pages
// do: "us-ascii" and "iso-8859-1" for Windows-1252, "gb2312" for GB18030,
// "shift_jis" for code page 932, "ks_c_5601-1987" for code page 949, ...) the
// larger one; any other name as written, without quotes and blanks. Empty
// when the name has characters no charset name has (so that a name from a
// mail cannot ask iconv for options) or is too long.
std::string ConversionName(std::string_view mailName);

// True when the bytes are valid UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool IsValidUtf8(std::string_view bytes);
// True when the bytes are valid UTF-8 and at least one of them is not ASCII:
// text that is UTF-8 rather than any other set.
bool IsUtf8Text(std::string_view bytes);

// UTF-8 checked: valid sequences copied, every maximal ill-formed part
// (as Unicode recommends) replaced by U+FFFD; appended to out.
void AppendValidUtf8(std::string_view bytes, std::string& out);

// One character set's converter. Not shared between threads.
class TextDecoder {
 public:
  enum class Method : uint8_t {
    kUtf8,   // a validating copy
    kTable,  // one byte, one character: a table filled once through iconv
    kIconv,  // iconv itself, for sets of several bytes a character or with shift states
  };

  // The decoder for a name as ConversionName gives it; null when the name is
  // empty or iconv does not know it. A visible decoder gives what
  // txbase::VisibleText makes of its text: no control characters but tab,
  // new line and form feed.
  static std::unique_ptr<TextDecoder> Open(const std::string& conversionName, bool visible = false);
  ~TextDecoder();
  TextDecoder(const TextDecoder&) = delete;
  TextDecoder& operator=(const TextDecoder&) = delete;

  const std::string& Name() const { return name_; }
  Method How() const { return method_; }

  // Appends the UTF-8 of bytes to out. With final false, a character cut at
  // the end of bytes waits for the next call (and a set's shift state
  // lasts); with final true the decoder is back at its start afterwards and
  // a cut character is one U+FFFD.
  void Decode(std::string_view bytes, std::string& out, bool final = true);
  // The UTF-8 of bytes in the final form, in a buffer of the decoder's own
  // that stays valid until the next call: the fastest way, as nothing is
  // filled ahead (a line of the view goes through here).
  std::string_view Converted(std::string_view bytes);
  // For a single-byte set (How() is kTable): characters that are each one
  // byte of the set (as a text filter hands them over; one above 0xFF is
  // U+FFFD) converted as Converted converts bytes. *tableAt becomes a place
  // before which all are printable ASCII (or ASCII, when not visible), npos
  // when all are.
  std::string_view ConvertedChars(const uint16_t* chars, size_t count, size_t* tableAt);
  // The same into out, which has room for 3 count + 16 bytes; answers the
  // end of what was written.
  char* CharsInto(const uint16_t* chars, size_t count, char* out, size_t* tableAt) const;
  // Forgets a waiting cut character and any shift state.
  void Reset();

 private:
  TextDecoder(std::string name, Method method, bool visible)
      : name_(std::move(name)), method_(method), visible_(visible) {}
  void DecodeTable(std::string_view bytes, std::string& out) const;
  char* TableInto(const unsigned char* p, size_t n, char* o) const;
  void DecodeIconv(std::string_view bytes, std::string& out, bool final);
  void DecodeUtf8(std::string_view bytes, std::string& out, bool final);

  std::string name_;
  Method method_;
  bool visible_;
  void* cd_ = nullptr;  // iconv_t, kTable while building and kIconv
  // kTable: each byte's UTF-8 in the low three bytes, its length in the high
  // one (0 for a byte that does not convert: U+FFFD).
  // A single-byte set's bytes, converted once in the process: a table shared
  // by every decoder of the set, never written once it is made.
  const uint32_t* table_ = nullptr;
  bool asciiSame_ = false;  // kTable: 0x00 to 0x7F (0x20 to 0x7E when visible) convert to themselves
  std::string waiting_;     // the start of a character cut at the end of the last bytes
  std::unique_ptr<char[]> buffer_;  // Converted: only grows, never filled ahead
  size_t bufferSize_ = 0;
  std::string spill_;       // iconv's output before it is made visible
  std::string converted_;   // Converted through iconv
};

// The decoders of the charsets in use, each opened once and kept, by the
// name as mail writes it.
class Charsets {
 public:
  // visible: the decoders give visible text (TextDecoder::Open).
  explicit Charsets(bool visible = false) : visible_(visible) {}

  // The decoder for a charset name of mail; null for an unknown one (also
  // remembered, so iconv is asked once per name).
  TextDecoder* Find(std::string_view mailName);
  // bytes in that charset appended to out as UTF-8 (the decoder's final
  // form); false, and out unchanged, when the charset is unknown.
  bool Decode(std::string_view mailName, std::string_view bytes, std::string& out);

 private:
  bool visible_;
  std::map<std::string, TextDecoder*, std::less<>> byMailName_;  // null: unknown
  std::map<std::string, std::unique_ptr<TextDecoder>, std::less<>> byConversionName_;
};

}  // namespace txview
