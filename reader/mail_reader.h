// What txview's commands read of one text through the filter: each line the
// filter shows, with its place in the structure of the mail (shown_mail.h)
// and its text in UTF-8 (text_converter.h); the header of the message,
// decoded; and each announced object with the MIME part whose body it is.
//
// The lines of a mail's header are held until the header is complete (its
// empty line, or 64 KiB of it), so that the header comes first; every other
// line is handed on as it is read, a long one in pieces, so that a text of
// any size takes little memory. An object is handed on between two read
// calls of the filter, at the end of the line that announced it, so that it
// can be opened with the filter's state of its announcement.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/document.h"
#include "reader/attachment_info.h"
#include "reader/shown_mail.h"
#include "reader/text_converter.h"

namespace txview {

// The header of a message for people.
struct MessageHeader {
  // The text begins with a mail header: the filter tagged a field of it, or
  // it names a MIME-Version.
  bool Mail = false;
  // From, Reply-To (where it names others than From), To, Cc, Subject and
  // Date, each the header has, in that order:
  // the field's name as the block shows it and its value unfolded and
  // decoded, visible UTF-8.
  std::vector<std::pair<std::string, std::string>> Fields;
  // The From, Subject and Date values the filter tagged, by tag index, as
  // it showed them (visible UTF-8).
  std::array<std::string, 3> Tagged;

  // Bytes of the header's lines that were not handed on: a mail's header is
  // held until it is complete, up to 64 KiB of it.
  uint64_t LinesLeftOut = 0;

  // The decoded value of a field of the block; empty when there is none.
  const std::string& Field(std::string_view name) const;
};

// The decoded fields of a header block as MessageHeader holds them.
std::vector<std::pair<std::string, std::string>> HeaderFields(const HeaderBlock& header, Charsets& charsets,
                                                              std::string_view fallback);

// A line as the reader hands it on, or a piece of a long one.
struct ReadLine {
  std::string_view Text;     // visible UTF-8 (empty when the reader does not convert)
  const ShownMailLine* Shown = nullptr;  // the line's place, as its first piece was told
  bool Ends = true;          // the line ends with this piece
  bool First = true;         // the line begins with it
  bool SoftBreak = false;    // it ends, and the mail continues it in the next line
  bool HoldsObject = false;  // an object stands in the line (handed on just before it)
};

class MailListener {
 public:
  virtual ~MailListener() = default;
  // Once, before the first line.
  virtual void OnHeader(const MessageHeader& header) { (void)header; }
  virtual void OnLine(const ReadLine& line) { (void)line; }
  // Lines of a text that is no mail, many at once: their text, each line
  // ending in "\n" (the last may go on in the next call). In place of
  // OnLine for them; by default each goes to OnLine.
  virtual void OnPlainText(std::string_view text);
  // An object of the filter that is the body of a part a reader is shown as
  // text (a text part sent in base64), between two read calls.
  virtual void OnObject(const txhost::ObjectInfo& object, const MimePart& part) {
    (void)object;
    (void)part;
  }
  // An attachment, numbered as a reader counts them (1, 2, ... in the order
  // their parts or blocks begin), once it is complete: an object of the
  // filter when it is announced (between two read calls, so that it can be
  // opened with the state of its announcement); a part of the mail that the
  // filter shows as lines when the part ends, which for a message within
  // the mail comes after the attachments within it. An object within a part
  // that is an attachment is part of that attachment.
  virtual void OnAttachment(const AttachmentInfo& attachment) { (void)attachment; }
  // After the last line.
  virtual void OnEnd() {}
};

class MailReader : public txhost::DocumentSink {
 public:
  // doc is open and set to raw text; bytes reads the text the filter reads
  // (or is empty); forced names the charset that all text is read in.
  // convert: the lines' text is wanted (else only their places). message:
  // the text's number in a mailbox (0 for a text of its own). bodies: the
  // parts a reader is shown as text count as attachments too.
  MailReader(txhost::Document& doc, ReadBytesFn bytes, std::string forced, bool convert, uint64_t message = 0,
             bool bodies = false);
  ~MailReader() override;

  // Reads the text to its end, handing what it reads to listener.
  void Run(MailListener& listener);
  // Every line is handed on in the order of the text, a mail's header that
  // is larger than what is held too, before it is complete (the raw view).
  void HandLinesInOrder(bool on) { inOrder_ = on; }

  Charsets& CharsetsInUse() { return charsets_; }
  TextConverter& Converter() { return converter_; }
  const ShownMail& Structure() const { return shown_; }
  const MessageHeader& Header() const { return header_; }
  const ReadBytesFn& Bytes() const { return read_; }
  // The number of the attachment an open part is; 0 for none.
  uint32_t NumberOf(size_t part) const;

  void OnChars(const uint16_t* chars, size_t count) override;
  void OnBreak(uint32_t type) override;
  void OnField(const txhost::MailField& field) override;
  void OnObject(const txhost::ObjectInfo& object) override;

 private:
  struct Held {
    std::string Text;
    ShownMailLine Shown;
    ReadLine Line;
  };
  void EndPiece(bool cut);
  // What the parts a line begins and ends are: numbers for the attachments
  // begun, the attachments ended handed on.
  void Count();
  void Ended();
  // Whether an attachment holds attachments of its own: a message within
  // the mail does.
  static bool Holds(const MimePart& attachment);
  void Announced(const ShownMailLine& shown);
  // Hands an attachment on, and the files within it where it is a container.
  void Report(AttachmentInfo& attachment);
  AttachmentKind KindOf(const MimePart& part) const;
  void FlushPlain();
  void Release();
  void Finish();

  txhost::Document& doc_;
  MailListener* listener_ = nullptr;
  ReadBytesFn read_;
  bool convert_;
  uint64_t message_;
  bool bodies_;
  uint32_t counted_ = 0;  // attachments numbered
  // The open parts that are attachments (or stand within one), with their
  // numbers (0 within one), and whether an object already stood for it.
  struct Counted {
    size_t Part;
    uint32_t Number;
    bool Object;
  };
  std::vector<Counted> counting_;
  Charsets charsets_;
  TextConverter converter_;
  ShownMail shown_;
  MessageHeader header_;
  bool tagged_ = false;    // the filter tagged a field
  bool released_ = false;  // the header is out
  bool inOrder_ = false;
  bool finished_ = false;
  std::vector<Held> held_;
  size_t heldBytes_ = 0;
  // The piece in hand.
  const uint16_t* run_ = nullptr;  // its characters where the document holds them, or
  size_t runLength_ = 0;
  std::vector<uint16_t> chars_;     // a copy of them
  std::string bytes_;  // their bytes: a buffer that only grows
  TextRun plain_;      // lines of a text that is no mail, not yet handed on
  bool goesOn_ = false;      // the piece continues a line cut before it
  bool softContinued_ = false;  // the line in hand continues one the mail ended softly
  ShownMailLine lineShown_;  // the place of the line in hand
  ShownMailLine pieceShown_;  // and of its piece in hand, past the first
  bool hasObject_ = false;   // an object stands in the piece in hand
  txhost::ObjectInfo object_;
};

}  // namespace txview
