// The filter's characters in UTF-8: a decoder that takes the OutChar values
// of one stream in the character set its open reported (single bytes,
// double-byte characters or UTF-16 code units) and converts them to UTF-8,
// each set's characters through the platform's conversion (iconv, or
// Windows' code pages) once and then from a table.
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
  // Throws HostError when the code is unknown or the platform lacks the set. A
  // visible decoder gives what VisibleText would make of its text.
  explicit CharsetDecoder(uint32_t charset, bool visible = false);
  ~CharsetDecoder();
  CharsetDecoder(const CharsetDecoder&) = delete;
  CharsetDecoder& operator=(const CharsetDecoder&) = delete;

  uint32_t Charset() const { return charset_; }

  // One character as the filter delivered it: a byte, lead byte x 256 +
  // trail byte, or a UTF-16 code unit. A character that does not convert
  // becomes U+FFFD.
  void Put(uint32_t ch);
  // A run of characters, as Put takes them one by one.
  void Put(const uint16_t* chars, size_t count);
  // Appends what was put to out as UTF-8. With final false, the first half
  // of a surrogate pair left at the end waits for the characters put next.
  void Flush(std::string& out, bool final = true);
  // What Flush would append, without a copy; valid until the next Put, Take
  // or Flush. Take then drops it.
  std::string_view Pending(bool final = true);
  void Take() { out_.Clear(); }
  // Put and Flush for a whole run.
  std::string Decode(const std::vector<uint32_t>& chars);

 // A character's UTF-8 bytes; Len 0 in the double-byte cache means "not
  // converted yet".
  struct Encoded {
    uint8_t Len;
    char Bytes[7];
  };

 private:
  enum class Width { Single, Double, Utf16 };
  Encoded Convert(const char* bytes, size_t count);
  void PutUtf16(uint32_t unit);
  void AppendReplacement();
  void PutDouble(uint32_t ch);

  uint32_t charset_;
  bool visible_;
  bool asciiSame_ = false;         // 0x20 to 0x7E convert to themselves
  Width width_ = Width::Single;
  void* cd_ = nullptr;             // the platform's conversion
  // Every byte of a single-byte set, converted once in the process: a table
  // shared by every decoder of the set, never written once it is made.
  const Encoded* single_ = nullptr;
  std::vector<Encoded> double_;    // double-byte characters, converted when first met
  uint32_t highSurrogate_ = 0;     // a UTF-16 first half waiting for its second
  // Converted text not yet handed out. Its storage only grows and is never
  // filled ahead: the table conversion writes straight into it.
  class Output {
   public:
    // Room for n more bytes at the end; Commit(end) keeps what was written.
    char* Reserve(size_t n) {
      if (bytes_.size() < used_ + n) bytes_.resize(2 * (used_ + n));
      return bytes_.data() + used_;
    }
    void Commit(const char* end) { used_ = static_cast<size_t>(end - bytes_.data()); }
    void Append(const char* data, size_t n) {
      char* p = Reserve(n);
      for (size_t i = 0; i < n; ++i) p[i] = data[i];
      used_ += n;
    }
    std::string_view View() const { return {bytes_.data(), used_}; }
    void Clear() { used_ = 0; }

   private:
    std::string bytes_;
    size_t used_ = 0;
  };
  Output out_;
};

}  // namespace txhost
