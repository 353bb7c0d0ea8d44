// The mbox reader: lines through a buffer of its own, one message held at a
// time; and the listing of a Maildir folder.
#include "mailtext/mailbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace txview {
namespace {

constexpr size_t kBufferBytes = 64 * 1024;
constexpr size_t kReserveBytes = 64 * 1024;  // the most a message is given before it has grown
constexpr std::string_view kFrom = "From ";

bool IsEmptyLine(std::string_view line) { return line == "\n" || line == "\r\n"; }

bool BeginsWithFrom(std::string_view line) { return line.substr(0, kFrom.size()) == kFrom; }

// ">From ", ">>From ", ...: the quoting an mbox writer puts before a line of
// the message that would begin with "From ".
bool QuotedFrom(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && line[i] == '>') ++i;
  return i > 0 && BeginsWithFrom(line.substr(i));
}

std::string_view WithoutLineEnd(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// A header field line: a name of printable characters, then a colon.
bool HeaderFieldLine(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && line[i] > 0x20 && line[i] < 0x7F && line[i] != ':') ++i;
  return i > 0 && i < line.size() && line[i] == ':';
}

}  // namespace

bool LooksLikeMbox(std::string_view head) {
  const size_t firstEnd = head.find('\n');
  if (firstEnd == std::string_view::npos || !BeginsWithFrom(head)) return false;
  const std::string_view first = WithoutLineEnd(head.substr(0, firstEnd + 1));
  if (first.size() <= kFrom.size() || first[kFrom.size()] == ' ' || first[kFrom.size()] == '\t') return false;
  return HeaderFieldLine(head.substr(firstEnd + 1));
}

MboxReader::MboxReader(ReadFn read, uint64_t maxMessage)
    : read_(std::move(read)), max_(maxMessage), buffer_(kBufferBytes, '\0') {}

bool MboxReader::Fill() {
  if (eof_ || error_ != 0) return false;
  for (;;) {
    const long n = read_(buffer_.data(), buffer_.size());
    if (n > 0) {
      at_ = 0;
      end_ = static_cast<size_t>(n);
      return true;
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    if (errno == EINTR) continue;
    error_ = errno != 0 ? errno : EIO;
    return false;
  }
}

bool MboxReader::ReadLine() {
  lineCut_ = false;
  lineOffset_ = offset_;
  if (at_ == end_ && !Fill()) return false;
  // A line that lies whole in the buffer is taken where it lies.
  const char* start = buffer_.data() + at_;
  if (const void* nl = std::memchr(start, '\n', end_ - at_)) {
    const size_t n = static_cast<size_t>(static_cast<const char*>(nl) - start) + 1;
    line_ = std::string_view(start, n);
    at_ += n;
    offset_ += n;
    return true;
  }
  // One that goes on past it is gathered in spill_, and a line longer than
  // any message only so far: the message it is in is too large anyway.
  const uint64_t keep = max_ + kFrom.size() + 2;
  spill_.clear();
  for (;;) {
    if (at_ == end_ && !Fill()) {
      line_ = spill_;
      return !spill_.empty() && error_ == 0;
    }
    start = buffer_.data() + at_;
    const size_t avail = end_ - at_;
    const void* nl = std::memchr(start, '\n', avail);
    const size_t n = nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - start) + 1 : avail;
    if (spill_.size() + n <= keep) {
      spill_.append(start, n);
    } else {
      spill_.append(start, static_cast<size_t>(keep - std::min<uint64_t>(keep, spill_.size())));
      lineCut_ = true;
    }
    at_ += n;
    offset_ += n;
    if (nl != nullptr) {
      line_ = spill_;
      return true;
    }
  }
}

MboxReader::Status MboxReader::Next(MboxMessage* message) {
  bool firstIsText = false;
  if (!started_) {
    started_ = true;
    if (!ReadLine()) return error_ != 0 ? Status::kReadError : Status::kEnd;
    haveFrom_ = BeginsWithFrom(line_);
    firstIsText = !haveFrom_;
  } else if (!haveFrom_) {
    return error_ != 0 ? Status::kReadError : Status::kEnd;
  }
  message->Number = ++number_;
  message->Offset = lineOffset_;
  message->FromLine = firstIsText ? std::string() : std::string(WithoutLineEnd(line_));
  message->Bytes.clear();
  // Room for a message the size of the last one, so that most messages are
  // gathered without growing their bytes again and again.
  message->Bytes.reserve(static_cast<size_t>(std::min<uint64_t>(lastBytes_, std::min<uint64_t>(max_, kReserveBytes))));
  haveFrom_ = false;

  bool tooLarge = false;
  std::string blank;          // an empty line held back: before a "From " line it is no part of the message
  bool afterEmpty = false;    // the line before was empty
  auto append = [&](std::string_view bytes, bool cut) {
    if (tooLarge) return;
    if (message->Bytes.size() + bytes.size() > max_ || cut) {
      tooLarge = true;
      std::string().swap(message->Bytes);
      return;
    }
    message->Bytes.append(bytes);
  };
  for (bool have = firstIsText || ReadLine(); have; have = ReadLine()) {
    if (afterEmpty && BeginsWithFrom(line_)) {
      haveFrom_ = true;
      break;
    }
    append(blank, false);
    blank.clear();
    afterEmpty = IsEmptyLine(line_);
    if (afterEmpty) {
      blank = line_;
    } else if (QuotedFrom(line_)) {
      append(std::string_view(line_).substr(1), lineCut_);
    } else {
      append(line_, lineCut_);
    }
  }
  if (error_ != 0) return Status::kReadError;
  lastBytes_ = message->Bytes.size();
  return tooLarge ? Status::kTooLarge : Status::kMessage;
}

bool LooksLikeMaildir(const std::string& folder) {
  struct stat st;
  return stat((folder + "/cur").c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         stat((folder + "/new").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> MaildirMessages(const std::string& folder) {
  struct Entry {
    std::string Name;
    int Order;  // new 0, cur 1
  };
  std::vector<Entry> entries;
  int order = 0;
  for (const char* sub : {"new", "cur"}) {
    const std::string path = folder + "/" + sub;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) throw MailboxError(path + ": " + std::strerror(errno));
    const int fd = dirfd(dir);
    errno = 0;
    while (const dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      struct stat st;
      // Links are not followed: a message is a plain file of the folder.
      if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        entries.push_back({e->d_name, order});
      }
      errno = 0;
    }
    const int error = errno;
    closedir(dir);
    if (error != 0) throw MailboxError(path + ": " + std::strerror(error));
    ++order;
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.Name != b.Name ? a.Name < b.Name : a.Order < b.Order; });
  std::vector<std::string> paths;
  paths.reserve(entries.size());
  for (const Entry& e : entries) paths.push_back(folder + "/" + (e.Order == 0 ? "new/" : "cur/") + e.Name);
  return paths;
}

std::string MaildirMessageNow(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash < 4) return {};
  const std::string sub = path.substr(slash - 3, 3);
  if ((sub != "new" && sub != "cur") || path[slash - 4] != '/') return {};
  const std::string folder = path.substr(0, slash - 4);
  std::string unique = path.substr(slash + 1);
  unique = unique.substr(0, unique.find(":2,"));
  for (const char* where : {"cur", "new"}) {
    const std::string dirPath = folder + "/" + where;
    DIR* dir = opendir(dirPath.c_str());
    if (dir == nullptr) continue;
    std::string found;
    while (const dirent* e = readdir(dir)) {
      const std::string_view name = e->d_name;
      if (name == unique || (name.size() > unique.size() + 3 && name.compare(0, unique.size(), unique) == 0 &&
                             name.compare(unique.size(), 3, ":2,") == 0)) {
        found = dirPath + "/" + e->d_name;
        break;
      }
    }
    closedir(dir);
    struct stat st;
    if (!found.empty() && lstat(found.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return found;
  }
  return {};
}

}  // namespace txview
