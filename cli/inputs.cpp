// The texts of the inputs: files, mailboxes, Maildir folders, standard
// input, pipes and FIFOs.
#include "cli/inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/command.h"
#include "mailtext/mailbox.h"

namespace txview {
namespace {

// The start of a file that tells whether it is an mbox.
constexpr size_t kHeadBytes = 64 * 1024;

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
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

// All of a stream into memory, up to the limit.
std::string ReadAll(int fd, const std::string& label) {
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const long n = ReadSome(fd, buffer, sizeof buffer);
    if (n < 0) throw Failure(label + ": " + ReadCause(errno, bytes.size()));
    if (n == 0) return bytes;
    if (bytes.size() + static_cast<size_t>(n) > kMaxMemoryText) {
      throw Failure(label + ": more than " + std::to_string(kMaxMemoryText >> 20) +
                    " MiB, the most txview reads of standard input, a pipe or a FIFO");
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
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
        return complete;  // the reader's caller names the fault
      case MboxReader::Status::kTooLarge: {
        std::string line = "txview: " + label + ": message " + std::to_string(message.Number) + ": larger than " +
                           std::to_string(kMaxMemoryText >> 20) + " MiB, left out\n";
        if (note) {
          note(std::move(line));
        } else {
          std::fflush(stdout);
          std::fputs(line.c_str(), stderr);
        }
        complete = false;
        break;
      }
      case MboxReader::Status::kMessage:
        each(Text::Memory(label, BaseName(label), std::move(message.Bytes), message.Number));
        break;
    }
  }
}

bool EachOfMemory(const std::string& label, const std::string& name, std::string bytes, const EachText& each,
                  const EachNote& note) {
  if (!LooksLikeMbox(bytes)) {
    each(Text::Memory(label, name, std::move(bytes)));
    return true;
  }
  size_t at = 0;
  return EachMessage(label, [&](char* buffer, size_t size) -> long {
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
  if (fd.Get() < 0) throw Failure(path + ": " + std::strerror(errno));
  std::string head(kHeadBytes, '\0');
  const long got = ReadSome(fd.Get(), head.data(), head.size());
  if (got < 0) throw Failure(path + ": " + ReadCause(errno, 0));
  head.resize(static_cast<size_t>(got));
  if (!LooksLikeMbox(head)) {
    each(Text::File(path));
    return true;
  }
  if (lseek(fd.Get(), 0, SEEK_SET) != 0) throw Failure(path + ": " + std::strerror(errno));
  uint64_t offset = 0;
  int error = 0;
  const bool complete = EachMessage(path, [&](char* buffer, size_t size) -> long {
    const long n = ReadSome(fd.Get(), buffer, size);
    if (n < 0) error = errno;
    if (n > 0) offset += static_cast<uint64_t>(n);
    return n;
  }, each, note);
  if (error != 0) throw Failure(path + ": " + ReadCause(error, offset));
  if (offset < static_cast<uint64_t>(st.st_size)) {
    throw Failure(path + ": cut short while it was read (" + std::to_string(st.st_size) + " bytes when opened, " +
                  std::to_string(offset) + " now)");
  }
  return complete;
}

}  // namespace

Fd::~Fd() {
  if (fd_ > STDERR_FILENO) close(fd_);
}

Text Text::File(std::string path, uint64_t message, std::string label) {
  Text t;
  t.label_ = label.empty() ? path : std::move(label);
  t.path_ = std::move(path);
  t.message_ = message;
  return t;
}

Text Text::Memory(std::string label, std::string name, std::string bytes, uint64_t message) {
  Text t;
  t.label_ = std::move(label);
  t.name_ = std::move(name);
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
  try {
    if (bytes_ == nullptr) {
      doc.Open(path_, fileType);
      return;
    }
    memoryIos_.push_back(std::make_unique<txhost::MemoryIo>(bytes_));
    doc.Open(memoryIos_.back()->Io(), name_, fileType);
  } catch (const txhost::HostError& e) {
    throw Failure(e.what());
  }
}

ReadBytesFn Text::Bytes() const {
  if (bytes_ != nullptr) {
    std::shared_ptr<const std::string> bytes = bytes_;
    return [bytes](uint64_t offset, char* buffer, size_t size) -> size_t {
      if (offset >= bytes->size()) return 0;
      const size_t n = static_cast<size_t>(std::min<uint64_t>(size, bytes->size() - offset));
      std::memcpy(buffer, bytes->data() + offset, n);
      return n;
    };
  }
  // A descriptor of its own, read with pread (no mapping to set up for
  // bytes read once); a read error fails as the document's reading fails.
  if (!reader_) {
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw txhost::IoFault(path_ + ": " + std::strerror(errno));
    reader_ = std::make_shared<Fd>(fd);
  }
  std::shared_ptr<Fd> file = reader_;
  std::string path = path_;
  return [file, path](uint64_t offset, char* buffer, size_t size) -> size_t {
    size_t done = 0;
    while (done < size) {
      const ssize_t n = pread(file->Get(), buffer + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw txhost::IoFault(path + ": " + ReadCause(errno, offset + done));
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return done;
  };
}

bool ForEachText(const std::vector<std::string>& inputs, const EachText& each, const EachNote& note) {
  bool complete = true;
  for (const std::string& input : inputs) {
    if (input == "-") {
      complete = EachOfMemory("-", "stdin", ReadAll(STDIN_FILENO, "standard input"), each, note) && complete;
      continue;
    }
    struct stat st = {};
    if (stat(input.c_str(), &st) != 0) throw Failure(input + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) {
      if (!LooksLikeMaildir(input)) throw Failure(input + ": " + std::strerror(EISDIR));
      std::vector<std::string> messages;
      try {
        messages = MaildirMessages(input);
      } catch (const MailboxError& e) {
        throw Failure(e.what());
      }
      uint64_t number = 0;
      for (const std::string& path : messages) {
        each(Text::File(path, ++number, input));
      }
    } else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
      Fd fd(open(input.c_str(), O_RDONLY | O_CLOEXEC));
      if (fd.Get() < 0) throw Failure(input + ": " + std::strerror(errno));
      complete = EachOfMemory(input, BaseName(input), ReadAll(fd.Get(), input), each, note) && complete;
    } else if (S_ISREG(st.st_mode)) {
      complete = EachOfFile(input, st, each, note) && complete;
    } else {
      throw Failure(input + ": not a regular file");
    }
  }
  return complete;
}

}  // namespace txview
