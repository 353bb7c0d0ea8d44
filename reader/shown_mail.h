// The structure of a mail from the lines the filter shows of it, for a
// reader's view: which lines are header, preamble, boundary, part header,
// body or epilogue, and the part each stands in (its type, charset,
// transfer encoding, disposition, name, and its place in a
// multipart/alternative). It follows the text as it is read, one line at a
// time, and holds nothing but the structure.
//
// In a MIME message the filter shows every line as it stands but for two:
// the lines of a quoted-printable body are shown decoded, and a base64 part
// is hidden. Its object is announced on the empty line that ends the part's
// header (the object's position is that line's offset); the part's lines are
// hidden up to the first line that begins with "--", which is hidden too,
// and only the empty lines among them are shown.
//
// Given the bytes of the text, the mail's own lines are read beside the
// shown ones while the filter is in MIME mode: the walk over the structure
// reads each line as written (a boundary line that a decoded body line
// merely resembles is not one), the line that ended a hidden part is known
// exactly, and so is a quoted-printable line that the mail continues in the
// next one ("=" at its end, which the filter shows as a line end). Without
// them the line that ended a hidden part is told by the line after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "mailtext/mail_charset.h"
#include "mailtext/mime_structure.h"

namespace txview {

// A line as the filter showed it.
struct ShownLine {
  // Its characters as the filter handed them over, before any charset
  // conversion: one byte each (a tab as "\t", a form feed as "\f").
  std::string_view Bytes;
  bool Cut = false;             // the filter cut it (a forced break); it goes on in the next one
  bool HoldsObject = false;     // an object was announced in its place
  uint32_t ObjectKindWord = 0;  // the object's kind word, as announced
  uint32_t ObjectPosition = 0;  // the object's position, as announced
};

struct ShownMailLine : MailLine {
  bool Decoded = false;    // the filter showed it decoded from quoted-printable
  bool SoftBreak = false;  // with the text's bytes: the mail continues it in the next line ("=" at its end)
  // An empty line the filter shows while it hides a base64 part; it stands
  // in that part.
  bool InHiddenPart = false;
  // The line holds the object of a MIME part: the part of this line, whose
  // header it ends, is the object's.
  bool PartObject = false;
  // The line was paired with the line of the text it shows.
  bool Paired = false;
};

// Up to size bytes of the text from offset on into buffer; answers how many
// (fewer only at the end of the text).
using ReadBytesFn = std::function<size_t(uint64_t offset, char* buffer, size_t size)>;

// A part that has ended, with where its body lies in the text: from behind
// the empty line that ends its header to the line end before the boundary
// line that ends it (or the end of the text), as Python's parser takes a
// body. The place is known only where the text's own lines were read
// beside the shown ones all through the part.
struct EndedPart {
  const MimePart* Part = nullptr;  // valid until the next line
  uint64_t Begin = 0;
  uint64_t End = 0;
  bool Known = false;
};

class ShownMail {
 public:
  // Parameters and names are read with these charsets; fallback as in
  // header_words.h. bytes, when given, reads the text the filter reads.
  // keepParts: every part stays known (Part of any index), else only those
  // open and those the line given last ended.
  explicit ShownMail(Charsets& charsets, std::string fallback = {}, ReadBytesFn bytes = {}, bool keepParts = false);
  ~ShownMail();
  ShownMail(const ShownMail&) = delete;
  ShownMail& operator=(const ShownMail&) = delete;

  // The next line the filter showed, or the next piece of a line it cut.
  ShownMailLine Line(const ShownLine& line);

  const MimePart& Part(size_t index) const { return walker_.Part(index); }
  size_t PartCount() const { return walker_.PartCount(); }
  // The parts the line given last ended, the innermost first (after End,
  // every part that was open).
  const std::vector<EndedPart>& Ended() const { return ended_; }
  // The parts whose headers the line given last completed.
  const std::vector<size_t>& Headed() const { return headed_; }
  // The end of the text.
  void End();
  // Whether the mail nests deeper than the walk follows.
  bool TooDeep() const { return walker_.TooDeep(); }
  // Whether the filter reads the text as a MIME message now.
  bool InMime() const { return mime_; }
  // Whether the next line would stand in the message's own header.
  bool InMessageHeader() const { return walker_.InHeader() && walker_.Current() == 0; }
  // Whether the text's own lines are still read beside the shown ones.
  bool Pairing() const { return raw_ != nullptr; }

 private:
  class RawLines;
  // What is known of a base64 part's hidden lines, from its object on.
  struct Hidden {
    bool Active = false;       // the filter hides the part's lines now
    bool Unread = false;       // the text's bytes are still to be read from Position on
    uint32_t Position = 0;     // the object's
    bool Known = false;        // from the text's bytes: EmptyBefore and Ending are exact
    uint64_t EmptyBefore = 0;  // empty lines still to be shown before the ending line
    bool Ended = false;        // a line ended it (else the text ended first)
    std::string Ending;        // that line, as written (its first pieces)
    uint64_t EndingAt = 0;     // its place in the text
    uint64_t EndingNext = 0;   // and that of the line after it
  };

  ShownMailLine Walk(std::string_view text, bool cut, const ShownLine& shown);
  void StartHidden(const ShownLine& line);
  void ReadHidden();
  // The hidden part has ended before a line that is not empty: the walk
  // takes the line that ended it.
  void EndHidden(std::string_view next);
  void StopPairing();
  // A line of the text read as the walk took it, ending at end (its line
  // end not counted) and followed by the next at next: the bodies of the
  // parts open and begun reach to it.
  void Touch(uint64_t end, uint64_t next);
  // After the walk took a line: the places of the parts that began and
  // ended with it.
  void Track(const MailLine& line, bool paired, uint64_t at, uint64_t next);
  ShownMailLine Take(const ShownLine& line);
  // Points each part the line ended to its copy.
  void PlaceEnded();

  // Where the body of an open part lies, so far.
  struct Body {
    size_t Part = 0;
    bool Begun = false;  // its header is complete
    bool Known = true;   // every line of it was read from the text
    uint64_t Begin = 0;
    uint64_t End = 0;
  };

  MimeWalker walker_;
  std::vector<Body> bodies_;  // of the open parts, outermost first
  std::vector<EndedPart> ended_;
  std::vector<MimePart> endedParts_;  // what ended_ points to
  std::vector<size_t> headed_;
  uint64_t lastTerm_ = 0;  // the length of the line end of the text's line read last
  std::unique_ptr<RawLines> raw_;
  bool mime_ = false;        // the filter is in MIME mode
  Hidden hidden_;
  bool goesOn_ = false;      // the line before was cut: this piece is more of it
  ShownMailLine last_;
  std::string rawLine_;      // the text's own line being paired
};

// A line of a quoted-printable body as the filter shows it: "=XY" with
// capital hex digits (and codes 0 to 15) as one byte, everything else as it
// stands, and no byte 0.
std::string FilterQuotedLine(std::string_view line);

// Whether a line of a quoted-printable body, as written, ends in the "="
// that joins it to the next, as the filter reads it.
bool EndsWithSoftBreak(std::string_view line);

}  // namespace txview
