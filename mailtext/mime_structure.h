// The structure of a MIME message, line by line: the header of the message
// and of each part with its folded lines joined, the boundaries that
// multipart headers declare kept on a stack (mixed > alternative > related
// and so on, an outer boundary closing the inner parts), messages within
// message/rfc822 parts, and for every line what it is and which part it
// stands in. Over the bytes of a message it also gives each part's body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mailtext/header_words.h"
#include "mailtext/mail_charset.h"
#include "mailtext/mime_params.h"

namespace txview {

// How deep parts may nest; a multipart deeper down is read as a leaf.
constexpr int kMaxPartDepth = 64;

enum class MailLineKind : uint8_t {
  kHeader,      // a line of the message's header, or of a message within a message/rfc822 part
  kPartHeader,  // a line of a part's header, after its boundary line
  kPreamble,    // between a multipart's header and its first boundary line
  kBoundary,    // "--" and a boundary; the closing one ends in "--" too
  kBody,        // a line of a part that is no multipart (or of a message that is none)
  kEpilogue,    // after a multipart's closing boundary line
};

const char* MailLineKindName(MailLineKind kind);

struct MimePart {
  size_t Index = 0;  // 0 the message; then in the order of their headers, as Python's walk() gives them
  int Parent = -1;   // the multipart or message/rfc822 part it stands in; -1 for the message
  int Depth = 0;     // 0 for the message
  bool Embedded = false;  // a message within a message/rfc822 part
  HeaderBlock Header;
  // Read from the header once it is complete:
  std::string Type = "text/plain";      // lowered; the default where the header names none that is well formed
  std::string Charset;                  // lowered; empty when none is named
  std::string TransferEncoding = "7bit";  // lowered
  std::string Disposition;              // lowered: "inline", "attachment", or empty
  std::optional<std::string> FileName;  // UTF-8 (mime_params.h)
  std::string Boundary;                 // a multipart's boundary; empty for any other part
  int Alternative = -1;  // the nearest multipart/alternative it stands in; -1 when none
  int Branch = -1;       // which of that alternative's parts it is or stands in: 0, 1, ...
  size_t Parts = 0;      // parts begun in it so far

  bool IsMultipart() const { return !Boundary.empty(); }
  // A part that holds a message: message/rfc822 and the other message
  // types but the reports (delivery status, disposition notification),
  // whose fields are text to a reader. The walk reads it as a message, as
  // Python's parser does, a fragment of a message sent in pieces too.
  bool IsMessage() const;
  // A fragment of a message sent in pieces (message/partial): a message to
  // the walk, but no more than its bytes to a reader.
  bool IsFragment() const { return Type == "message/partial"; }
  // A part a reader shows as text in its place: text/plain or text/html (any
  // text/* that is a message's whole body), not marked as an attachment,
  // without a file name but where the mail marks a named text/plain part
  // inline.
  bool IsInlineText() const;
  // A part a reader calls an attachment: a message within the mail (or a
  // fragment of one), a part marked as an attachment or with a file name,
  // or one of a type that is neither text a reader is shown nor a
  // multipart (a calendar, a card, a patch, a signature, a key, a picture).
  // A named text/plain part marked inline is shown and an attachment too.
  bool IsAttachment() const;
  // A report of the mail system (delivery status, disposition
  // notification): its fields are text to a reader.
  bool IsReport() const;
};

struct MailLine {
  MailLineKind Kind = MailLineKind::kBody;
  size_t Part = 0;         // the part whose header or body it is; for preamble, boundary and epilogue lines the multipart
  bool EndsHeader = false;  // the empty line that ends a header (its kind is the header's)
  bool Closing = false;     // a closing boundary line
};

// The structure of one message, from its lines one at a time.
class MimeWalker {
 public:
  // Parameters and names are read with these charsets; fallback as in
  // header_words.h. keepParts: every part is kept, for Parts(); else only
  // the parts open now and those the line given last ended, so that a
  // message of any number of parts takes the memory of its deepest nesting.
  explicit MimeWalker(Charsets& charsets, std::string fallback = {}, bool keepParts = true);

  // The next line, without its line end.
  MailLine Line(std::string_view line);
  // More of the line given last, which came in pieces: a header line gets
  // it; anywhere else it changes nothing.
  void LineGoesOn(std::string_view more);
  // Whether a line is a boundary line of a multipart open now.
  bool IsBoundaryLine(std::string_view line) const {
    bool closing = false;
    return BoundaryOf(line, &closing) >= 0;
  }

  // Every part, in the order of their headers (keepParts only).
  const std::deque<MimePart>& Parts() const { return parts_; }
  // The parts begun so far.
  size_t PartCount() const { return count_; }
  // A part open now, or ended by the line given last (any part with
  // keepParts); an empty part for one that is gone.
  const MimePart& Part(size_t index) const;
  // The parts the line given last ended (it was a boundary line, or End
  // came), the innermost first.
  const std::vector<size_t>& Ended() const { return ended_; }
  // The parts whose headers the line given last completed (an empty line,
  // a line that is no header line, a boundary line), in that order.
  const std::vector<size_t>& Headed() const { return headed_; }
  // Whether a multipart or a message lay deeper than kMaxPartDepth, and
  // was read as a part of its own.
  bool TooDeep() const { return tooDeep_; }
  // The parts open now, the message first, each in the one before.
  const std::vector<size_t>& Open() const { return open_; }
  // The end of the message: every part still open ends.
  void End();
  // The boundaries of the multiparts open now, the outermost first.
  std::vector<std::string_view> OpenBoundaries() const;
  // The part whose header or body the next line would be in.
  size_t Current() const { return current_; }
  bool InHeader() const { return state_ == State::kHeader || state_ == State::kPartHeader; }

  // A boundary line as the part's multipart writes it ("--b", or "--b--"
  // when closing).
  static std::string BoundaryLine(std::string_view boundary, bool closing);

 private:
  enum class State : uint8_t {
    kHeader,      // a message's header
    kPartHeader,  // a part's header
    kPreamble,
    kBody,
    kEpilogue,
  };
  struct Frame {
    size_t Part;
    std::string Boundary;
  };

  MailLine Walk(std::string_view line);
  size_t Begin(size_t parent, bool embedded);
  MimePart& At(size_t index);
  // The open parts below `keep` (a part of the chain of open parts) end.
  void EndBelow(size_t keep);
  // The header of current_ is complete: read it, and go on into its body.
  void EndHeader();
  // The frame whose boundary line this is (-1 for none), and whether it closes.
  int BoundaryOf(std::string_view line, bool* closing) const;
  static bool HeaderLine(std::string_view line);

  Charsets& charsets_;
  std::string fallback_;
  bool keepParts_;
  // With keepParts every part, by index; else the open parts, from the
  // message down to the current one (each nests in the one before).
  std::deque<MimePart> parts_;
  std::vector<size_t> open_;       // the indices of the open parts, outermost first
  std::vector<MimePart> endedParts_;  // without keepParts: those the line given last ended
  std::vector<size_t> ended_;
  std::vector<size_t> headed_;
  size_t count_ = 1;
  std::vector<Frame> frames_;
  State state_ = State::kHeader;
  size_t current_ = 0;
  bool firstLine_ = true;
  bool tooDeep_ = false;
  bool fresh_ = false;  // the line before began a part with its boundary line
};

// One part of a message in hand with the place of its body.
struct PartBody {
  size_t Begin = 0;  // offset of the body's first byte in the message
  size_t End = 0;    // offset behind its last; the line end before a boundary line is not part of it
};
// A multipart none of whose boundary lines ever comes has its preamble, all
// the rest of the message, as its body (as Python's parser reads it).

// A message in hand: its parts, and where each body lies.
struct MimeMessage {
  std::deque<MimePart> Parts;
  std::vector<PartBody> Bodies;  // by part index; empty for a part with none (a multipart)
};

// One line of a message in hand as the walk read it.
struct WalkedLine {
  size_t Begin = 0;  // its text is Begin to End, without its line end
  size_t End = 0;
  size_t Next = 0;   // the next line's Begin
  MailLine Line;
};

// The parts of a message and their bodies; each line as the walk read it
// is handed to each as well (with the walk as it stands behind the line),
// when it is given. Lines end in CR LF, LF or CR.
using EachLine = std::function<void(const WalkedLine&, const MimeWalker&)>;
MimeMessage ParseMime(std::string_view message, Charsets& charsets, std::string fallback = {},
                      const EachLine& each = {});

// A part's body with its transfer encoding undone (base64, quoted-printable;
// the bytes as they are for any other).
std::string DecodedBody(std::string_view message, const MimePart& part, const PartBody& body);

}  // namespace txview
