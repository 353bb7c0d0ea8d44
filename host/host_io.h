// I/O objects of the host: HostIo tables over files and over bytes in memory.
// The memory object can misbehave on purpose (short reads, a read that fails
// at an offset, failing Seek or Tell, a position that moves by itself) and
// opens named siblings from a MemorySet, as a host opens part files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "txfilter.h"

namespace txhost {

class MemorySet;

// Counts of the calls an object received.
struct IoCalls {
  uint32_t Reads = 0;
  uint32_t Seeks = 0;
  uint32_t Tells = 0;
  uint32_t GetInfos = 0;
  uint32_t Opens = 0;
  uint32_t Closes = 0;
};

// Bytes in memory behind a HostIo table. The table is the first member, so
// the object's address is the HostIo address the filter receives.
class MemoryIo {
 public:
  explicit MemoryIo(std::string bytes, std::string name = "");
  MemoryIo(const MemoryIo&) = delete;
  MemoryIo& operator=(const MemoryIo&) = delete;

  HostIo* Io() { return &table_; }
  static MemoryIo* From(void* io) { return reinterpret_cast<MemoryIo*>(io); }

  const std::string& Bytes() const { return bytes_; }
  const std::string& Name() const { return name_; }
  uint32_t Position() const { return position_; }
  const IoCalls& Calls() const { return calls_; }

  // Fault injection.
  void SetMaxPerRead(uint32_t n) { maxPerRead_ = n; }         // deliver at most n bytes per Read
  void SetShortReadPattern(bool on) { shortPattern_ = on; }   // deliver 1, 2, 3 ... bytes in turn
  void FailReadsAt(uint32_t offset, uint32_t times = ~0u) {   // a Read that reaches offset fails
    failReadAt_ = offset;
    failReadTimes_ = times;
  }
  void FailSeek(bool on) { failSeek_ = on; }
  void FailTell(bool on) { failTell_ = on; }
  void MoveAfterRead(int32_t delta) { moveAfterRead_ = delta; }  // the position jumps after each Read
  void SetGetInfoAnswer(uint32_t answer) { getInfoAnswer_ = answer; }
  void SetSiblings(MemorySet* set) { siblings_ = set; }
  // A Close from the filter marks the object closed; only opened siblings may be closed.
  bool Closed() const { return closed_; }

 private:
  friend class MemorySet;
  static uint32_t DoClose(void* io);
  static uint32_t DoRead(void* io, void* dest, uint32_t count, uint32_t* delivered);
  static uint32_t DoSeek(void* io, uint32_t whence, uint32_t offset);
  static uint32_t DoTell(void* io, uint32_t* offset);
  static uint32_t DoGetInfo(void* io, uint32_t query, void* answer);
  static uint32_t DoOpen(void** made, uint32_t kind, OpenRequest* request, uint32_t flags);

  HostIo table_;
  std::string bytes_;
  std::string name_;
  uint32_t position_ = 0;
  IoCalls calls_;
  uint32_t maxPerRead_ = 0;
  bool shortPattern_ = false;
  uint32_t shortNext_ = 1;
  uint32_t failReadAt_ = ~0u;
  uint32_t failReadTimes_ = 0;
  bool failSeek_ = false;
  bool failTell_ = false;
  int32_t moveAfterRead_ = 0;
  uint32_t getInfoAnswer_ = 1;
  MemorySet* siblings_ = nullptr;
  bool opened_ = false;  // made by MemorySet::Open
  bool closed_ = false;
};

// Named buffers that a MemoryIo's Open can open, like sibling files.
class MemorySet {
 public:
  MemorySet() = default;
  ~MemorySet();
  MemorySet(const MemorySet&) = delete;
  MemorySet& operator=(const MemorySet&) = delete;

  void Add(const std::string& name, std::string bytes) { files_[name] = std::move(bytes); }
  // The object for a named file of the set, owned by the set, for the text itself.
  MemoryIo* Root(const std::string& name);
  // Every name an Open asked for, in order, found or not.
  const std::vector<std::string>& OpenRequests() const { return requests_; }
  // Objects opened and not yet closed.
  int OpenCount() const;
  // Makes every Open of this name fail.
  void FailOpen(const std::string& name) { failing_[name] = true; }

 private:
  friend class MemoryIo;
  uint32_t Open(const std::string& name, void** made);
  void Closed(MemoryIo* io);

  std::map<std::string, std::string> files_;
  std::map<std::string, bool> failing_;
  std::vector<std::unique_ptr<MemoryIo>> roots_;
  std::vector<MemoryIo*> open_;
  std::vector<std::string> requests_;
};

// A file of the file system behind a HostIo table. Its Open opens the name
// the request holds, read-only: exactly as given, or in the folder of the
// text when the text was opened with OpenInFolder.
class FileIo {
 public:
  FileIo() = default;
  ~FileIo();
  FileIo(const FileIo&) = delete;
  FileIo& operator=(const FileIo&) = delete;

  // Opens path for reading; false with errno set when it cannot be opened.
  bool OpenFile(const std::string& path);
  // Opens the regular file name in the folder dir for reading. Every Open
  // through this object or the ones it made then opens the requested name in
  // that folder, and only a plain name of a regular file there: a name that
  // holds a "/" or is "." or ".." is refused, and so is anything that is no
  // regular file (a folder, a device, a pipe that would block). False with
  // errno set when it cannot be opened (EISDIR, EINVAL for a name or a file
  // of the wrong kind).
  bool OpenInFolder(const std::string& dir, const std::string& name);
  HostIo* Io() { return &table_; }
  const std::string& Path() const { return path_; }
  // Names the filter asked Open for, in order.
  const std::vector<std::string>& OpenRequests() const { return requests_; }

 private:
  // The file is read through a window of it mapped into memory, so that its
  // bytes are copied once, into the filter's buffer. Windows are large, since
  // each mapping made or dropped takes the process's address-space lock that
  // every other thread's page fault needs, but bounded, since the kernel may
  // map a window's pages well ahead of the reading; the pages behind it are
  // given back as it goes on. Where the file cannot be mapped, blocks of it
  // are read and the filter's reads served from them.
  static constexpr size_t kMapWindow = 512 * 1024;
  static constexpr size_t kReleaseStep = 64 * 1024;
  static constexpr size_t kBlockSize = 128 * 1024;

  bool OpenRegular(const std::string& path);
  void CloseFile();
  bool FillBlock();
  // Maps the window that holds pos; false when the file cannot be mapped.
  bool MapAt(uint64_t pos);
  void Unmap();
  uint32_t ReadMapped(char* out, uint32_t count, uint32_t* delivered);
  void ReleaseBehind();
  static uint32_t DoClose(void* io);
  static uint32_t DoRead(void* io, void* dest, uint32_t count, uint32_t* delivered);
  static uint32_t DoSeek(void* io, uint32_t whence, uint32_t offset);
  static uint32_t DoTell(void* io, uint32_t* offset);
  static uint32_t DoGetInfo(void* io, uint32_t query, void* answer);
  static uint32_t DoOpen(void** made, uint32_t kind, OpenRequest* request, uint32_t flags);

  HostIo table_ = {DoClose, DoRead, nullptr, DoSeek, DoTell, DoGetInfo, DoOpen};
  int fd_ = -1;
  uint64_t pos_ = 0;                  // the position Read, Seek and Tell see
  std::unique_ptr<char[]> block_;     // kBlockSize bytes, made by the first read
  uint64_t blockBase_ = 0;            // file offset of block_[0]
  size_t blockLen_ = 0;               // bytes of the file in block_
  char* map_ = nullptr;               // the mapped window, or null
  uint64_t mapBase_ = 0;              // file offset of map_[0]
  size_t mapLen_ = 0;                 // bytes of the file in the window
  uint64_t keptFrom_ = 0;             // file offset from which mapped pages may be resident
  bool mapFailed_ = false;            // reads go through the block from now on
  std::string path_;
  std::string folder_;   // with OpenInFolder: the folder Open opens names in
  bool opened_ = false;  // made by another FileIo's Open: deleted by its Close
  FileIo* root_ = nullptr;
  std::vector<std::string> requests_;
};

}  // namespace txhost
