// Internal to the filter and its tests; a host must not include this header.
// Counting, failing memory methods for tests: they track every live block
// and make a chosen allocation (or every one from it on) fail.
#pragma once

#include <cstdint>

namespace txf {

class MemoryFaults {
 public:
  // Installs the counting methods over the default ones and resets the counts.
  static void Install();
  static void Uninstall();
  // The nth allocation from now (1: the next one) fails, alone or with every
  // later one; 0 cancels. Reallocations count as allocations.
  static void FailAllocation(uint32_t nth, bool persistent = false);
  static uint32_t Allocations();  // attempted since Install
  static uint32_t Failures();     // made to fail since Install
  static int32_t LiveBlocks();    // allocated and not yet freed
  static int32_t LockedBlocks();  // live blocks with a lock held
};

// Installs the counting methods for a scope.
class ScopedMemoryFaults {
 public:
  ScopedMemoryFaults() { MemoryFaults::Install(); }
  ~ScopedMemoryFaults() { MemoryFaults::Uninstall(); }
  ScopedMemoryFaults(const ScopedMemoryFaults&) = delete;
  ScopedMemoryFaults& operator=(const ScopedMemoryFaults&) = delete;
};

}  // namespace txf
