/*
 * Drives the linked filter through one document's life. The constructor allocates an instance and
 * attaches the recording host before it opens the stream; the destructor closes the stream before
 * it frees the instance. Reading goes on until the recording shows the end.
 */
#include "tests/support/harness.h"

#include "tests/support/linked_filter.h"

namespace txtest {

const txhost::FilterApi& Api() { return txhost::LinkedFilterApi(); }

Doc::Doc(std::string text, uint32_t fileType, const char* name, bool withInfo)
    : io_(std::make_unique<txtest::FaultyIo>(std::move(text))) {
  proc_ = Api().AllocProc();
  if (proc_ == nullptr) return;
  host_.Attach(Api(), proc_);
  Api().StreamOpen(io_->Io(), fileType, name, withInfo ? &info_ : nullptr, proc_);
}

Doc::Doc(HostIo* io, uint32_t fileType, const char* name) {
  proc_ = Api().AllocProc();
  if (proc_ == nullptr) return;
  host_.Attach(Api(), proc_);
  Api().StreamOpen(io, fileType, name, &info_, proc_);
}

Doc::~Doc() {
  if (proc_ == nullptr) return;
  Api().StreamClose(0, proc_);
  Api().FreeProc(proc_);
}

// Looks only at the calls recorded since before, so that an end reported by an earlier read does
// not count again.
bool Doc::ReadCall() {
  const size_t before = host_.Calls().size();
  Api().StreamRead(0, proc_);
  const auto& calls = host_.Calls();
  for (size_t i = before; i < calls.size(); ++i) {
    if (calls[i].Id == kOutBreak && calls[i].Args[0] == kBreakEnd) return true;
  }
  return false;
}

int Doc::ReadToEnd(int maxCalls) {
  for (int i = 1; i <= maxCalls; ++i) {
    if (ReadCall()) return i;
  }
  return -1;
}

}  // namespace txtest
