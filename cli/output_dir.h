// Writing extracted files into a folder safely. A name taken from a text is
// reduced to a plain file name; a file is written under a temporary name and
// renamed only when complete; an existing entry is never replaced unless
// asked; and no symbolic link in the folder is ever followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace txview {

// The plain file name an untrusted name is saved under: its last path
// component (after the last "/", "\" or ":"), with control characters
// replaced by "_" and a leading "." or "-" replaced by "_"; fallback when
// nothing usable is left (empty, "." or ".."). At most 240 bytes.
std::string SafeFileName(const std::string& name, const std::string& fallback);

// name with "-k" before its extension: photo.jpg, 2 -> photo-2.jpg.
std::string NumberedName(const std::string& name, unsigned k);

class OutputDir {
 public:
  // What a commit does when the name is taken and nothing may be replaced.
  enum class IfTaken { kNumber, kFail };

  // Opens the folder, making it when it is missing, and makes sure a file
  // can be written there. Throws Failure "path: cause". With sync, each
  // commit waits until the file is on the disk.
  explicit OutputDir(const std::string& path, bool sync = false);
  ~OutputDir();
  OutputDir(const OutputDir&) = delete;
  OutputDir& operator=(const OutputDir&) = delete;

  // The path of an entry of the folder, for messages.
  std::string Show(const std::string& name) const;

  // A file being written. Until Commit it has a temporary name in the
  // folder, and it is removed if it is never committed.
  class File {
   public:
    ~File();
    File(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File& operator=(File&&) = delete;

    void Write(const void* data, size_t size);
    // Gives the complete file its name: name itself, or with --force
    // replacing what is there, or else the first free numbered name (or,
    // with IfTaken::kFail, a Failure "path: File exists"). Answers the name
    // used.
    std::string Commit(const std::string& name, bool force, IfTaken taken = IfTaken::kNumber);

   private:
    friend class OutputDir;
    File(const OutputDir* dir, int fd, std::string temp) : dir_(dir), fd_(fd), temp_(std::move(temp)) {}
    const OutputDir* dir_;
    int fd_;
    std::string temp_;
    uint64_t written_ = 0;  // bytes written
    uint64_t flushed_ = 0;  // bytes whose writing to the disk has been started
  };

  File Create() const;

 private:
  std::string path_;
  int fd_ = -1;
  bool sync_ = false;
};

}  // namespace txview
