// The global-memory layer and its fault hook.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/memory.h"
#include "platform/memory_fault.h"

namespace txf {
namespace {

// Two locks on the same block must give the same address, since a fixed block does not move. Each
// lock is paired with an unlock before the free, and a free that succeeds answers 0.
TEST(Memory, FixedZeroBlockIsZeroAndStaysPut) {
  const MemHandle block = MemAlloc(kMemFixedZero, 100);
  ASSERT_NE(block, 0u);
  auto* bytes = static_cast<unsigned char*>(MemLock(block));
  ASSERT_NE(bytes, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(MemLock(block), bytes);
  MemUnlock(block);
  MemUnlock(block);
  EXPECT_EQ(MemFree(block), 0u);
}

// The handle is what survives a reallocation, not the address. The contents are therefore compared
// through a fresh MemLock after the growth, never through a pointer kept from before it.
TEST(Memory, MovableBlockKeepsHandleAndContentsAcrossGrowth) {
  const MemHandle block = MemAlloc(kMemMovable, 8);
  ASSERT_NE(block, 0u);
  std::memcpy(MemLock(block), "abcdefgh", 8);
  MemUnlock(block);
  EXPECT_EQ(MemReAlloc(block, 4096, kMemMovable), block);
  EXPECT_EQ(MemSize(block), 4096u);
  EXPECT_EQ(std::memcmp(MemLock(block), "abcdefgh", 8), 0);
  MemUnlock(block);
  MemFree(block);
}

TEST(Memory, NoBlockLocksToNull) {
  EXPECT_EQ(MemLock(0), nullptr);
  EXPECT_EQ(MemSize(0), 0u);
}

TEST(MemoryFaults, FailsTheChosenAllocationOnlyOrFromItOn) {
  ScopedMemoryFaults faults;
  // Counting starts at this call: a is allocation 1, b is 2 and fails, c is 3 and succeeds, which
  // leaves two live blocks.
  MemoryFaults::FailAllocation(2);
  const MemHandle a = MemAlloc(kMemMovable, 1);
  const MemHandle b = MemAlloc(kMemMovable, 1);
  const MemHandle c = MemAlloc(kMemMovable, 1);
  EXPECT_NE(a, 0u);
  EXPECT_EQ(b, 0u);
  EXPECT_NE(c, 0u);
  EXPECT_EQ(MemoryFaults::LiveBlocks(), 2);

  // The count starts again, but the failure total does not: b's failure plus the two below make 3.
  MemoryFaults::FailAllocation(1, /*persistent=*/true);
  EXPECT_EQ(MemAlloc(kMemFixedZero, 1), 0u);
  EXPECT_EQ(MemReAlloc(a, 64, kMemMovable), 0u);  // a reallocation is an allocation
  EXPECT_EQ(MemSize(a), 1u);                      // and a failed one leaves the block intact
  EXPECT_EQ(MemoryFaults::Failures(), 3u);

  MemoryFaults::FailAllocation(0);
  MemLock(c);
  EXPECT_EQ(MemoryFaults::LockedBlocks(), 1);
  MemUnlock(c);
  MemFree(a);
  MemFree(c);
  EXPECT_EQ(MemoryFaults::LiveBlocks(), 0);
  EXPECT_EQ(MemoryFaults::LockedBlocks(), 0);
}

}  // namespace
}  // namespace txf
