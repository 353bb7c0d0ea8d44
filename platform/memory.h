// Internal to the filter; a host must not include this header.
// Global memory by handle: fixed or movable blocks, locked to get an address.
// This is the only code that allocates; everything goes through one table of
// methods, which a test can replace with a counting or failing one.
#pragma once

#include <cstdint>

namespace txf {

using MemHandle = uint32_t;  // 0 is no block

inline constexpr uint32_t kMemFixed = 0x0000;     // the address never moves
inline constexpr uint32_t kMemMovable = 0x0002;   // the contents may move while unlocked
inline constexpr uint32_t kMemZeroInit = 0x0040;  // new bytes are zero
inline constexpr uint32_t kMemFixedZero = kMemFixed | kMemZeroInit;

struct MemoryMethods {
  MemHandle (*Alloc)(uint32_t flags, uint32_t size);                   // 0 when exhausted
  MemHandle (*ReAlloc)(MemHandle block, uint32_t size, uint32_t flags);  // 0 when exhausted; block intact
  void* (*Lock)(MemHandle block);                                      // null for no block
  uint32_t (*Unlock)(MemHandle block);                                 // locks still held
  MemHandle (*Free)(MemHandle block);                                  // 0 on success
};

// The platform's methods: Windows' global memory in the DLL, the C library's
// allocator elsewhere (defined in the one file of each platform).
extern const MemoryMethods kPlatformMemoryMethods;
// The platform's methods, which a test's methods wrap.
const MemoryMethods& DefaultMemoryMethods();
// Installs methods (null: the default ones) and answers the previous ones.
const MemoryMethods* SetMemoryMethods(const MemoryMethods* methods);

MemHandle MemAlloc(uint32_t flags, uint32_t size);
MemHandle MemReAlloc(MemHandle block, uint32_t size, uint32_t flags);
void* MemLock(MemHandle block);
uint32_t MemUnlock(MemHandle block);
MemHandle MemFree(MemHandle block);
// A new block, locked: its address, with its handle in *handle; null, with
// nothing left allocated, when the block or its lock cannot be had.
void* MemAllocLocked(uint32_t flags, uint32_t size, MemHandle* handle);

// Size of a block of the C library's methods, 0 for no block (for the tests
// of the Linux build; the DLL asks the system nothing but its global memory).
uint32_t MemSize(MemHandle block);

}  // namespace txf
