// The memory hook of the filter's tests over Windows' global memory: the
// counting, failing methods wrap the system's GlobalAlloc family in the
// filter linked into this program, a chosen allocation fails, and every
// block of an instance is freed. Prints "N passed, N failed".
#include <cstdio>

#include "platform/memory.h"
#include "platform/memory_fault.h"
#include "txfilter.h"

namespace {

int gPassed = 0, gFailed = 0;

void Check(bool ok, const char* what) {
  ok ? ++gPassed : ++gFailed;
  if (!ok) std::printf("FAILED: %s\n", what);
}

}  // namespace

int main() {
  txf::ScopedMemoryFaults faults;
  void* proc = VwAllocProc();
  Check(proc != nullptr, "an instance from the system's global memory");
  Check(txf::MemoryFaults::LiveBlocks() == 1, "one block is counted");
  VwFreeProc(proc);
  Check(txf::MemoryFaults::LiveBlocks() == 0, "the instance frees its block");

  txf::MemoryFaults::FailAllocation(1);
  Check(VwAllocProc() == nullptr, "the chosen allocation fails");
  Check(txf::MemoryFaults::Failures() == 1, "the failure is counted");

  const txf::MemHandle block = txf::MemAlloc(txf::kMemMovable, 100);
  auto* bytes = static_cast<unsigned char*>(txf::MemLock(block));
  Check(bytes != nullptr, "a movable block locks");
  bytes[99] = 7;
  txf::MemUnlock(block);
  const txf::MemHandle grown = txf::MemReAlloc(block, 100000, txf::kMemMovable);
  Check(grown != 0, "a movable block grows");
  bytes = static_cast<unsigned char*>(txf::MemLock(grown));
  Check(bytes != nullptr && bytes[99] == 7, "its bytes move with it");
  txf::MemUnlock(grown);
  Check(txf::MemFree(grown) == 0 && txf::MemoryFaults::LiveBlocks() == 0, "it is freed");
  std::printf("%d passed, %d failed\n", gPassed, gFailed);
  return gFailed != 0;
}
