// The file I/O object of the host library.
#include "host/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#endif

#include <cerrno>
#include <cstring>

namespace txhost {
namespace {

#if defined(_WIN32)
// Windows' C runtime: a file opened in binary mode, no flag for closing on
// exec or for opening without blocking, and a read at a place made as a seek
// and a read (one thread at a time reads a FileIo).
constexpr int kOpenReading = O_RDONLY | O_BINARY;
constexpr int kOpenNonBlocking = 0;
ssize_t ReadAt(int fd, void* buf, size_t count, uint64_t at) {
  if (_lseeki64(fd, static_cast<__int64>(at), SEEK_SET) < 0) return -1;
  return _read(fd, buf, static_cast<unsigned>(count));
}
void EndNonBlocking(int) {}
#else
constexpr int kOpenReading = O_RDONLY | O_CLOEXEC;
constexpr int kOpenNonBlocking = O_NONBLOCK;
ssize_t ReadAt(int fd, void* buf, size_t count, uint64_t at) {
  return pread(fd, buf, count, static_cast<off_t>(at));
}
void EndNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK); }
#endif

}  // namespace

// --- FileIo ------------------------------------------------------------------

namespace {

std::string ReadErrorCause(int err, uint64_t at) {
  return std::string(std::strerror(err)) + " (reading at byte " + std::to_string(at) + ")";
}

std::string TooLargeCause(uint64_t size) {
  return std::string(std::strerror(EFBIG)) + ": " + std::to_string(size) + " bytes, more than the " +
         std::to_string(FileIo::kMaxSize) + " the filter can address";
}

}  // namespace

FileIo::~FileIo() { CloseFile(); }

void FileIo::CloseFile() {
  failed_ = false;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  size_ = 0;
  pos_ = 0;
  blockBase_ = 0;
  blockLen_ = 0;
}

bool FileIo::OpenFile(const std::string& path) {
  CloseFile();
  path_ = path;
  const int fd = open(path.c_str(), kOpenReading);
  if (fd < 0) {
    openErrno_ = errno;
    return false;
  }
  return Adopt(fd, false);
}

bool FileIo::OpenInFolder(const std::string& dir, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    openErrno_ = errno = EINVAL;
    return false;
  }
  folder_ = dir.empty() ? "." : dir;
  const std::string path = folder_ == "." ? name : folder_.back() == '/' ? folder_ + name : folder_ + "/" + name;
  return OpenRegular(path);
}

// Opened without blocking, so that a pipe or device in the folder cannot
// stall the host, and kept only when it is a regular file.
bool FileIo::OpenRegular(const std::string& path) {
  CloseFile();
  path_ = path;
  const int fd = open(path.c_str(), kOpenReading | kOpenNonBlocking);
  if (fd < 0) {
    openErrno_ = errno;
    return false;
  }
  if (!Adopt(fd, true)) return false;
  EndNonBlocking(fd);
  return true;
}

bool FileIo::Adopt(int fd, bool regularOnly) {
  struct stat st = {};
  int err = 0;
  if (fstat(fd, &st) != 0) {
    err = errno;
  } else if (S_ISDIR(st.st_mode)) {
    err = EISDIR;
  } else if (regularOnly && !S_ISREG(st.st_mode)) {
    err = EINVAL;
  } else if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kMaxSize) {
    err = EFBIG;
    openSize_ = static_cast<uint64_t>(st.st_size);
  }
  if (err != 0) {
    close(fd);
    openErrno_ = errno = err;
    return false;
  }
  // The block is made here rather than in a read: a read is a call from the
  // filter, which no exception may cross.
  if (!block_) block_.reset(new (std::nothrow) char[kBlockSize]);
  if (!block_) {
    close(fd);
    openErrno_ = errno = ENOMEM;
    return false;
  }
  size_ = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  fd_ = fd;
  return true;
}

std::string FileIo::CutShortCause(uint64_t now) const {
  return "cut short while it was read (" + std::to_string(size_) + " bytes when opened, " + std::to_string(now) +
         " now)";
}

std::string FileIo::OpenProblem() const {
  if (openErrno_ == EINVAL) return "not a regular file";
  if (openErrno_ == EFBIG) return TooLargeCause(openSize_);
  return std::strerror(openErrno_);
}

uint32_t FileIo::Fail(const std::string& cause) {
  failed_ = true;
  FileIo* root = root_ != nullptr ? root_ : this;
  if (root->fault_.empty()) root->fault_ = path_ + ": " + cause;
  return 1;
}

// Fills the block from the current position; false after a fault.
bool FileIo::FillBlock() {
  blockBase_ = pos_;
  blockLen_ = 0;
  while (blockLen_ < kBlockSize) {
    const uint64_t at = blockBase_ + blockLen_;
    const ssize_t n = ReadAt(fd_, block_.get() + blockLen_, kBlockSize - blockLen_, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      blockLen_ = 0;
      Fail(ReadErrorCause(err, at));
      return false;
    }
    if (n == 0) {
      if (at < size_) {  // the end came before the end the file had
        struct stat st = {};
        blockLen_ = 0;
        Fail(CutShortCause(fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : at));
        return false;
      }
      break;
    }
    blockLen_ += static_cast<size_t>(n);
  }
  return true;
}

// At the last position the filter can address: the end, unless the file has
// grown past it.
uint32_t FileIo::AtAddressEnd(uint32_t* delivered) {
  struct stat st = {};
  if (fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) > kMaxSize) {
    return Fail("grew while it was read past " + std::to_string(kMaxSize) +
                " bytes, more than the filter can address");
  }
  *delivered = 0;
  return 0;
}

uint32_t TXF_CALL FileIo::DoClose(void* io) {
  auto* self = reinterpret_cast<FileIo*>(io);
  if (self->opened_) delete self;
  return 0;
}

// The filter's small reads are served from one large block of the file.
uint32_t TXF_CALL FileIo::DoRead(void* io, void* dest, uint32_t count, uint32_t* delivered) {
  auto* self = reinterpret_cast<FileIo*>(io);
  if (self->fd_ < 0 || self->failed_) return 1;
  if (self->pos_ >= kMaxSize) return self->AtAddressEnd(delivered);
  if (count > kMaxSize - self->pos_) count = static_cast<uint32_t>(kMaxSize - self->pos_);
  auto* out = static_cast<char*>(dest);
  uint32_t done = 0;
  while (done < count) {
    if (self->pos_ < self->blockBase_ || self->pos_ >= self->blockBase_ + self->blockLen_) {
      if (!self->FillBlock()) return 1;
      if (self->blockLen_ == 0) break;  // the end of the file
    }
    const uint64_t at = self->pos_ - self->blockBase_;
    const uint64_t left = self->blockLen_ - at;
    const uint32_t n = static_cast<uint32_t>(left < count - done ? left : count - done);
    std::memcpy(out + done, self->block_.get() + at, n);
    done += n;
    self->pos_ += n;
  }
  *delivered = done;
  return 0;
}

uint32_t TXF_CALL FileIo::DoSeek(void* io, uint32_t whence, uint32_t offset) {
  auto* self = reinterpret_cast<FileIo*>(io);
  if (self->fd_ < 0) return 1;
  int64_t target = offset;
  if (whence == 1) {
    target = static_cast<int64_t>(self->pos_) + static_cast<int32_t>(offset);
  } else if (whence == 2) {
    struct stat st = {};
    if (fstat(self->fd_, &st) != 0) return 1;
    target = static_cast<int64_t>(st.st_size) + static_cast<int32_t>(offset);
  } else if (whence != 0) {
    return 1;
  }
  if (target < 0) return 1;
  self->pos_ = static_cast<uint64_t>(target);
  return 0;
}

uint32_t TXF_CALL FileIo::DoTell(void* io, uint32_t* offset) {
  auto* self = reinterpret_cast<FileIo*>(io);
  if (self->fd_ < 0) return 1;
  *offset = static_cast<uint32_t>(self->pos_);
  return 0;
}

uint32_t TXF_CALL FileIo::DoGetInfo(void*, uint32_t, void*) { return 1; }

uint32_t TXF_CALL FileIo::DoOpen(void** made, uint32_t kind, OpenRequest* request, uint32_t flags) {
  if (request == nullptr || request->Object == nullptr) return 1;
  auto* self = reinterpret_cast<FileIo*>(request->Object);
  FileIo* root = self->root_ != nullptr ? self->root_ : self;
  try {
    return root->OpenPart(made, kind, request, flags);
  } catch (const std::bad_alloc&) {
    // Out of memory inside a call from the filter: the part is not read,
    // and the text fails rather than ending where the part would begin.
    root->failed_ = true;
    try {
      if (root->fault_.empty()) root->fault_ = root->path_ + ": " + std::strerror(ENOMEM);
    } catch (const std::bad_alloc&) {
    }
    return 1;
  }
}

uint32_t FileIo::OpenPart(void** made, uint32_t, OpenRequest* request, uint32_t) {
  const std::string name(request->Name, strnlen(request->Name, sizeof request->Name));
  requests_.push_back(name);
  auto io = std::make_unique<FileIo>();
  const bool opened = folder_.empty() ? io->OpenFile(name) : io->OpenInFolder(folder_, name);
  if (!opened) {
    // A part that is there but cannot be addressed, or that finds no memory,
    // must not end the data unnoticed.
    if ((io->openErrno_ == EFBIG || io->openErrno_ == ENOMEM) && fault_.empty()) {
      fault_ = io->path_ + ": " + io->OpenProblem();
      if (io->openErrno_ == ENOMEM) failed_ = true;
    }
    return 1;
  }
  io->opened_ = true;
  io->root_ = this;
  *made = io.release()->Io();
  return 0;
}

}  // namespace txhost
