// The one table of memory methods every allocation of the filter goes
// through: the platform's own (heap_memory.cpp, global_memory_windows.cpp)
// unless a test has put its counting, failing ones in their place.
#include "platform/memory.h"

namespace txf {
namespace {

// Stands for the operating system's allocator: the one piece of process-wide
// state, changed only by tests.
const MemoryMethods* gMethods = &kPlatformMemoryMethods;

}  // namespace

const MemoryMethods& DefaultMemoryMethods() { return kPlatformMemoryMethods; }

const MemoryMethods* SetMemoryMethods(const MemoryMethods* methods) {
  const MemoryMethods* previous = gMethods;
  gMethods = methods != nullptr ? methods : &kPlatformMemoryMethods;
  return previous;
}

MemHandle MemAlloc(uint32_t flags, uint32_t size) { return gMethods->Alloc(flags, size); }
MemHandle MemReAlloc(MemHandle block, uint32_t size, uint32_t flags) {
  return gMethods->ReAlloc(block, size, flags);
}
void* MemLock(MemHandle block) { return gMethods->Lock(block); }
uint32_t MemUnlock(MemHandle block) { return gMethods->Unlock(block); }
MemHandle MemFree(MemHandle block) { return gMethods->Free(block); }

void* MemAllocLocked(uint32_t flags, uint32_t size, MemHandle* handle) {
  const MemHandle block = MemAlloc(flags, size);
  if (block == 0) return nullptr;
  void* bytes = MemLock(block);
  if (bytes == nullptr) {
    MemFree(block);
    return nullptr;
  }
  *handle = block;
  return bytes;
}

}  // namespace txf
