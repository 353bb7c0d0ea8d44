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
// part's block at another part's boundary, hiding whole parts, or decode
// lines of other parts, boundary and header lines too. What the filter does
// is followed here line by line beside the walk over the mail's structure
// (mime_structure.h).
//
// Given the mail's bytes as well, the lines the filter shows are matched to
// the mail's own lines, so every shown line is known exactly and stands in
// the part of the mail's own structure (ParseMime's numbering). Without
// them, hidden boundary lines are put back where the line that follows
// tells them, and boundary lines shown decoded are recognised; a part the
// filter hid whole is then not seen at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/mime_structure.h"
#include "cli/text_charset.h"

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
  bool AfterHidden = false;  // the filter hid lines right before it
  // Without the mail's bytes: an empty line while the filter hides a base64
  // part. It stands in the part, or after the hidden boundary line that
  // ended it, which cannot be told (it is taken to stand in the part).
  bool WhileHidden = false;
  // On a line that holds an object of a MIME part: the object's stream does
  // not end where the part does (the filter ends it at another boundary, or
  // at none), so it holds more than the part, or less; the part's bytes are
  // to be taken from the mail itself (ParseMime) instead.
  bool StreamEndsElsewhere = false;
  // With the mail's bytes: where the shown line stands in them (a cut
  // line's pieces all answer the whole line).
  size_t Begin = 0;
  size_t End = 0;
  // With the mail's bytes: the line was not found among them (the filter
  // read the mail otherwise than foreseen); it is answered as the line
  // before it was.
  bool Unplaced = false;
};

// The bytes of the mail the filter reads.
struct MailBytes {
  std::string_view Bytes;
};

class ShownMail {
 public:
  // From the shown lines alone.
  explicit ShownMail(Charsets& charsets, std::string fallback = {});
  // With the bytes of the mail the filter reads, which outlive this.
  ShownMail(Charsets& charsets, MailBytes mail, std::string fallback = {});
  ~ShownMail();
  ShownMail(const ShownMail&) = delete;
  ShownMail& operator=(const ShownMail&) = delete;

  // The next line the filter showed.
  ShownMailLine Line(const ShownLine& line);

  const MimePart& Part(size_t index) const;
  size_t PartCount() const;
  // With the mail's bytes: its parts and their bodies, complete from the
  // start (so a part is known at the first line of its header); null
  // without them.
  const MimeMessage* Message() const { return message_.get(); }

 private:
  // What the filter's own reading of the mail stands at: its MIME mode, its
  // boundary, the transfer encoding it took, and whether it is hiding a
  // base64 part or decoding a quoted-printable one.
  class FilterState {
   public:
    struct Fate {
      bool Hidden = false;
      bool Decoded = false;
      bool Announces = false;  // an object of a MIME part is announced in its place
    };
    // One line of the text, as the filter's line reader and read loop take
    // it. With announced given, that decides whether an object is announced
    // (as a shown line tells); else the filter's rule does.
    Fate Step(std::string_view line, const bool* announced = nullptr);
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

  // The mail's own line for a shown line, from its bytes.
  ShownMailLine Matched(const ShownLine& line);
  // The same, from the shown lines alone.
  ShownMailLine Followed(const ShownLine& line);
  // A boundary line of the mail that the filter showed decoded, as written.
  std::string_view Undecoded(std::string_view shown);
  // Whether the filter, as it stands, ends a part's block where the part
  // ends.
  bool EndsWithPart(const MimePart& part, const std::deque<MimePart>& parts) const;
  // Whether entry i of the mail shows as line.
  bool Shows(size_t i, const ShownLine& line) const;

  // From the shown lines alone.
  std::unique_ptr<MimeWalker> walker_;
  // With the mail's bytes: its structure, its lines, and what the filter
  // makes of each.
  std::string_view mail_;
  std::unique_ptr<MimeMessage> message_;
  // One line of the mail, or a run of lines of one part the filter hides
  // (a base64 part's lines), which then stands for them all.
  struct Entry {
    size_t Begin = 0;  // the text of its (first) line
    size_t End = 0;
    MailLine Line;
    FilterState::Fate Fate;
    bool EndsElsewhere = false;
  };
  std::vector<Entry> entries_;
  size_t next_ = 0;             // the next entry to match
  bool afterBlock_ = false;     // the line before announced an object outside MIME parts
  bool lost_ = false;           // a line after such an object was not found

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
