// Where a command's output goes: standard output, or a file of an output
// folder being written; in large writes, a failure of either a Failure.
#pragma once

#include <string>
#include <string_view>

#include "cli/output_dir.h"

namespace txview {

// A line naming an input, before its part of the output when a command
// reads more than one: "==> NAME <==".
std::string InputHeading(const std::string& label);

// A line for standard error ("txview: NAME: cause", its line end optional),
// written after everything given to standard output so far, on one line and
// with every character visible: a name from a text or from the file system
// cannot drive the terminal. Every message of txview goes through here.
void ErrorLine(std::string_view line) noexcept;
// The same of two pieces, which need no string made first (in a handler of
// a failure to allocate, say).
void ErrorLine(std::string_view first, std::string_view second) noexcept;

class Output {
 public:
  // To standard output without a file.
  explicit Output(OutputDir::File* file = nullptr) : file_(file) {}
  // Kept in memory and never written: the output of one text read by a job
  // of its own, handed on whole (Take) in its turn.
  struct Held {};
  explicit Output(Held) : file_(nullptr), held_(true) {}
  // What standard output has not been given yet goes out, also when a
  // command fails: what was read before the failure is shown.
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Add(std::string_view text) {
    if (buf_.empty() && text.size() >= kWriteSize && !held_) {
      Write(text);  // as large as a write is: no copy
      return;
    }
    buf_ += text;
    if (buf_.size() >= kWriteSize) Flush();
  }
  void Add(char c) {
    buf_ += c;
    if (buf_.size() >= kWriteSize) Flush();
  }
  // Bytes added and not yet written.
  size_t Pending() const { return buf_.size(); }
  void Flush();
  // What a held output was given.
  std::string Take() { return std::move(buf_); }

 private:
  static constexpr size_t kWriteSize = 64 * 1024;
  void Write(std::string_view bytes);
  OutputDir::File* file_;
  bool held_ = false;
  std::string buf_;
};

}  // namespace txview
