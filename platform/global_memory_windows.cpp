// Global memory by handle over Windows' own global-memory functions, the
// platform's methods in the DLL. The filter's flags are the system's
// (fixed 0, movable 2, zero-filled 0x40) and a handle is the block's HGLOBAL.
#include <windows.h>

#include "platform/memory.h"

namespace txf {
namespace {

static_assert(kMemFixed == GMEM_FIXED && kMemMovable == GMEM_MOVEABLE && kMemZeroInit == GMEM_ZEROINIT);

HGLOBAL Block(MemHandle block) { return reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(block)); }
MemHandle HandleOf(HGLOBAL block) { return static_cast<MemHandle>(reinterpret_cast<uintptr_t>(block)); }

MemHandle SystemAlloc(uint32_t flags, uint32_t size) { return HandleOf(GlobalAlloc(flags, size)); }

// A movable block may move to grow (its handle stays); on failure the block
// stays as it was.
MemHandle SystemReAlloc(MemHandle block, uint32_t size, uint32_t flags) {
  return HandleOf(GlobalReAlloc(Block(block), size, flags));
}

void* SystemLock(MemHandle block) { return GlobalLock(Block(block)); }

// Nonzero while the block is still locked.
uint32_t SystemUnlock(MemHandle block) { return GlobalUnlock(Block(block)) != 0 ? 1 : 0; }

MemHandle SystemFree(MemHandle block) { return HandleOf(GlobalFree(Block(block))); }

}  // namespace

constexpr MemoryMethods kPlatformMemoryMethods = {SystemAlloc, SystemReAlloc, SystemLock, SystemUnlock,
                                                  SystemFree};

}  // namespace txf
