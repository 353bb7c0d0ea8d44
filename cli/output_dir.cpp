// The write-then-rename of extracted files, all relative to a descriptor of
// the output folder so that no path is looked up twice; and the signal
// handler that removes the temporary files of a run that dies.
#include "cli/output_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "cli/command.h"
#include "reader/safe_name.h"

namespace txview {
namespace {

std::string Cause(const std::string& path, int err) { return path + ": " + std::strerror(err); }

// --- The temporary files of the run, for a fatal signal ------------------------
//
// The handler only reads. Slots are taken and given back under a mutex, and
// chunks of slots are only ever added, never moved or freed, so the handler
// always walks valid memory; a slot's folder is set last and cleared first,
// so the handler never takes a half-written name for a file.

struct TempSlot {
  std::atomic<int> Folder{-1};  // the folder's descriptor; -1 while the slot is free
  char Name[64] = {};
};

struct TempChunk {
  TempSlot Slots[64];
  TempChunk* Next = nullptr;
};

std::atomic<TempChunk*> gTempChunks{nullptr};
std::mutex gTempMutex;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<TempChunk*>::is_always_lock_free);

TempSlot* TakeSlot(int folder, const char* name) {
  std::lock_guard<std::mutex> lock(gTempMutex);
  TempSlot* free = nullptr;
  for (TempChunk* c = gTempChunks.load(); c != nullptr && free == nullptr; c = c->Next) {
    for (TempSlot& slot : c->Slots) {
      if (slot.Folder.load() < 0) {
        free = &slot;
        break;
      }
    }
  }
  if (free == nullptr) {
    auto* chunk = new TempChunk();
    chunk->Next = gTempChunks.load();
    gTempChunks.store(chunk);
    free = &chunk->Slots[0];
  }
  std::snprintf(free->Name, sizeof free->Name, "%s", name);
  free->Folder.store(folder);
  return free;
}

void GiveBack(void* slot) {
  if (slot != nullptr) static_cast<TempSlot*>(slot)->Folder.store(-1);
}

extern "C" void RemoveTempsAndDie(int sig) {
  for (TempChunk* c = gTempChunks.load(); c != nullptr; c = c->Next) {
    for (TempSlot& slot : c->Slots) {
      const int folder = slot.Folder.load();
      if (folder >= 0) unlinkat(folder, slot.Name, 0);
    }
  }
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  raise(sig);  // delivered, by default, once the handler returns
}

// Makes the folder and any missing folders above it; answers those it made.
std::vector<std::string> MakeFolders(const std::string& path) {
  std::vector<std::string> made;
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string part = path.substr(0, end);
    if (mkdir(part.c_str(), 0777) == 0) {
      made.push_back(part);
    } else if (errno != EEXIST) {
      throw Failure(Cause(part, errno));
    }
    if (end == std::string::npos) return made;
  }
}

}  // namespace

void WatchSignals() {
  // Every signal whose default is to end the program, where it still has
  // that default: one a parent left ignored (nohup's hangup) stays ignored,
  // and one a runtime already handles (a sanitizer's report of a bad access)
  // is left to it.
  std::vector<int> fatal = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,
                            SIGUSR1, SIGSEGV, SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                            SIGVTALRM, SIGPROF, SIGIO, SIGPWR,  SIGSYS};
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) fatal.push_back(sig);
  struct sigaction action = {};
  action.sa_handler = RemoveTempsAndDie;
  sigfillset(&action.sa_mask);  // one handler at a time
  for (int sig : fatal) {
    struct sigaction old = {};
    const bool byDefault = sigaction(sig, nullptr, &old) == 0 && (old.sa_flags & SA_SIGINFO) == 0 &&
                           old.sa_handler == SIG_DFL;
    if (byDefault) sigaction(sig, &action, nullptr);
  }
  // A file-size limit: the write fails with EFBIG and the run ends with a
  // message, instead of the signal killing it.
  std::signal(SIGXFSZ, SIG_IGN);
}

OutputDir::OutputDir(const std::string& path, bool sync) : path_(path), sync_(sync) {
  fd_ = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0 && errno == ENOENT) {
    made_ = MakeFolders(path);
    fd_ = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd_ < 0) throw Failure(Cause(path, errno));
  Create();  // a folder that takes no file fails here, before anything is read
}

// The folders made for a run that named no file go again.
OutputDir::~OutputDir() {
  if (fd_ >= 0) close(fd_);
  if (committed_) return;
  for (auto folder = made_.rbegin(); folder != made_.rend(); ++folder) rmdir(folder->c_str());
}

std::string OutputDir::Show(const std::string& name) const {
  if (path_ == ".") return name;
  return path_.back() == '/' ? path_ + name : path_ + "/" + name;
}

OutputDir::File OutputDir::Create(const std::string& forName) const {
  thread_local std::random_device random;  // made once: making one reads the system's entropy
  for (int attempt = 0; attempt < 100; ++attempt) {
    char temp[64];
    std::snprintf(temp, sizeof temp, ".txview-%d-%08x.part", static_cast<int>(getpid()), random());
    // Known to the signal handler before it exists: a signal between the
    // two finds no file, never a file it does not know.
    TempSlot* slot = TakeSlot(fd_, temp);
    const int fd = openat(fd_, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return File(this, fd, temp, slot, forName.empty() ? path_ : Show(forName));
    const int err = errno;
    GiveBack(slot);
    if (err != EEXIST) throw Failure(Cause(path_, err));
  }
  throw Failure(path_ + ": no temporary name is free");
}

OutputDir::Entry OutputDir::Look(const std::string& name) const {
  struct stat st = {};
  if (fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Entry::kFree;
    throw Failure(Cause(Show(name), errno));
  }
  return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) ? Entry::kFile : Entry::kOther;
}

std::string OutputDir::Choose(const std::string& name, bool force, IfTaken taken) {
  auto take = [&](const std::string& chosen) {
    chosen_.insert(chosen);
    return chosen;
  };
  if (chosen_.count(name) == 0) {
    const Entry entry = Look(name);
    if (entry == Entry::kFree || (force && entry == Entry::kFile)) return take(name);
    if (force) throw Failure(Show(name) + ": not a regular file (--force replaces only files and links)");
  }
  if (taken == IfTaken::kFail) throw Failure(Show(name) + ": exists already (--force replaces it)");
  // The numbers of a base name go on from the one tried last, so that many
  // files of one name cost one look each.
  unsigned& k = lastNumber_[name];
  for (;;) {
    const std::string candidate = NumberedName(name, ++k);
    if (chosen_.count(candidate) != 0) continue;
    const Entry entry = Look(candidate);
    if (entry == Entry::kFree || (force && entry == Entry::kFile)) return take(candidate);
  }
}

OutputDir::File::File(File&& other) noexcept
    : dir_(other.dir_),
      fd_(other.fd_),
      temp_(std::move(other.temp_)),
      shown_(std::move(other.shown_)),
      slot_(other.slot_),
      written_(other.written_),
      flushed_(other.flushed_) {
  other.fd_ = -1;
  other.temp_.clear();
  other.slot_ = nullptr;
}

OutputDir::File::~File() {
  if (fd_ >= 0) close(fd_);
  if (!temp_.empty()) unlinkat(dir_->fd_, temp_.c_str(), 0);
  Forget();
}

void OutputDir::File::Forget() {
  GiveBack(slot_);
  slot_ = nullptr;
  temp_.clear();
}

void OutputDir::File::Write(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Failure(Cause(shown_, n < 0 ? errno : EIO));
    p += n;
    size -= static_cast<size_t>(n);
    written_ += static_cast<uint64_t>(n);
  }
  // A file that must be on the disk before it is named waits little there:
  // the disk starts on what is written as it comes.
  constexpr uint64_t kFlushStep = 8u << 20;
  if (dir_->sync_ && written_ - flushed_ >= kFlushStep) {
    sync_file_range(fd_, static_cast<off_t>(flushed_), static_cast<off_t>(written_ - flushed_), SYNC_FILE_RANGE_WRITE);
    flushed_ = written_;
  }
}

void OutputDir::File::Finish() {
  if (fd_ < 0) return;
  const int fd = fd_;
  fd_ = -1;
  if ((dir_->sync_ && fsync(fd) != 0) || close(fd) != 0) throw Failure(Cause(shown_, errno));
}

void OutputDir::File::Commit(const std::string& name, bool force) {
  Finish();
  const int dirFd = dir_->fd_;
  if (force) {
    // rename replaces a link itself, never what it points to; what is
    // neither a file nor a link is never replaced.
    if (dir_->Look(name) == Entry::kOther) {
      throw Failure(dir_->Show(name) + ": not a regular file (--force replaces only files and links)");
    }
    if (renameat(dirFd, temp_.c_str(), dirFd, name.c_str()) != 0) throw Failure(Cause(dir_->Show(name), errno));
    Forget();
    dir_->committed_ = true;
    return;
  }
  // Taking a name fails when anything stands there, a dangling link too.
  int rc = renameat2(dirFd, temp_.c_str(), dirFd, name.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
    rc = linkat(dirFd, temp_.c_str(), dirFd, name.c_str(), 0);
    if (rc == 0) unlinkat(dirFd, temp_.c_str(), 0);
  }
  if (rc != 0) throw Failure(Cause(dir_->Show(name), errno));
  Forget();
  dir_->committed_ = true;
}

}  // namespace txview
