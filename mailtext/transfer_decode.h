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

}  // namespace txview
