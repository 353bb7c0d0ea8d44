// The file I/O object of the host library.
#include "host/file_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csetjmp>
#include <csignal>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace txhost {

// --- FileIo ------------------------------------------------------------------

namespace {

// A copy out of a mapped window meets a bus error when the file has been cut
// short behind the mapping; the copy is then abandoned and the read fails.
// Volatile and fenced: the stores around the copy must stay where they are,
// since only the signal handler reads them.
thread_local sigjmp_buf* volatile t_copyGuard = nullptr;
struct sigaction g_previousBusAction;

void OnBusError(int, siginfo_t*, void*) {
  if (t_copyGuard != nullptr) siglongjmp(*t_copyGuard, 1);
  // Not one of ours: the handler before takes the repeated fault.
  sigaction(SIGBUS, &g_previousBusAction, nullptr);
}

void InstallBusHandler() {
  static const bool installed = [] {
    struct sigaction action = {};
    action.sa_sigaction = &OnBusError;
    // Not blocked while it runs, since it leaves by a jump.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGBUS, &action, &g_previousBusAction) == 0;
  }();
  (void)installed;
}

bool GuardedCopy(char* to, const char* from, size_t n) {
  sigjmp_buf env;
  if (sigsetjmp(env, 0) != 0) {
    t_copyGuard = nullptr;
    return false;
  }
  t_copyGuard = &env;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(to, from, n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_copyGuard = nullptr;
  return true;
}

}  // namespace

FileIo::~FileIo() { CloseFile(); }

void FileIo::Unmap() {
  if (map_ != nullptr) munmap(map_, mapLen_);
  map_ = nullptr;
  mapBase_ = 0;
  mapLen_ = 0;
}

bool FileIo::MapAt(uint64_t pos) {
  Unmap();
  struct stat st = {};
  if (fstat(fd_, &st) != 0) return false;
  const auto size = static_cast<uint64_t>(st.st_size);
  if (pos >= size) return true;  // the end: an empty window
  const uint64_t base = pos - pos % kMapWindow;
  const size_t len = static_cast<size_t>(size - base < kMapWindow ? size - base : kMapWindow);
  void* at = mmap(nullptr, len, PROT_READ, MAP_PRIVATE, fd_, static_cast<off_t>(base));
  if (at == MAP_FAILED) return false;
  InstallBusHandler();
  map_ = static_cast<char*>(at);
  mapBase_ = base;
  mapLen_ = len;
  keptFrom_ = base;
  return true;
}

// Drops the pages more than one release step behind the position: the
// filter steps back a line at a time, never that far but on a seek.
void FileIo::ReleaseBehind() {
  constexpr uint64_t kPage = 4096;
  if (pos_ < keptFrom_) {  // a seek back: the pages from there on may be resident again
    keptFrom_ = pos_ < mapBase_ ? mapBase_ : pos_ - pos_ % kPage;
    return;
  }
  if (pos_ < keptFrom_ + 2 * kReleaseStep) return;
  uint64_t upTo = pos_ - kReleaseStep;
  upTo -= upTo % kPage;
  const uint64_t from = keptFrom_;
  madvise(map_ + (from - mapBase_), static_cast<size_t>(upTo - from), MADV_DONTNEED);
  keptFrom_ = upTo;
}

uint32_t FileIo::ReadMapped(char* out, uint32_t count, uint32_t* delivered) {
  uint32_t done = 0;
  while (done < count) {
    if (map_ == nullptr || pos_ < mapBase_ || pos_ >= mapBase_ + mapLen_) {
      if (!MapAt(pos_)) {
        mapFailed_ = true;
        break;  // the rest through the block
      }
      if (map_ == nullptr) {  // the end of the file
        *delivered = done;
        return 0;
      }
    }
    const uint64_t at = pos_ - mapBase_;
    const uint64_t left = mapLen_ - at;
    const uint32_t n = static_cast<uint32_t>(left < count - done ? left : count - done);
    if (!GuardedCopy(out + done, map_ + at, n)) {
      Unmap();
      mapFailed_ = true;
      return 1;
    }
    done += n;
    pos_ += n;
  }
  ReleaseBehind();
  if (done == count) {
    *delivered = done;
    return 0;
  }
  uint32_t rest = 0;
  if (DoRead(&table_, out + done, count - done, &rest) != 0) return 1;
  *delivered = done + rest;
  return 0;
}

void FileIo::CloseFile() {
  Unmap();
  mapFailed_ = false;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  pos_ = 0;
  blockBase_ = 0;
  blockLen_ = 0;
}

bool FileIo::OpenFile(const std::string& path) {
  CloseFile();
  path_ = path;
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return fd_ >= 0;
}

bool FileIo::OpenInFolder(const std::string& dir, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    errno = EINVAL;
    return false;
  }
  folder_ = dir.empty() ? "." : dir;
  return OpenRegular(folder_ + "/" + name);
}

// Opened without blocking, so that a pipe or device in the folder cannot
// stall the host, and kept only when it is a regular file.
bool FileIo::OpenRegular(const std::string& path) {
  CloseFile();
  path_ = path;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st = {};
  const bool known = fstat(fd, &st) == 0;
  if (!known || !S_ISREG(st.st_mode)) {
    const int err = !known ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(fd);
    errno = err;
    return false;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_ = fd;
  return true;
}

// Fills the block from the current position; false on a read error.
bool FileIo::FillBlock() {
  if (!block_) block_ = std::make_unique<char[]>(kBlockSize);
  blockBase_ = pos_;
  blockLen_ = 0;
  while (blockLen_ < kBlockSize) {
    const ssize_t n = pread(fd_, block_.get() + blockLen_, kBlockSize - blockLen_,
                            static_cast<off_t>(blockBase_ + blockLen_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      blockLen_ = 0;
      return false;
    }
    if (n == 0) break;
    blockLen_ += static_cast<size_t>(n);
  }
  return true;
}

uint32_t FileIo::DoClose(void* io) {
  auto* self = reinterpret_cast<FileIo*>(io);
  if (self->opened_) delete self;
  return 0;
}

// The filter's small reads are served from one large block of the file.
uint32_t FileIo::DoRead(void* io, void* dest, uint32_t count, uint32_t* delivered) {
  auto* self = reinterpret_cast<FileIo*>(io);
  if (self->fd_ < 0) return 1;
  auto* out = static_cast<char*>(dest);
  if (!self->mapFailed_) return self->ReadMapped(out, count, delivered);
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

uint32_t FileIo::DoSeek(void* io, uint32_t whence, uint32_t offset) {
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

uint32_t FileIo::DoTell(void* io, uint32_t* offset) {
  auto* self = reinterpret_cast<FileIo*>(io);
  if (self->fd_ < 0) return 1;
  *offset = static_cast<uint32_t>(self->pos_);
  return 0;
}

uint32_t FileIo::DoGetInfo(void*, uint32_t, void*) { return 1; }

uint32_t FileIo::DoOpen(void** made, uint32_t, OpenRequest* request, uint32_t) {
  if (request == nullptr || request->Object == nullptr) return 1;
  auto* self = reinterpret_cast<FileIo*>(request->Object);
  FileIo* root = self->root_ != nullptr ? self->root_ : self;
  const std::string name(request->Name, strnlen(request->Name, sizeof request->Name));
  root->requests_.push_back(name);
  auto* io = new FileIo();
  const bool opened = root->folder_.empty() ? io->OpenFile(name) : io->OpenInFolder(root->folder_, name);
  if (!opened) {
    delete io;
    return 1;
  }
  io->opened_ = true;
  io->root_ = root;
  *made = io->Io();
  return 0;
}

}  // namespace txhost
