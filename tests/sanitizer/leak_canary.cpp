// Leaks one instance record on purpose. The sanitizer build runs it and
// expects the leak to be reported: proof that leak detection is on, so that
// the other tests would show a leak too.
#include "txfilter.h"

namespace {

void* volatile held = nullptr;

// The record is made and dropped in a frame of its own, whose stale words the
// scrub overwrites: an address left behind on the stack would keep the record
// reachable, and the leak unseen.
[[gnu::noinline]] void LeakOneRecord() {
  held = VwAllocProc();
  held = nullptr;
}

[[gnu::noinline]] void ScrubStack() {
  volatile char bytes[16384];
  for (volatile char& b : bytes) b = 0;
}

}  // namespace

int main() {
  LeakOneRecord();
  ScrubStack();
  return 0;
}
