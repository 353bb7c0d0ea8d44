// Writing extracted files into a folder safely. A name taken from a text is
// reduced to a plain file name; every file of a run is written under a
// temporary name and named only when the whole run has gone well, so that a
// run that fails (or is killed by a signal) leaves no file of its own behind;
// an existing entry is never replaced unless asked, and then only a file or a
// link; no two files of one run share a name; and no symbolic link in the
// folder is ever followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace txview {

// Every signal that would end the program removes the temporary files of
// the run first; a file-size limit makes a write fail (EFBIG) instead of
// killing the program. Called once, before any file is made.
void WatchSignals();

class OutputDir {
 public:
  // What Choose does when the name is taken and nothing may be replaced.
  enum class IfTaken { kNumber, kFail };

  // Opens the folder, making it when it is missing, and makes sure a file
  // can be written there. Throws Failure "path: cause". With sync, each
  // file is on the disk before it is named.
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
    // The file is complete: closed, and with sync on the disk.
    void Finish();
    // Gives the finished file a name that Choose answered: that name, with
    // force in place of the file or link that stands there. A Failure when
    // that is no longer possible.
    void Commit(const std::string& name, bool force);
    uint64_t Size() const { return written_; }

   private:
    friend class OutputDir;
    File(const OutputDir* dir, int fd, std::string temp, void* slot, std::string shown)
        : dir_(dir), fd_(fd), temp_(std::move(temp)), shown_(std::move(shown)), slot_(slot) {}
    void Forget();
    const OutputDir* dir_;
    int fd_;
    std::string temp_;
    std::string shown_;     // what a message names: the file it is to be, or the folder
    void* slot_;            // where the signal handler finds temp_
    uint64_t written_ = 0;  // bytes written
    uint64_t flushed_ = 0;  // bytes whose writing to the disk has been started
  };

  // A new file; messages about writing it name the folder's entry forName
  // (the name it is meant to get), or the folder.
  File Create(const std::string& forName = "") const;

  // The name a file of this run is to get: name itself when nothing stands
  // there, or with force when a file or a link does (the commit replaces
  // it, never what a link points to); otherwise the first free numbered
  // name, or with IfTaken::kFail a Failure. Never a name chosen before in
  // this run. Something other than a file or a link under name itself is
  // never replaced: with force that is a Failure. Each base name remembers
  // where its numbers went on, so choosing costs the same at any count.
  std::string Choose(const std::string& name, bool force, IfTaken taken = IfTaken::kNumber);

 private:
  enum class Entry { kFree, kFile, kOther };  // kFile: a regular file or a symbolic link
  Entry Look(const std::string& name) const;

  std::string path_;
  int fd_ = -1;
  bool sync_ = false;
  std::vector<std::string> made_;   // folders made for the run, outermost first
  mutable bool committed_ = false;  // a file of the run has its name
  std::unordered_set<std::string> chosen_;
  std::unordered_map<std::string, unsigned> lastNumber_;  // per base name: the number tried last
};

// A finished file of a run and the name Choose gave it, to be committed once
// the whole run has gone well.
struct ChosenFile {
  OutputDir::File File;
  std::string Name;
};

}  // namespace txview
