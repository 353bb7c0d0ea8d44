// What a reader is shown of a text, for txview view and txview html: the
// message's header (decoded), its text without the mail's structure, text
// parts sent as base64 shown as text in the place of their objects, one
// alternative of a multipart/alternative (the plain text or the HTML, as
// the options prefer) with one line naming each alternative left out, HTML
// shown by the output as it is or laid out as readable text, and every
// other object as an attachment in its place.
//
// Every line goes to the output with the role it has for a reader, so that
// view can leave out what html dims. A text that is no mail has every line
// as text, as it is; so has everything in the raw form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mailtext/plain_html.h"
#include "mailtext/text_layout.h"
#include "reader/attachment_info.h"
#include "reader/mail_reader.h"

namespace txview {

enum class Role : uint8_t {
  kText,       // the message's text
  kStructure,  // a line of the mail's structure: header, part header, boundary, preamble, epilogue
  kLeftOut,    // a line of a part the reader is not shown (an alternative, the source of HTML shown as text)
  kNote,       // a line of txview's own
};

// How an attachment stands in the reader's view.
enum class Shown : uint8_t {
  kAttachment,  // as an attachment: a marked line, a card
  kAsText,      // its text is shown in its place
  kLeftOut,     // an alternative the reader is not shown
  kFramed,      // a message within the mail, shown in its place: this is its end
};

// The HTML of a part a reader is shown, whole.
struct HtmlBody {
  std::string_view Bytes;    // at most kMaxHtmlBytes
  std::string_view Charset;  // of Bytes, as mail names it ("utf-8" for lines converted already); may be empty
  std::string_view Fallback;  // the charset of bytes of no known charset (as HtmlToUtf8 takes it)
  bool Cut = false;          // the part is larger: the rest of it is left out
};

class ReaderOutput {
 public:
  virtual ~ReaderOutput() = default;
  virtual void Header(const MessageHeader& header) = 0;
  // A piece of a line; the line ends after it when ends. kind: what the line
  // is in the mail's structure.
  virtual void Text(Role role, MailLineKind kind, std::string_view text, bool ends) = 0;
  // Text lines of a text that is no mail, many at once, each ending in
  // "\n" (the last may go on); by default each goes to Text.
  virtual void PlainText(std::string_view text);
  // An attachment in its place, between two read calls of the filter.
  virtual void Attachment(const AttachmentInfo& attachment, Shown shown) = 0;
  virtual void End() = 0;

  // An alternative of a multipart/alternative was left out: a plain text
  // (html false) or HTML. By default a note line naming it.
  virtual void AlternativeLeftOut(bool html);
  // The text lines that follow are of a part written so.
  virtual void Format(const TextFormat& format) { (void)format; }
  // A message within the mail begins (named: it as an attachment, without
  // its size), and its header is complete; Attachment with Shown::kFramed
  // ends it. By default a line "[attached message N: NAME]", and the header
  // block as note lines.
  virtual void AttachedBegins(const AttachmentInfo& named);
  virtual void AttachedHeader(const std::vector<std::pair<std::string, std::string>>& fields);
  // HTML a reader may be shown has begun: the attachments up to HtmlEnds
  // may be the pictures it places (the parts of its multipart/related).
  virtual void HtmlBegins() {}
  // The HTML a reader is shown, in its place: answers whether the output
  // showed it as HTML; if not it is laid out as text lines.
  virtual bool Html(const HtmlBody& html) {
    (void)html;
    return false;
  }
  // The pictures of the HTML begun are all in (or it was left out).
  virtual void HtmlEnds() {}
};

// Which alternative of a multipart/alternative a reader is shown.
enum class Prefer : uint8_t {
  kPlain,        // the plain text, but where it only points to the HTML (IsHtmlPointer)
  kPlainAlways,  // the plain text
  kHtml,         // the HTML
};

// Whether a plain-text alternative is no more than a pointer to the HTML
// one ("To view this email, please use an HTML-capable mail reader"): short,
// and naming HTML or a browser, or empty.
bool IsHtmlPointer(std::string_view text);

struct ReaderOptions {
  bool Raw = false;      // every line and object as the filter showed them
  uint64_t Message = 0;  // the message's number in a mailbox; 0 for a text of its own
  Prefer Alternative = Prefer::kPlain;
  size_t Width = kTextWidth;  // HTML laid out as text: the columns of its lines (0: not wrapped)
};

class ReaderView : public MailListener {
 public:
  ReaderView(txhost::Document& doc, MailReader& reader, ReaderOutput& out, ReaderOptions options);

  void OnHeader(const MessageHeader& header) override;
  void OnLine(const ReadLine& line) override;
  void OnPlainText(std::string_view text) override;
  void OnObject(const txhost::ObjectInfo& object, const MimePart& part) override;
  void OnAttachment(const AttachmentInfo& attachment) override;
  void OnEnd() override;

 private:
  // What the reader is shown of a part's body.
  enum class Choice : uint8_t {
    kText,     // as text
    kHtml,     // HTML: shown at the end of its part or alternative, unless left out
    kLeftOut,  // not shown
  };
  // A multipart/alternative open around the lines read.
  struct Alternative {
    size_t Part = 0;
    int PlainBranch = -1;    // the branch of its plain text, shown or held
    bool PlainDecided = false;  // whether that text is shown is known
    bool PlainShown = false;
    int HtmlBranch = -1;     // the branch of the HTML pending
    bool HtmlLeftOut = false;
    bool PlainLeftOut = false;
  };
  // HTML held until its part (or its alternative) has ended.
  struct PendingHtml {
    bool Active = false;
    size_t Owner = 0;       // the part or alternative at whose end it is shown
    int Alternative = -1;   // the alternative it is a branch of, or -1
    size_t Related = SIZE_MAX;  // the multipart/related it stands in, or SIZE_MAX
    std::string Bytes;
    std::string Charset;    // of Bytes; "utf-8" for lines already converted
    bool Cut = false;
  };
  // A line held while it is not known whether the plain text of an
  // alternative is shown.
  struct HeldLine {
    Role LineRole;
    MailLineKind Kind;
    bool Ends;
    bool Plain;  // a line of the plain text held
    TextFormat Format;
    std::string Text;
  };
  struct Hold {
    bool Active = false;
    size_t Alternative = 0;  // the alternative whose plain text is held
    size_t Limit = 0;      // bytes held at most
    size_t Bytes = 0;
    std::vector<HeldLine> Lines;
  };

  Choice ChoiceOf(const MimePart& part);
  Choice Decide(const MimePart& part);
  Alternative& AlternativeOf(const MimePart& part);
  // The plain text held.
  std::string HeldPlain() const;
  bool Within(size_t part, size_t ancestor) const;
  // Whether a part stands within a fragment of a message sent in pieces.
  bool InFragment(const MimePart& part) const;
  // Ends the alternatives and the HTML that line's part no longer stands in.
  void Leave(size_t part, bool everything);
  void StartHtml(const MimePart& part, std::string charset);
  void DropHtml();
  void ShowHtml(const PendingHtml& html, size_t part, bool everything);
  void AddHtml(std::string_view bytes);
  // The plain text held is shown, or left out; the lines held go out.
  void EndHold(bool shown);
  // Before anything goes to the output but lines: the held lines go out
  // (the plain text shown), and the line open ends.
  void Direct();
  void AlternativeEnds(Alternative& a, size_t part, bool everything);
  // The body of a text part from its object, shown as text lines.
  bool ShowObjectText(const txhost::ObjectInfo& object, const MimePart& part);
  // Text with line ends as lines of the given role; valid: the text is
  // valid UTF-8.
  void Lines(std::string_view text, Role role, bool valid = false);
  void Emit(Role role, MailLineKind kind, std::string_view text, bool ends);
  void Put(Role role, MailLineKind kind, std::string_view text, bool ends, const TextFormat& format);
  void Note(std::string_view text);
  // What a reader is told where a part begins: an attached message, a
  // signed or encrypted part, a piece of a message sent in pieces.
  void Begins(const MimePart& part);

  txhost::Document& doc_;
  MailReader& reader_;
  ReaderOutput& out_;
  ReaderOptions options_;
  bool mail_ = false;
  std::vector<Alternative> alternatives_;  // outermost first
  PendingHtml html_;
  size_t relatedWait_ = SIZE_MAX;  // the multipart/related whose end the HTML shown waits for
  Hold hold_;
  size_t choicePart_ = SIZE_MAX;  // the part whose choice was made last
  Choice choice_ = Choice::kText;
  TextFormat choiceFormat_;       // and its format
  size_t headedPart_ = SIZE_MAX;  // the part whose heading line was shown last
  Shown objectShown_ = Shown::kAttachment;  // how the object of the line in hand is shown
  bool lineOpen_ = false;  // a line is being shown: its pieces go on
  Role lineRole_ = Role::kText;
  TextFormat format_;         // of the text lines that come now
  TextFormat toldFormat_;     // as the output was told last
  std::string scratch_;
  // The messages within the mail being shown, outermost first: their
  // numbers, and the parts they stand in.
  struct Framed {
    uint32_t Number;
    size_t Parent;
  };
  std::vector<Framed> framed_;
  uint64_t headerLeftOut_ = 0;  // bytes of the header's lines left out, still to be said
};

}  // namespace txview
