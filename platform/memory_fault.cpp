// Counting, failing memory methods over the default ones. Test support only:
// not part of the filter library.
#include "platform/memory_fault.h"

#include <set>

#include "platform/memory.h"

namespace txf {
namespace {

struct FaultState {
  uint32_t Allocations = 0;
  uint32_t Failures = 0;
  uint32_t FailAt = 0;  // allocation number that fails; 0 none
  bool Persistent = false;
  std::set<MemHandle> Live;
  // Holds handles, not lock counts: a block locked twice is one entry.
  std::set<MemHandle> Locked;
};

FaultState& State() {
  static FaultState state;
  return state;
}

bool ShouldFail() {
  FaultState& s = State();
  // Counted before the test, so attempts made to fail use up numbers too.
  ++s.Allocations;
  // With FailAt 5, attempt 5 fails and 6 succeeds; if Persistent, 6 and later fail as well.
  if (s.FailAt != 0 && (s.Allocations == s.FailAt || (s.Persistent && s.Allocations > s.FailAt))) {
    ++s.Failures;
    return true;
  }
  return false;
}

MemHandle CountingAlloc(uint32_t flags, uint32_t size) {
  if (ShouldFail()) return 0;
  MemHandle block = DefaultMemoryMethods().Alloc(flags, size);
  if (block != 0) State().Live.insert(block);
  return block;
}

MemHandle CountingReAlloc(MemHandle block, uint32_t size, uint32_t flags) {
  if (ShouldFail()) return 0;
  // Live needs no update: the default method keeps the handle when the bytes move, and leaves the
  // block intact on failure.
  return DefaultMemoryMethods().ReAlloc(block, size, flags);
}

void* CountingLock(MemHandle block) {
  void* bytes = DefaultMemoryMethods().Lock(block);
  if (bytes != nullptr) State().Locked.insert(block);
  return bytes;
}

uint32_t CountingUnlock(MemHandle block) {
  uint32_t left = DefaultMemoryMethods().Unlock(block);
  // Nested locks keep the entry until the last one is released. 0 also comes back for a block that
  // was not locked, where erasing does nothing.
  if (left == 0) State().Locked.erase(block);
  return left;
}

MemHandle CountingFree(MemHandle block) {
  MemHandle result = DefaultMemoryMethods().Free(block);
  // A nonzero result means the default method did not recognise the handle, so both sets stay as
  // they are.
  if (result == 0) {
    State().Live.erase(block);
    State().Locked.erase(block);
  }
  return result;
}

constexpr MemoryMethods kCountingMethods = {CountingAlloc, CountingReAlloc, CountingLock, CountingUnlock,
                                            CountingFree};

}  // namespace

void MemoryFaults::Install() {
  State() = FaultState{};
  SetMemoryMethods(&kCountingMethods);
}

void MemoryFaults::Uninstall() {
  // The counts stay readable until the next Install, but no longer follow what is allocated or
  // freed.
  SetMemoryMethods(nullptr);
  State().FailAt = 0;
}

void MemoryFaults::FailAllocation(uint32_t nth, bool persistent) {
  FaultState& s = State();
  // Turns the relative number into an absolute one: after 3 attempts, nth 2 gives 5.
  s.FailAt = nth == 0 ? 0 : s.Allocations + nth;
  s.Persistent = persistent;
}

uint32_t MemoryFaults::Allocations() { return State().Allocations; }
uint32_t MemoryFaults::Failures() { return State().Failures; }
int32_t MemoryFaults::LiveBlocks() { return static_cast<int32_t>(State().Live.size()); }
int32_t MemoryFaults::LockedBlocks() { return static_cast<int32_t>(State().Locked.size()); }

}  // namespace txf
