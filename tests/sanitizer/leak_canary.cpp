// Leaks one instance record on purpose. The sanitizer build runs it and
// expects the leak to be reported: proof that leak detection is on, so that
// the other tests would show a leak too.
#include "txfilter.h"

namespace {
void* volatile held = nullptr;
}

int main() {
  held = VwAllocProc();
  held = nullptr;
  return 0;
}
