// The structure of a mail from the lines the filter shows of it, for a
// reader's view: which lines are header, preamble, boundary, part header,
// body or epilogue, and the part each stands in (its type, charset,
// transfer encoding, disposition, name, and its place in a
// multipart/alternative).
//
// The filter shows header, boundary and part header lines as they are; it
// hides the lines of a base64 part and the boundary line that ends them,
// announcing an object on the empty line that ends the part's header; it
// shows a quoted-printable body decoded. It knows one boundary at a time (the
// last one a Content-Type line declares on its first line), so it may end a
// part's block at another part's boundary, or decode boundary lines it does
// not know. This follows what the filter does, line by line, beside the walk
// over the mail's own structure (mime_structure.h), and puts back what the
// filter hid where that can be known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mime_structure.h"
#include "text_charset.h"

namespace txview {

// A line as the filter showed it.
struct ShownLine {
  // Its characters as the filter handed them over, before any charset
  // conversion: one byte each (a tab as "\t", a form feed as "\f").
  std::string_view Bytes;
  bool Cut = false;          // the filter cut it (a forced break); it goes on in the next one
  bool HoldsObject = false;  // an object was announced in its place
  uint32_t ObjectKindWord = 0;  // the object's kind word, as announced
};

struct ShownMailLine : MailLine {
  bool Decoded = false;      // the filter showed it decoded from quoted-printable
  bool AfterHidden = false;  // the filter hid lines right before it (a base64 part's and its boundary line)
  // An empty line while the filter hides a base64 part: it stands in the
  // part, or after the hidden boundary line that ended it, which cannot be
  // told (it is taken to stand in the part).
  bool WhileHidden = false;
  // On a line that holds an object of a MIME part: the object's stream does
  // not end where the part does (the filter ends it at another boundary, or
  // at none), so it holds more than the part, or less; the part's bytes are
  // to be taken from the mail itself (ParseMime) instead.
  bool StreamEndsElsewhere = false;
};

class ShownMail {
 public:
  explicit ShownMail(Charsets& charsets, std::string fallback = {});

  // The next line the filter showed.
  ShownMailLine Line(const ShownLine& line);

  // The structure as far as it has been read.
  const MimeWalker& Structure() const { return walker_; }
  const MimePart& Part(size_t index) const { return walker_.Part(index); }

 private:
  // What the filter's own reading of the mail stands at: its MIME mode, its
  // boundary, the transfer encoding it took, and whether it is hiding a
  // base64 part or decoding a quoted-printable one.
  class FilterState {
   public:
    void Shown(std::string_view line, bool holdsObject, uint32_t kindWord);
    void BlockEnded(bool closing);
    bool Hiding() const { return block_; }
    bool Decoding() const { return quoted_; }
    // The boundary the filter ends a body at ("--" and the value), when it
    // knows one.
    bool KnowsBoundary() const { return mime_ && known_; }
    const std::string& Boundary() const { return boundary_; }
    bool BeginsWithBoundary(std::string_view line) const;

   private:
    enum class Encoding : uint8_t { kNone, kBase64, kQuoted, kOther };
    bool mime_ = false;
    bool known_ = false;
    std::string boundary_;  // "--" and the value
    Encoding encoding_ = Encoding::kNone;
    bool quoted_ = false;
    bool block_ = false;
    bool closed_ = false;  // a base64 block ended at the closing boundary: no more bodies begin
  };

  // The walk's line for what the filter showed as a decoded line: a
  // boundary line of the mail that the filter did not know is shown
  // decoded, and is given back as written.
  std::string_view Undecoded(std::string_view shown);
  // Whether the filter's block for an object of this part ends where the
  // part does.
  bool EndsWithPart(const MimePart& part) const;

  MimeWalker walker_;
  FilterState filter_;
  ShownMailLine last_;
  bool goesOn_ = false;  // the line before was cut: this one is more of it
  std::string scratch_;
};

// A line of quoted-printable text as the filter decodes it for display:
// "=XY" with capital hex digits (and codes 0 to 15) as one byte, everything
// else as it stands, and no byte 0.
std::string FilterQuotedLine(std::string_view line);

}  // namespace txview
