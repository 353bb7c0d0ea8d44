// The two transfer encodings of mail text read the lenient way readers read
// them: base64 with its padding optional and stray characters passed over,
// quoted-printable with its soft line breaks joined and broken escapes kept
// as written. The encoded words of headers use the same two.
#pragma once

#include <string>
#include <string_view>

namespace txview {

// The bytes of base64 text appended to out. Characters outside the alphabet
// (line ends, blanks, anything else) are passed over; the data ends at the
// first "="; a last group of two or three characters gives one or two bytes,
// a single character left over gives none.
void DecodeBase64(std::string_view text, std::string& out);

// How quoted-printable is read.
enum class QuotedForm : uint8_t {
  kBody,  // a body: "=" at the end of a line joins it with the next; line ends kept as they are
  kWord,  // an encoded word of a header: "_" is a blank
};

// The bytes of quoted-printable text appended to out: "=XX" (hex digits in
// either case) is the byte XX; an "=" not followed by two hex digits stays as
// it is. In a body, blanks at the end of a line are dropped (encoders
// protect the blanks they mean to keep), and "=" followed by nothing but
// blanks up to the line end is a soft line break.
void DecodeQuotedPrintable(std::string_view text, std::string& out, QuotedForm form = QuotedForm::kBody);

// A part's body with its transfer encoding undone, as Python's
// get_payload(decode=True) gives it, from pieces of any size one after the
// other: base64 and quoted-printable as above, x-uuencode from its "begin"
// line to its "end" line, and the bytes as they are for any other encoding
// (7bit, 8bit, binary).
class BodyDecoder {
 public:
  // encoding: the part's Content-Transfer-Encoding, lowered.
  explicit BodyDecoder(std::string_view encoding);

  // The bytes of the next piece, appended to out.
  void Add(std::string_view piece, std::string& out);
  // The end of the body.
  void Finish(std::string& out);
  // A uuencoded body without a "begin" line (or cut short): Python then
  // gives the bytes as they are, and so must the caller, from a reading of
  // its own.
  bool Failed() const { return failed_; }
  // Whether it may fail so (a uuencoded body).
  bool MayFail() const { return kind_ == Kind::kUu; }

 private:
  enum class Kind : uint8_t { kIdentity, kBase64, kQuoted, kUu };
  enum class UuState : uint8_t { kBeforeBegin, kLines, kEnded };
  void Lines(std::string_view text, std::string& out);
  void UuLine(std::string_view line, std::string& out);

  Kind kind_;
  // base64
  uint32_t bits_ = 0;
  int count_ = 0;
  bool padded_ = false;  // an "=" ended the data
  // quoted-printable and uuencode: the start of a line whose end is still to come
  std::string rest_;
  UuState uu_ = UuState::kBeforeBegin;
  bool failed_ = false;
};

}  // namespace txview
