// The one place where txview turns the text it reads into UTF-8: the
// characters the filter shows of a line, and the bytes of a text part read
// through an attachment stream. Text is decoded in the charset that applies
// to it: the one given on the command line; else the charset its part
// declares; else UTF-8 where its bytes are valid UTF-8 and hold more than
// ASCII; else the character set the filter reported for the text. One
// decoder per charset in use, each opened once.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "host/filter_charset.h"
#include "mailtext/mail_charset.h"

namespace txview {

// Text gathered piece by piece, in a buffer that only grows and is never
// filled ahead.
class TextRun {
 public:
  // Room for n more bytes at the end; Commit(end) keeps what was written.
  char* Reserve(size_t n) {
    if (capacity_ - size_ < n) Grow(n);
    return data_.get() + size_;
  }
  void Commit(const char* end) { size_ = static_cast<size_t>(end - data_.get()); }
  void Append(std::string_view text) {
    char* at = Reserve(text.size());
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    size_ += text.size();
  }
  std::string_view View() const { return {data_.get(), size_}; }
  size_t Size() const { return size_; }
  void Clear() { size_ = 0; }

 private:
  void Grow(size_t n);
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

class TextConverter {
 public:
  // filterCharset: the Charset code the filter reported; forced: a charset
  // name of mail, or empty. Throws txhost::HostError for a filter charset
  // the host cannot convert.
  TextConverter(Charsets& charsets, uint32_t filterCharset, std::string forced = {});
  ~TextConverter();
  TextConverter(const TextConverter&) = delete;
  TextConverter& operator=(const TextConverter&) = delete;

  // The charset name of mail that bytes of no known charset are read in, for
  // header values and names: the forced one, else the filter's.
  const std::string& Fallback() const { return fallback_; }
  // A text of UTF-16 code units: no charset but the filter's applies.
  bool Utf16() const { return utf16_; }

  // A line begins whose part declares charset (empty when it declares none).
  void BeginLine(std::string_view declared);
  // A piece of the line: the filter's characters (with their bytes, as
  // NarrowChars gives them, when the caller has them) as UTF-8 in the form
  // txbase::VisibleText gives, in a buffer of the converter's own that
  // stays valid until the next call. more: the line goes on in the next
  // piece (a character cut between them still joins).
  std::string_view Piece(const uint16_t* chars, size_t count, const std::string_view* bytes, bool more);
  // The same, appended to run.
  void AppendPiece(const uint16_t* chars, size_t count, const std::string_view* bytes, bool more, TextRun& run);

  // The body of a part, read as bytes, begins; its part declares charset.
  void BeginBody(std::string_view declared);
  // Bytes of the body appended to out as UTF-8 (not made visible: line
  // ends are still in it). final after the last of them.
  void Body(std::string_view bytes, bool final, std::string& out);

 private:
  enum class Mode : uint8_t {
    kUndecided,  // only ASCII so far: every set reads it alike
    kDeclared,   // declared_ (or the forced charset)
    kUtf8,
    kFilter,     // the filter's set
  };
  std::string_view FilterPiece(const uint16_t* chars, size_t count, bool more);
  // Piece, and with run given the piece appended to it.
  std::string_view Convert(const uint16_t* chars, size_t count, const std::string_view* bytes, bool more, TextRun* run);

  Charsets& charsets_;
  Charsets lines_{true};  // the decoders of lines, which give visible text
  txhost::CharsetDecoder filter_;  // the filter's characters, visible
  std::unique_ptr<TextDecoder> filterBytes_;  // the filter's set over bytes, for bodies
  // The filter's characters of a single-byte set, visible, through its table;
  // null for the other sets.
  std::unique_ptr<TextDecoder> ownFilterChars_;
  TextDecoder* filterChars_ = nullptr;
  TextDecoder* forced_ = nullptr;        // of bodies
  TextDecoder* forcedLines_ = nullptr;
  TextDecoder* utf8_ = nullptr;          // of bodies
  TextDecoder* utf8Lines_ = nullptr;
  TextDecoder* declared_ = nullptr;      // of the line in hand
  std::string fallback_;
  bool utf16_ = false;
  Mode line_ = Mode::kUndecided;
  Mode body_ = Mode::kUndecided;
  TextDecoder* bodyDecoder_ = nullptr;
  std::string scratch_;
  std::string bytes_;  // a line's bytes, when the caller has none
};

// The bytes of the filter's characters into buffer, which only grows: one
// for a character of a single-byte set, lead and trail byte for a
// double-byte one. Answers how many.
size_t NarrowChars(const uint16_t* chars, size_t count, std::string& buffer);

// Bytes valid as UTF-8; with cut, a character cut at their end may go on in
// more bytes.
bool ValidUtf8ButCut(std::string_view bytes, bool cut);

}  // namespace txview
