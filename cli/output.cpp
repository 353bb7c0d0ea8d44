// The output of a command, written in large pieces.
#include "cli/output.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/utf8.h"
#include "cli/command.h"

namespace txview {

// Text gathers in buf_ and leaves through Write, to the file or to standard output, where a short
// write throws. A held output keeps its bytes until Take. Destruction writes leftovers to standard
// output only and ignores a failure, so an output to a file needs Flush first.
Output::~Output() {
  if (file_ == nullptr && !held_ && !buf_.empty()) std::fwrite(buf_.data(), 1, buf_.size(), stdout);
}

void Output::Write(std::string_view bytes) {
  if (file_ != nullptr) {
    file_->Write(bytes.data(), bytes.size());
  } else if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
    throw Failure(std::string("standard output: ") + std::strerror(errno));
  }
}

void ErrorLine(std::string_view first, std::string_view second) noexcept {
  std::fflush(stdout);
  // Only one line end goes, from the last piece that has text; a break left elsewhere is shown as
  // a symbol.
  if (second.empty() && !first.empty() && first.back() == '\n') first.remove_suffix(1);
  if (!second.empty() && second.back() == '\n') second.remove_suffix(1);
  try {
    std::string shown;
    shown.reserve(first.size() + second.size() + 1);
    for (std::string_view piece : {first, second}) {
      for (size_t at = 0; at < piece.size();) {
        const size_t end = std::min(piece.find_first_of("\n\r", at), piece.size());
        txbase::AppendVisible(shown, piece.substr(at, end - at));
        if (end < piece.size()) shown += piece[end] == '\n' ? "\u240A" : "\u240D";
        at = end + 1;
      }
    }
    shown += '\n';
    std::fputs(shown.c_str(), stderr);
  } catch (...) {
    // An exception leaving a noexcept function would terminate the program; this literal needs no
    // allocation.
    std::fputs("txview: Cannot allocate memory\n", stderr);
  }
}

void ErrorLine(std::string_view line) noexcept { ErrorLine(line, {}); }

std::string InputHeading(const std::string& label) { return "==> " + txbase::VisibleText(label) + " <==\n"; }

void Output::Flush() {
  if (buf_.empty() || held_) return;
  Write(buf_);
  // Reached only when Write did not throw; otherwise buf_ keeps its bytes.
  buf_.clear();
}

}  // namespace txview
