// Safe names and the write-then-rename of extracted files, all relative to
// a descriptor of the output folder so that no path is looked up twice.
#include "cli/output_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "cli/txview.h"

namespace txview {
namespace {

constexpr size_t kMaxName = 240;  // room for a numbered suffix within NAME_MAX
constexpr unsigned kMaxNumbered = 9999;

std::string Cause(const std::string& path, int err) { return path + ": " + std::strerror(err); }

// The temporary file being written, for a signal that ends the program:
// it is removed before the program dies, so no part of a file stays behind.
int gTempFolder = -1;
char gTempName[64] = {};
volatile std::sig_atomic_t gTempSet = 0;  // gTempName is complete and names a file

extern "C" void RemoveTempAndDie(int sig) {
  if (gTempSet != 0) unlinkat(gTempFolder, gTempName, 0);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void WatchSignals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action = {};
  action.sa_handler = RemoveTempAndDie;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &action, nullptr);
}

void Remember(int folder, const char* name) {
  gTempSet = 0;
  if (name == nullptr) return;
  gTempFolder = folder;
  std::snprintf(gTempName, sizeof gTempName, "%s", name);
  gTempSet = 1;
}

// Cuts a UTF-8 name to at most max bytes without splitting a character,
// keeping a short extension.
std::string Shorten(const std::string& name, size_t max) {
  if (name.size() <= max) return name;
  const size_t dot = name.find_last_of('.');
  std::string ext = dot != std::string::npos && dot > 0 && name.size() - dot <= 16 ? name.substr(dot) : "";
  size_t keep = max - ext.size();
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return name.substr(0, keep) + ext;
}

// Makes the folder and any missing folders above it.
void MakeFolders(const std::string& path) {
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string part = path.substr(0, end);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) throw Failure(Cause(part, errno));
    if (end == std::string::npos) return;
  }
}

}  // namespace

std::string SafeFileName(const std::string& name, const std::string& fallback) {
  const size_t sep = name.find_last_of("/\\:");
  std::string base = sep == std::string::npos ? name : name.substr(sep + 1);
  std::string out;
  for (size_t i = 0; i < base.size(); ++i) {
    const auto c = static_cast<unsigned char>(base[i]);
    // C1 controls arrive in UTF-8 as C2 80 .. C2 9F.
    if (c == 0xC2 && i + 1 < base.size() && static_cast<unsigned char>(base[i + 1]) < 0xA0 &&
        static_cast<unsigned char>(base[i + 1]) >= 0x80) {
      out += '_';
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      out += '_';
    } else {
      out += static_cast<char>(c);
    }
  }
  if (out.empty() || out == "." || out == "..") return fallback;
  if (out[0] == '.' || out[0] == '-') out[0] = '_';
  return Shorten(out, kMaxName);
}

std::string NumberedName(const std::string& name, unsigned k) {
  const size_t dot = name.find_last_of('.');
  const std::string suffix = "-" + std::to_string(k);
  if (dot == std::string::npos || dot == 0) return name + suffix;
  return name.substr(0, dot) + suffix + name.substr(dot);
}

OutputDir::OutputDir(const std::string& path, bool sync) : path_(path), sync_(sync) {
  fd_ = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0 && errno == ENOENT) {
    MakeFolders(path);
    fd_ = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd_ < 0) throw Failure(Cause(path, errno));
  Create();  // a folder that takes no file fails here, before anything is read
}

OutputDir::~OutputDir() {
  if (fd_ >= 0) close(fd_);
}

std::string OutputDir::Show(const std::string& name) const {
  if (path_ == ".") return name;
  return path_.back() == '/' ? path_ + name : path_ + "/" + name;
}

OutputDir::File OutputDir::Create() const {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char temp[64];
    std::snprintf(temp, sizeof temp, ".txview-%d-%08x.part", static_cast<int>(getpid()), random());
    WatchSignals();
    const int fd = openat(fd_, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      Remember(fd_, temp);
      return File(this, fd, temp);
    }
    if (errno != EEXIST) throw Failure(Cause(path_, errno));
  }
  throw Failure(path_ + ": no temporary name is free");
}

OutputDir::File::File(File&& other) noexcept
    : dir_(other.dir_), fd_(other.fd_), temp_(std::move(other.temp_)), written_(other.written_), flushed_(other.flushed_) {
  other.fd_ = -1;
  other.temp_.clear();
}

OutputDir::File::~File() {
  if (fd_ >= 0) close(fd_);
  if (!temp_.empty()) {
    unlinkat(dir_->fd_, temp_.c_str(), 0);
    Remember(-1, nullptr);
  }
}

void OutputDir::File::Write(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Failure(Cause(dir_->path_, n < 0 ? errno : EIO));
    p += n;
    size -= static_cast<size_t>(n);
    written_ += static_cast<uint64_t>(n);
  }
  // A commit that waits until the file is on the disk waits little: the disk
  // starts on what is written as it comes.
  constexpr uint64_t kFlushStep = 8u << 20;
  if (dir_->sync_ && written_ - flushed_ >= kFlushStep) {
    sync_file_range(fd_, static_cast<off_t>(flushed_), static_cast<off_t>(written_ - flushed_), SYNC_FILE_RANGE_WRITE);
    flushed_ = written_;
  }
}

std::string OutputDir::File::Commit(const std::string& name, bool force, IfTaken taken) {
  const int dirFd = dir_->fd_;
  if ((dir_->sync_ && fsync(fd_) != 0) || close(fd_) != 0) {
    fd_ = -1;
    throw Failure(Cause(dir_->path_, errno));
  }
  fd_ = -1;
  if (force) {
    // rename replaces a link itself, never what it points to.
    if (renameat(dirFd, temp_.c_str(), dirFd, name.c_str()) != 0) throw Failure(Cause(dir_->Show(name), errno));
    temp_.clear();
    Remember(-1, nullptr);
    return name;
  }
  for (unsigned k = 0; k <= kMaxNumbered; ++k) {
    const std::string candidate = k == 0 ? name : NumberedName(name, k);
    // Taking a name fails when anything stands there, a dangling link too.
    int rc = renameat2(dirFd, temp_.c_str(), dirFd, candidate.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      rc = linkat(dirFd, temp_.c_str(), dirFd, candidate.c_str(), 0);
      if (rc == 0) unlinkat(dirFd, temp_.c_str(), 0);
    }
    if (rc == 0) {
      temp_.clear();
      Remember(-1, nullptr);
      return candidate;
    }
    if (errno != EEXIST || taken == IfTaken::kFail) throw Failure(Cause(dir_->Show(candidate), errno));
  }
  throw Failure(dir_->Show(name) + ": every numbered name is taken");
}

}  // namespace txview
