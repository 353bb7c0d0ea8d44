// Mailboxes as messages one at a time: an mbox file split at its "From "
// lines as it is read (never held whole), each message's bytes with the
// quoting of "From " lines undone; and the messages of a Maildir folder.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace txview {

// Reads up to size bytes into buffer: answers how many, 0 at the end, -1
// (with errno set) on an error.
using ReadFn = std::function<long(char* buffer, size_t size)>;

// The largest message of a mailbox that is read: each message is held in
// memory while it is read, and an attachment stream reaches about 256 MiB.
constexpr uint64_t kMaxMessageBytes = 256ull << 20;

// A mailbox that cannot be read: "path: cause".
class MailboxError : public std::runtime_error {
 public:
  explicit MailboxError(const std::string& message) : std::runtime_error(message) {}
};

// Whether a text begins as an mbox file does: its first line begins with
// "From " and a sender, and the line after it is a header field. A text
// that merely begins with the word "From" is not taken for one.
bool LooksLikeMbox(std::string_view head);

struct MboxMessage {
  uint64_t Number = 0;   // 1, 2, ... in the mailbox
  uint64_t Offset = 0;   // of its "From " line in the mailbox
  std::string FromLine;  // its "From " line, without the line end; empty for text before the first one
  // The message: the lines after the "From " line up to the empty line
  // before the next one (which is not part of it), line ends as they are,
  // and ">From " lines unquoted as an mbox writer quotes them (">From "
  // becomes "From ", ">>From " becomes ">From ").
  std::string Bytes;
};

// An mbox file read message by message. A message begins at a line that
// begins with "From " and stands at the start of the file or after an empty
// line; a "From " line anywhere else is part of the message (writers quote
// those of the body, but not all of them do).
class MboxReader {
 public:
  enum class Status : uint8_t {
    kMessage,    // a message is in hand
    kEnd,        // no more messages
    kTooLarge,   // the message numbered in hand is larger than the limit: its bytes are left out
    kReadError,  // reading failed (errno as the read left it); nothing more follows
  };

  explicit MboxReader(ReadFn read, uint64_t maxMessage = kMaxMessageBytes);

  // The next message into message. After kTooLarge the next call goes on
  // with the message after it.
  Status Next(MboxMessage* message);
  int Error() const { return error_; }

 private:
  // The next line, line end included, into line_ (which stays valid until
  // the next call); false at the end of the input (or on an error). A line
  // past the limit keeps only its start.
  bool ReadLine();
  bool Fill();

  ReadFn read_;
  uint64_t max_;
  std::string buffer_;
  size_t at_ = 0;         // next unread byte in buffer_
  size_t end_ = 0;        // bytes in buffer_
  bool eof_ = false;
  int error_ = 0;
  uint64_t offset_ = 0;   // of the next unread byte in the mailbox
  std::string_view line_;  // in buffer_ where the line lies whole, else in spill_
  std::string spill_;
  uint64_t lineOffset_ = 0;
  bool lineCut_ = false;  // line_ holds only the start of a longer line
  bool started_ = false;
  bool haveFrom_ = false;  // line_ holds the "From " line of the next message
  uint64_t number_ = 0;
  uint64_t lastBytes_ = 0;  // of the last message
};

// Whether a folder is a Maildir: it has the folders cur and new.
bool LooksLikeMaildir(const std::string& folder);

// The messages of a Maildir folder: the files of new and cur (not those
// whose names begin with "."; only plain files), in the order of their
// names, new before cur where a name stands in both. Throws MailboxError
// "folder/new: cause" when a folder cannot be read.
std::vector<std::string> MaildirMessages(const std::string& folder);

// Where a message of a Maildir folder (a path MaildirMessages gave) stands
// now that it is not where it was: a mail client moves a message from new
// to cur, and renames it there as its flags change, keeping its unique name
// (the name up to ":2,"). The path of the file of cur or new with that
// unique name; empty when the message is gone.
std::string MaildirMessageNow(const std::string& path);

}  // namespace txview
