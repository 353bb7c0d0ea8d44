// The file I/O object of the host: a HostIo table over a file of the file
// system, read in large blocks, whose Open opens sibling files (the part
// files of a set) by name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "txfilter.h"

namespace txhost {

// A file of the file system behind a HostIo table. Its Open opens the name
// the request holds, read-only: exactly as given, or in the folder of the
// text when the text was opened with OpenInFolder.
//
// The filter takes a failed read for the end of the data, so the object
// remembers what went wrong: a read error, a file cut short while it is
// read, a file that grows past what 32-bit positions address, a part file
// too large to address. From then on every read of that object fails, and
// Fault() says what happened, so that the host can fail where the filter
// saw only an end.
class FileIo {
 public:
  // The most bytes a file may have: every position the filter sees, one past
  // the last byte too, must fit in 32 bits.
  static constexpr uint64_t kMaxSize = 0xFFFFFFFEu;

  FileIo() = default;
  ~FileIo();
  FileIo(const FileIo&) = delete;
  FileIo& operator=(const FileIo&) = delete;

  // Opens path for reading; false with errno set when it cannot be opened
  // (EFBIG for a file larger than kMaxSize).
  bool OpenFile(const std::string& path);
  // Opens the regular file name in the folder dir for reading. Every Open
  // through this object or the ones it made then opens the requested name in
  // that folder, and only a plain name of a regular file there: a name that
  // holds a "/" or is "." or ".." is refused, and so is anything that is no
  // regular file (a folder, a device, a pipe that would block). False with
  // errno set when it cannot be opened (EISDIR, EINVAL for a name or a file
  // of the wrong kind, EFBIG for a file larger than kMaxSize).
  bool OpenInFolder(const std::string& dir, const std::string& name);
  HostIo* Io() { return &table_; }
  // The file as people know it: the folder and the name, or the path given.
  const std::string& Path() const { return path_; }
  // Why the last OpenFile or OpenInFolder failed, for people.
  std::string OpenProblem() const;
  // "path: cause" of the first fault of this file or of a part file it
  // opened; empty while everything read as it should.
  const std::string& Fault() const { return root_ != nullptr ? root_->fault_ : fault_; }
  // Names the filter asked Open for, in order.
  const std::vector<std::string>& OpenRequests() const { return requests_; }

 private:
  // The filter's small reads are served from a large block of the file read
  // with pread. A window of the file mapped into memory would spare that
  // copy, but every mapping made or dropped and every page given back makes
  // the other threads' processors drop their address translations, and each
  // page is a fault of its own: reading blocks was faster for every command,
  // by a quarter for extract, whose two threads read one file at once.
  static constexpr size_t kBlockSize = 128 * 1024;

  bool OpenRegular(const std::string& path);
  // Takes fd when it is a file that can be addressed; false with errno set.
  bool Adopt(int fd, bool regularOnly);
  void CloseFile();
  // Records the fault (the first one counts) and fails every later read.
  uint32_t Fail(const std::string& cause);
  std::string CutShortCause(uint64_t now) const;
  uint32_t AtAddressEnd(uint32_t* delivered);
  bool FillBlock();
  static uint32_t TXF_CALL DoClose(void* io);
  static uint32_t TXF_CALL DoRead(void* io, void* dest, uint32_t count, uint32_t* delivered);
  static uint32_t TXF_CALL DoSeek(void* io, uint32_t whence, uint32_t offset);
  static uint32_t TXF_CALL DoTell(void* io, uint32_t* offset);
  static uint32_t TXF_CALL DoGetInfo(void* io, uint32_t query, void* answer);
  static uint32_t TXF_CALL DoOpen(void** made, uint32_t kind, OpenRequest* request, uint32_t flags);
  uint32_t OpenPart(void** made, uint32_t kind, OpenRequest* request, uint32_t flags);

  HostIo table_ = {DoClose, DoRead, nullptr, DoSeek, DoTell, DoGetInfo, DoOpen};
  int fd_ = -1;
  uint64_t size_ = 0;                 // the file's size when opened
  bool failed_ = false;               // a fault was seen: every read fails
  int openErrno_ = 0;                 // why the last open failed
  uint64_t openSize_ = 0;             // the size of a file refused as too large
  std::string fault_;                 // of the root: the first fault, "path: cause"
  uint64_t pos_ = 0;                  // the position Read, Seek and Tell see
  std::unique_ptr<char[]> block_;     // kBlockSize bytes, made when the file is opened
  uint64_t blockBase_ = 0;            // file offset of block_[0]
  size_t blockLen_ = 0;               // bytes of the file in block_
  std::string path_;
  std::string folder_;   // with OpenInFolder: the folder Open opens names in
  bool opened_ = false;  // made by another FileIo's Open: deleted by its Close
  FileIo* root_ = nullptr;
  std::vector<std::string> requests_;
};

}  // namespace txhost
