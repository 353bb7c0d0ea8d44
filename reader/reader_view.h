// What a reader is shown of a text, for txview view and txview html: the
// message's header (decoded), its text without the mail's structure, text
// parts sent as base64 shown as text in the place of their objects, the
// plain-text alternative of a multipart/alternative with one line saying
// that an HTML alternative was left out, HTML with no plain alternative as
// readable text, and every other object as an attachment in its place.
//
// Every line goes to the output with the role it has for a reader, so that
// view can leave out what html dims. A text that is no mail has every line
// as text, as it is; so has everything in the raw form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
};

struct ReaderOptions {
  bool Raw = false;      // every line and object as the filter showed them
  uint64_t Message = 0;  // the message's number in a mailbox; 0 for a text of its own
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
    kHtml,     // HTML: shown as readable text at the end of its part or alternative, unless left out
    kLeftOut,  // not shown
  };
  // A multipart/alternative open around the lines read.
  struct Alternative {
    size_t Part = 0;
    int PlainBranch = -1;   // the branch whose plain text is shown
    bool HtmlLeftOut = false;
  };
  // HTML held until its part (or its alternative) has ended.
  struct PendingHtml {
    bool Active = false;
    size_t Owner = 0;       // the part or alternative at whose end it is shown
    int Alternative = -1;   // the alternative it is a branch of, or -1
    std::string Bytes;
    std::string Charset;    // of Bytes; "utf-8" for lines already converted
    bool Cut = false;
  };

  Choice ChoiceOf(const MimePart& part);
  bool Within(size_t part, size_t ancestor) const;
  // Whether a part stands within a fragment of a message sent in pieces.
  bool InFragment(const MimePart& part) const;
  // Ends the alternatives and the HTML that line's part no longer stands in.
  void Leave(size_t part, bool everything);
  void ShowHtml(const PendingHtml& html);
  void AddHtml(std::string_view bytes);
  // The body of a text part from its object, shown as text lines.
  bool ShowObjectText(const txhost::ObjectInfo& object, const MimePart& part);
  // Text with line ends as lines of the given role; valid: the text is
  // valid UTF-8.
  void Lines(std::string_view text, Role role, bool valid = false);
  void Emit(Role role, MailLineKind kind, std::string_view text, bool ends);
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
  size_t headedPart_ = SIZE_MAX;  // the part whose heading line was shown last
  Shown objectShown_ = Shown::kAttachment;  // how the object of the line in hand is shown
  bool lineOpen_ = false;  // a line is being shown: its pieces go on
  Role lineRole_ = Role::kText;
  std::string scratch_;
  std::vector<uint32_t> framed_;
  uint64_t headerLeftOut_ = 0;  // bytes of the header's lines left out, still to be said  // the numbers of the messages within the mail being shown, outermost first
};

}  // namespace txview
