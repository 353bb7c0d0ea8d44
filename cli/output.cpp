// The output of a command, written in large pieces.
#include "cli/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/utf8.h"
#include "cli/command.h"

namespace txview {

Output::~Output() {
  if (file_ == nullptr && !buf_.empty()) std::fwrite(buf_.data(), 1, buf_.size(), stdout);
}

void Output::Write(std::string_view bytes) {
  if (file_ != nullptr) {
    file_->Write(bytes.data(), bytes.size());
  } else if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
    throw Failure(std::string("standard output: ") + std::strerror(errno));
  }
}

std::string InputHeading(const std::string& label) { return "==> " + txbase::VisibleText(label) + " <==\n"; }

void Output::Flush() {
  if (buf_.empty()) return;
  Write(buf_);
  buf_.clear();
}

}  // namespace txview
