// Global memory by handle over the C library's allocator, the platform's
// methods everywhere but Windows. A handle is the address of a small fixed
// header that points at the block's bytes, so a movable block keeps its
// handle when its bytes move.
#include "platform/memory.h"

#include <cstdlib>
#include <cstring>

namespace txf {
namespace {

constexpr uint32_t kBlockMagic = 0x4D454D42;  // "BMEM"
constexpr uint32_t kBlockFreed = 0x44454546;  // "FEED"
// Fresh movable bytes without kMemZeroInit get this pattern, so a field that
// is read before it is set shows up in tests instead of reading as zero.
constexpr unsigned char kUnsetFill = 0xCD;

struct BlockHeader {
  uint32_t Magic;
  uint32_t Flags;
  uint32_t Size;
  uint32_t Locks;
  unsigned char* Bytes;
};

BlockHeader* HeaderOf(MemHandle block) {
  auto* header = reinterpret_cast<BlockHeader*>(static_cast<uintptr_t>(block));
  if (header == nullptr || header->Magic != kBlockMagic) return nullptr;
  return header;
}

unsigned char* NewBytes(uint32_t size) {
  // A block of 0 bytes still gets an address of its own.
  return static_cast<unsigned char*>(std::malloc(size == 0 ? 1 : size));
}

MemHandle DefaultAlloc(uint32_t flags, uint32_t size) {
  auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader)));
  if (header == nullptr) return 0;
  unsigned char* bytes = NewBytes(size);
  if (bytes == nullptr) {
    std::free(header);
    return 0;
  }
  std::memset(bytes, (flags & kMemZeroInit) != 0 || (flags & kMemMovable) == 0 ? 0 : kUnsetFill, size);
  *header = BlockHeader{kBlockMagic, flags, size, 0, bytes};
  return static_cast<MemHandle>(reinterpret_cast<uintptr_t>(header));
}

MemHandle DefaultReAlloc(MemHandle block, uint32_t size, uint32_t flags) {
  BlockHeader* header = HeaderOf(block);
  if (header == nullptr) return 0;
  // The bytes always move, so an address kept across a reallocation is a
  // fault that the sanitizers see.
  unsigned char* bytes = NewBytes(size);
  if (bytes == nullptr) return 0;
  const uint32_t kept = size < header->Size ? size : header->Size;
  std::memcpy(bytes, header->Bytes, kept);
  if (size > kept) {
    std::memset(bytes + kept, (flags & kMemZeroInit) != 0 ? 0 : kUnsetFill, size - kept);
  }
  std::free(header->Bytes);
  header->Bytes = bytes;
  header->Size = size;
  return block;
}

void* DefaultLock(MemHandle block) {
  BlockHeader* header = HeaderOf(block);
  if (header == nullptr) return nullptr;
  ++header->Locks;
  return header->Bytes;
}

uint32_t DefaultUnlock(MemHandle block) {
  BlockHeader* header = HeaderOf(block);
  if (header == nullptr || header->Locks == 0) return 0;
  return --header->Locks;
}

MemHandle DefaultFree(MemHandle block) {
  BlockHeader* header = HeaderOf(block);
  if (header == nullptr) return block;
  header->Magic = kBlockFreed;
  std::free(header->Bytes);
  std::free(header);
  return 0;
}

}  // namespace

constexpr MemoryMethods kPlatformMemoryMethods = {DefaultAlloc, DefaultReAlloc, DefaultLock, DefaultUnlock,
                                                  DefaultFree};

uint32_t MemSize(MemHandle block) {
  BlockHeader* header = HeaderOf(block);
  return header == nullptr ? 0 : header->Size;
}

}  // namespace txf
