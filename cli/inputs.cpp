// The texts of the inputs: files, mailboxes, Maildir folders, standard
// input, pipes and FIFOs.
#include "cli/inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/command.h"
#include "cli/output.h"
#include "mailtext/mailbox.h"

namespace txview {
namespace {

// The start of a file that tells whether it is an mbox.
constexpr size_t kHeadBytes = 64 * 1024;

// Only the last slash counts, so "a/b.eml" gives "b.eml" and a path that ends in a slash gives an
// empty name.
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ReadCause(int err, uint64_t at) {
  return std::string(std::strerror(err)) + " (reading at byte " + std::to_string(at) + ")";
}

// Reads up to size bytes; -1 with errno on an error.
long ReadSome(int fd, char* buffer, size_t size) {
  for (;;) {
    const ssize_t n = read(fd, buffer, size);
    // A signal that interrupts the call is no error, so the read is made again. A short count or 0
    // goes back as it is; a caller that needs more must loop.
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

// All of a stream into memory, up to the limit.
std::string ReadAll(int fd, const std::string& label) {
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const long n = ReadSome(fd, buffer, sizeof buffer);
    if (n < 0) throw InputFailure(label + ": " + ReadCause(errno, bytes.size()));
    if (n == 0) return bytes;
    // Tested before the append, so the string never grows past the limit. An input of exactly the
    // limit passes, since the read after it returns 0.
    if (bytes.size() + static_cast<size_t>(n) > kMaxMemoryText) {
      throw InputFailure(label + ": more than " + std::to_string(kMaxMemoryText >> 20) +
                    " MiB, the most txview reads of standard input, a pipe or a FIFO");
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

// A line about the inputs in its place among the texts, or on standard error
// at once.
void NoteLine(const EachNote& note, std::string line) {
  if (note) {
    note(std::move(line));
    return;
  }
  ErrorLine(line);
}

// The messages of an mbox, each a text in memory.
bool EachMessage(const std::string& label, const ReadFn& read, const EachText& each, const EachNote& note) {
  MboxReader reader(read, kMaxMemoryText);
  MboxMessage message;
  bool complete = true;
  for (;;) {
    switch (reader.Next(&message)) {
      case MboxReader::Status::kEnd:
        return complete;
      case MboxReader::Status::kReadError:
        // EachOfFile finds out by the error it saved in its callback; the callback of EachOfMemory
        // never returns a negative count.
        return complete;  // the reader's caller names the fault
      case MboxReader::Status::kTooLarge: {
        NoteLine(note, "txview: " + label + ": message " + std::to_string(message.Number) + ": larger than " +
                           std::to_string(kMaxMemoryText >> 20) + " MiB, left out\n");
        // The loop goes on, so later messages are still handed out although the answer is now
        // false.
        complete = false;
        break;
      }
      case MboxReader::Status::kMessage:
        each(Text::Memory(label, BaseName(label), std::move(message.Bytes), message.Number));
        break;
    }
  }
}

// Bytes that are no mailbox move into a single text without a copy. A mailbox is split by
// EachMessage, whose callback refers to the local bytes and at; that holds because EachMessage
// returns before they go.
bool EachOfMemory(const std::string& label, const std::string& name, std::string bytes, const EachText& each,
                  const EachNote& note) {
  if (!LooksLikeMbox(bytes)) {
    each(Text::Memory(label, name, std::move(bytes)));
    return true;
  }
  size_t at = 0;
  return EachMessage(label, [&](char* buffer, size_t size) -> long {
    // With 100 bytes held and a buffer of 64, the calls give 64, then 36, then 0, which is the end
    // of the input.
    const size_t n = std::min(size, bytes.size() - at);
    std::memcpy(buffer, bytes.data() + at, n);
    at += n;
    return static_cast<long>(n);
  }, each, note);
}

// A regular file: an mbox, read message by message, or a text read where
// it stands.
bool EachOfFile(const std::string& path, const struct stat& st, const EachText& each, const EachNote& note) {
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) throw InputFailure(path + ": " + std::strerror(errno));
  std::string head(kHeadBytes, '\0');
  const long got = ReadSome(fd.Get(), head.data(), head.size());
  if (got < 0) throw InputFailure(path + ": " + ReadCause(errno, 0));
  // Cut to what was read, so that the zero bytes the buffer was filled with do not count as part
  // of a short file.
  head.resize(static_cast<size_t>(got));
  if (!LooksLikeMbox(head)) {
    // Only the path is kept; the descriptor here closes on return and the text opens the file anew
    // when it is read.
    each(Text::File(path));
    return true;
  }
  // Reading the head moved the file offset. Without going back, the mailbox would be read from
  // after the head and its first messages lost.
  if (lseek(fd.Get(), 0, SEEK_SET) != 0) throw InputFailure(path + ": " + std::strerror(errno));
  uint64_t offset = 0;
  int error = 0;
  const bool complete = EachMessage(path, [&](char* buffer, size_t size) -> long {
    const long n = ReadSome(fd.Get(), buffer, size);
    // Saved at once, because later calls may overwrite errno before EachMessage returns. Messages
    // handed out before the error stay handed out.
    if (n < 0) error = errno;
    if (n > 0) offset += static_cast<uint64_t>(n);
    return n;
  }, each, note);
  if (error != 0) throw InputFailure(path + ": " + ReadCause(error, offset));
  // The size is from the stat made before the file was opened. With 1000 bytes then and 600 read,
  // the input fails; a file that has grown meanwhile passes.
  if (offset < static_cast<uint64_t>(st.st_size)) {
    throw InputFailure(path + ": cut short while it was read (" + std::to_string(st.st_size) + " bytes when opened, " +
                  std::to_string(offset) + " now)");
  }
  return complete;
}

}  // namespace

Fd::~Fd() {
  // Spares descriptors 0 to 2, and also the -1 that a failed open leaves here.
  if (fd_ > STDERR_FILENO) close(fd_);
}

Text Text::File(std::string path, uint64_t message, std::string label) {
  Text t;
  // The label must be taken before the path is moved from, as it may be a copy of it.
  t.label_ = label.empty() ? path : std::move(label);
  t.path_ = std::move(path);
  t.message_ = message;
  return t;
}

Text Text::MaildirMessage(std::string path, uint64_t message, std::string folder) {
  Text t = File(std::move(path), message, std::move(folder));
  t.maildir_ = true;
  return t;
}

void Text::FindMoved() const {
  // Only a missing file starts a search. Another error, such as a denied permission, is left for
  // the open that follows to report.
  if (!maildir_ || access(path_.c_str(), F_OK) == 0 || errno != ENOENT) return;
  std::string now = MaildirMessageNow(path_);
  if (now.empty()) {
    throw VanishedMessage(label_ + ": message " + std::to_string(message_) + " (" + BaseName(path_) +
                          "): gone from the folder while it was read, left out");
  }
  path_ = std::move(now);
}

Text Text::Memory(std::string label, std::string name, std::string bytes, uint64_t message) {
  Text t;
  t.label_ = std::move(label);
  t.name_ = std::move(name);
  // Shared and constant, so the documents and the functions from Bytes can all read one buffer
  // without copying it.
  t.bytes_ = std::make_shared<const std::string>(std::move(bytes));
  t.message_ = message;
  return t;
}

uint64_t Text::Size() const {
  if (bytes_ != nullptr) return bytes_->size();
  struct stat st = {};
  return stat(path_.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

void Text::Open(txhost::Document& doc, uint32_t fileType) const {
  FindMoved();
  try {
    if (bytes_ == nullptr) {
      doc.Open(path_, fileType);
      return;
    }
    // Each call adds an I/O object that stays until the text is destroyed, so the text must
    // outlive the documents opened over it.
    memoryIos_.push_back(std::make_unique<txhost::MemoryIo>(bytes_));
    doc.Open(memoryIos_.back()->Io(), name_, fileType);
  } catch (const txhost::HostError& e) {
    // Turned into an InputFailure so that ReadOrNote can apply --keep-going to it.
    throw InputFailure(e.what());
  }
}

// The function returned shares ownership of the buffer or the descriptor, so it stays usable after
// the text is gone.
ReadBytesFn Text::Bytes() const {
  if (bytes_ != nullptr) {
    std::shared_ptr<const std::string> bytes = bytes_;
    return [bytes](uint64_t offset, char* buffer, size_t size) -> size_t {
      // This test must come first: past the end, the unsigned subtraction below would wrap. Of 10
      // bytes, a request for 4 at offset 8 gets 2, and one at offset 10 gets 0.
      if (offset >= bytes->size()) return 0;
      const size_t n = static_cast<size_t>(std::min<uint64_t>(size, bytes->size() - offset));
      std::memcpy(buffer, bytes->data() + offset, n);
      return n;
    };
  }
  // A descriptor of its own, read with pread (no mapping to set up for
  // bytes read once); a read error fails as the document's reading fails.
  if (!reader_) {
    // Done only for the first call; later ones share the descriptor, which stays good even if the
    // file is renamed after it was opened.
    FindMoved();
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw txhost::IoFault(path_ + ": " + std::strerror(errno));
    reader_ = std::make_shared<Fd>(fd);
  }
  std::shared_ptr<Fd> file = reader_;
  std::string path = path_;
  return [file, path](uint64_t offset, char* buffer, size_t size) -> size_t {
    size_t done = 0;
    while (done < size) {
      // The position is given with each call, so readers sharing the descriptor do not disturb
      // each other. If 50 bytes are wanted at 100 and 20 arrive, the next call asks for 30 at 120;
      // a count below size therefore means the end of the file.
      const ssize_t n = pread(file->Get(), buffer + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw txhost::IoFault(path + ": " + ReadCause(errno, offset + done));
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return done;
  };
}

namespace {

// The texts of one input; "-" is standard input where the command line
// names it, a file of that name in a list.
bool EachOfInput(const std::string& input, bool listed, const EachText& each, const EachNote& note) {
  if (input == "-" && !listed) return EachOfMemory("-", "stdin", ReadAll(STDIN_FILENO, "standard input"), each, note);
  struct stat st = {};
  // Follows symbolic links, so a link is treated as what it points to.
  if (stat(input.c_str(), &st) != 0) throw InputFailure(input + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) {
    if (!LooksLikeMaildir(input)) throw InputFailure(input + ": " + std::strerror(EISDIR));
    std::vector<std::string> messages;
    try {
      messages = MaildirMessages(input);
    } catch (const MailboxError& e) {
      throw InputFailure(e.what());
    }
    uint64_t number = 0;
    for (const std::string& path : messages) {
      // Counted up before use, so numbers start at 1; 0 marks a text that is not from a mailbox.
      each(Text::MaildirMessage(path, ++number, input));
    }
    return true;
  }
  // Such an input has no offsets to return to and can be read only once, hence the copy in memory.
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    Fd fd(open(input.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) throw InputFailure(input + ": " + std::strerror(errno));
    return EachOfMemory(input, BaseName(input), ReadAll(fd.Get(), input), each, note);
  }
  if (S_ISREG(st.st_mode)) return EachOfFile(input, st, each, note);
  throw InputFailure(input + ": not a regular file");
}

// The paths of a list of inputs, read as they are wanted: one a line (its
// line end, LF or CR LF, not part of it), or each ended by a NUL byte.
// Empty entries are passed over.
class PathList {
 public:
  PathList(const std::string& from, bool nul) : label_(from == "-" ? "standard input" : from), end_(nul ? '\0' : '\n') {
    fd_ = from == "-" ? STDIN_FILENO : open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw Failure(label_ + ": " + std::strerror(errno));
  }
  ~PathList() {
    if (fd_ > STDERR_FILENO) close(fd_);
  }
  PathList(const PathList&) = delete;
  PathList& operator=(const PathList&) = delete;

  bool Next(std::string* path) {
    for (;;) {
      const size_t stop = buf_.find(end_, at_);
      // For "a\n\nb" this yields "a", passes over the empty entry, and yields "b" once the end of
      // the list is reached, though no line end follows it. The call after that returns false.
      if (stop != std::string::npos || done_) {
        const size_t to = stop == std::string::npos ? buf_.size() : stop;
        if (to == at_ && stop == std::string::npos) return false;
        path->assign(buf_, at_, to - at_);
        at_ = stop == std::string::npos ? to : to + 1;
        // Only for lists of lines; in a NUL-ended list a trailing CR belongs to the name.
        if (end_ == '\n' && !path->empty() && path->back() == '\r') path->pop_back();
        if (!path->empty()) return true;
        continue;
      }
      // Entries already given are dropped and an unfinished one is kept, so a path split between
      // two reads is joined again.
      buf_.erase(0, at_);
      at_ = 0;
      char chunk[64 * 1024];
      const long n = ReadSome(fd_, chunk, sizeof chunk);
      if (n < 0) throw Failure(label_ + ": " + ReadCause(errno, read_));
      if (n == 0) done_ = true;
      read_ += static_cast<uint64_t>(n > 0 ? n : 0);
      buf_.append(chunk, static_cast<size_t>(n > 0 ? n : 0));
    }
  }

 private:
  std::string label_;
  char end_;
  int fd_ = -1;
  std::string buf_;
  size_t at_ = 0;
  uint64_t read_ = 0;
  bool done_ = false;
};

}  // namespace

bool SeveralInputs(const Options& options) { return options.Files.size() > 1 || !options.FilesFrom.empty(); }

bool ForEachText(const Options& options, const EachText& each, const EachNote& note) {
  bool complete = true;
  auto one = [&](const std::string& input, bool listed) {
    try {
      // The call stands left of the && so that it runs even after an earlier input has made
      // complete false.
      complete = EachOfInput(input, listed, each, note) && complete;
    } catch (const InputFailure& e) {
      if (!options.KeepGoing) throw;
      NoteLine(note, std::string("txview: ") + e.what() + "\n");
      complete = false;
    }
  };
  for (const std::string& input : options.Files) one(input, false);
  if (options.FilesFrom.empty()) return complete;
  // Outside the lambda's try, so a list that cannot be read ends the run even with --keep-going.
  PathList list(options.FilesFrom, options.FilesNul);
  std::string path;
  while (list.Next(&path)) one(path, true);
  return complete;
}

}  // namespace txview
