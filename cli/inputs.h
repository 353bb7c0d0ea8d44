// The texts a command reads, one after the other: a file as it stands; each
// message of an mbox file or of a Maildir folder; standard input ("-") and
// a pipe or FIFO, read into memory first. Each text is a unit of its own,
// read through the filter by itself, so the work for one can be done apart
// from the work for another.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/batch.h"
#include "cli/command.h"
#include "host/document.h"
#include "host/host_error.h"
#include "host/memory_io.h"
#include "reader/shown_mail.h"

namespace txview {

// A text of fewer bytes is read too fast to gain from a thread that reads
// it ahead.
constexpr uint64_t kReadAheadFrom = 256 * 1024;

// The most bytes read from standard input, a pipe or a FIFO (held in memory
// while they are read), and the most of one message of a mailbox.
constexpr uint64_t kMaxMemoryText = 256ull << 20;

// A file descriptor, closed with the object (standard input is left open).
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

class Text {
 public:
  // A file read where it stands; label: the input it is of (the path when
  // empty).
  static Text File(std::string path, uint64_t message = 0, std::string label = {});
  // Message number message of the Maildir folder, at path when the folder
  // was listed: opened where it stands when it is opened.
  static Text MaildirMessage(std::string path, uint64_t message, std::string folder);
  // Bytes in memory; name is what the filter gets as the text's name.
  static Text Memory(std::string label, std::string name, std::string bytes, uint64_t message = 0);

  // The input as the command line named it ("-" for standard input).
  const std::string& Label() const { return label_; }
  // Its number in a mailbox (1, 2, ...); 0 for a text of its own.
  uint64_t Message() const { return message_; }
  bool InMemory() const { return bytes_ != nullptr; }
  // Its size in bytes (a file's as it stands now; 0 when it cannot be
  // looked at: opening it says why).
  uint64_t Size() const;

  // Opens doc over the text (any number of documents, each at its own
  // place). Throws Failure "label: cause".
  void Open(txhost::Document& doc, uint32_t fileType) const;
  // Reads the text's bytes from an offset, apart from the documents; an
  // IoFault when the file cannot be read as it stands.
  ReadBytesFn Bytes() const;

 private:
  Text() = default;
  // A Maildir message no longer where it was: path_ where it is now, or a
  // VanishedMessage.
  void FindMoved() const;
  std::string label_;
  mutable std::string path_;  // a file's; a Maildir message's where it was found last
  bool maildir_ = false;      // a message of a Maildir folder, which a mail client may move
  std::string name_;  // what the filter gets, for bytes in memory
  std::shared_ptr<const std::string> bytes_;
  uint64_t message_ = 0;
  // The I/O objects the documents read through, which outlive them.
  mutable std::deque<std::unique_ptr<txhost::MemoryIo>> memoryIos_;
  mutable std::shared_ptr<Fd> reader_;  // the file's bytes read apart
};

// What the texts of an input are: called for each text in order, which it
// may keep (work on it may go on after the call). A mailbox
// message larger than kMaxMemoryText is left out: false then, after its
// cause is noted.
using EachText = std::function<void(Text&& text)>;

// A line for standard error about the inputs (a message left out), in its
// place among the texts; without one, it goes to standard error at once.
using EachNote = std::function<void(std::string line)>;

// The texts of every input of a command line, in order: the files it names,
// then those of its --files-from list. Throws InputFailure for an input that
// cannot be read (with --keep-going: notes it and goes on with the next);
// Failure for a list that cannot be read. Answers false when a message had to
// be left out or an input was passed over.
bool ForEachText(const Options& options, const EachText& each, const EachNote& note = {});

// Runs read, the reading of one text. A text that cannot be read (an
// InputFailure, a txhost::IoFault) ends the run, or with --keep-going is one
// line in out and the run goes on: false then. A Maildir message that
// vanished while the run read the folder is such a line always.
template <class Read>
bool ReadOrNote(const Options& options, UnitOutput& out, Read read) {
  try {
    read();
    return true;
  } catch (const VanishedMessage& e) {
    out.Err(std::string("txview: ") + e.what() + "\n");
  } catch (const InputFailure& e) {
    if (!options.KeepGoing) throw;
    out.Err(std::string("txview: ") + e.what() + "\n");
  } catch (const txhost::IoFault& e) {
    if (!options.KeepGoing) throw;
    out.Err(std::string("txview: ") + e.what() + "\n");
  }
  return false;
}

// Whether a command reads more than one input (or a list of them), so that
// its output names each.
bool SeveralInputs(const Options& options);

}  // namespace txview
