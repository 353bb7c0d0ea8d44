// The entry points that do not read the stream: routine table, instance
// record, routine slots, user words, snapshot area and information queries.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "core/proc.h"
#include "platform/memory_fault.h"
#include "tests/support/harness.h"

namespace {

using txf::Proc;

// Takes a full copy of the kProcSize bytes of a record, so a before and an after image stay
// independent of later writes to it.
std::vector<unsigned char> BytesOf(const void* proc) {
  const auto* p = static_cast<const unsigned char*>(proc);
  return std::vector<unsigned char>(p, p + kProcSize);
}

// Reads one 32-bit word at a byte offset, not a slot index. Copying with memcpy avoids alignment
// and aliasing trouble on the raw record.
uint32_t SlotWordAt(const void* proc, size_t offset) {
  uint32_t word;
  std::memcpy(&word, static_cast<const unsigned char*>(proc) + offset, 4);
  return word;
}

// A unique_ptr to void has no usable default deleter. This one hands the record back through
// VwFreeProc, also when a failed ASSERT leaves a test early.
struct ProcDeleter {
  void operator()(void* p) const { VwFreeProc(p); }
};
using ProcPtr = std::unique_ptr<void, ProcDeleter>;

// Only the address matters here: it is a routine word that can be told apart from the default one.
uint32_t Dummy() { return 0; }

TEST(Instance, AllocProcIsZeroFilledAndKnowsItsHandle) {
  // Declared before the record, so it is destroyed after it and the record's release still falls
  // inside its scope.
  txf::ScopedMemoryFaults faults;
  ProcPtr proc(VwAllocProc());
  ASSERT_NE(proc, nullptr);
  auto* p = static_cast<Proc*>(proc.get());
  EXPECT_NE(p->SelfHandle, 0u);
  std::vector<unsigned char> bytes = BytesOf(p);
  // The handle is the one field that may differ from zero. It is cleared in the copy only, because
  // the record needs its own handle to be freed.
  std::memset(bytes.data() + offsetof(Proc, SelfHandle), 0, 4);
  EXPECT_EQ(bytes, std::vector<unsigned char>(kProcSize, 0));
  EXPECT_EQ(txf::MemoryFaults::LiveBlocks(), 1);
  // Freed by hand, since the live count below would otherwise be taken before the deleter runs.
  proc.reset();
  EXPECT_EQ(txf::MemoryFaults::LiveBlocks(), 0);
}

TEST(Instance, AllocProcAnswersNullWhenMemoryIsExhausted) {
  txf::ScopedMemoryFaults faults;
  txf::MemoryFaults::FailAllocation(1);
  EXPECT_EQ(VwAllocProc(), nullptr);
  EXPECT_EQ(txf::MemoryFaults::LiveBlocks(), 0);
}

TEST(Instance, FreeProcIgnoresNullAndRecordsWithoutHandle) {
  VwFreeProc(nullptr);
  Proc local{};  // a record the filter did not allocate: handle 0
  // The record lives on the stack, so the call has to leave it alone on the strength of its zero
  // handle.
  VwFreeProc(&local);
  // There is no value to check; the test passes when both calls return.
  SUCCEED();
}

TEST(Instance, LocalUpStoresTheWordAndFillsEverySlotOnly) {
  ProcPtr proc(VwAllocProc());
  // The fill makes any stray write visible. It stops before SelfHandle, which the deleter still
  // needs.
  std::memset(proc.get(), 0x5A, offsetof(Proc, SelfHandle));
  const std::vector<unsigned char> before = BytesOf(proc.get());
  uint32_t where = 0;
  VwLocalUp(0x12345678, &where, proc.get());
  EXPECT_EQ(where, 0x12345678u);
  const std::vector<unsigned char> after = BytesOf(proc.get());
  // The first slot's word is the reference for all the others; differing from the fill pattern
  // proves that it was written.
  const uint32_t noop = SlotWordAt(proc.get(), offsetof(Proc, Routines));
  EXPECT_NE(noop, 0x5A5A5A5Au);
  for (size_t i = 0; i < kProcSize; ++i) {
    // The slots are taken to run from Routines up to User1, so a field put between the two would
    // be exempt from this check.
    const bool inSlots = i >= offsetof(Proc, Routines) && i < offsetof(Proc, User1);
    if (!inSlots) {
      ASSERT_EQ(after[i], before[i]) << "byte " << i;
    }
  }
  for (int slot = 0; slot < kRoutineSlotCount; ++slot) {
    ASSERT_EQ(SlotWordAt(proc.get(), offsetof(Proc, Routines) + 4 * slot), noop) << slot;
  }
  VwLocalDown(7, &where);
  EXPECT_EQ(where, 7u);
}

// The offsets follow three rules: ids 1 to 35 lie at 420 + 4 * id (5 gives 440), ids 36 to 103 at
// 424 + 4 * id (36 gives 568), and 104 takes the gap at 564. Only the low 16 bits count, so
// 0x10005 acts as 5. Ids outside 1 to 104 change nothing.
TEST(Instance, SetSoRtnMapsIdsToSlots) {
  struct Case {
    int32_t Id;
    int Offset;  // byte offset of the slot that changes, -1 for none
  };
  const Case cases[] = {{1, 424},  {5, 440},  {35, 560},  {36, 568},  {52, 632}, {103, 836},
                        {104, 564}, {0, -1},  {105, -1},  {-1, -1},   {-32768, -1}, {0x10005, 440}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Id);
    // A fresh record for each case keeps an earlier registration from hiding a wrong slot.
    ProcPtr proc(VwAllocProc());
    uint32_t where;
    VwLocalUp(0, &where, proc.get());
    const std::vector<unsigned char> before = BytesOf(proc.get());
    VwSetSoRtn(static_cast<uint32_t>(c.Id), reinterpret_cast<void*>(&Dummy), proc.get());
    const std::vector<unsigned char> after = BytesOf(proc.get());
    for (size_t i = 0; i < kProcSize; ++i) {
      // With an offset of -1 no byte is exempt, so the whole record has to stay as it was.
      const bool inSlot = c.Offset >= 0 && i >= static_cast<size_t>(c.Offset) && i < static_cast<size_t>(c.Offset) + 4;
      if (!inSlot) {
        ASSERT_EQ(after[i], before[i]) << "byte " << i;
      }
    }
    if (c.Offset >= 0) {
      EXPECT_EQ(SlotWordAt(proc.get(), c.Offset), txf::Word(reinterpret_cast<void*>(&Dummy)));
    }
  }
}

TEST(Instance, NullRoutineRegistersTheDefaultAgain) {
  ProcPtr proc(VwAllocProc());
  uint32_t where;
  VwLocalUp(0, &where, proc.get());
  const uint32_t noop = SlotWordAt(proc.get(), 440);
  VwSetSoRtn(kOutBreak, reinterpret_cast<void*>(&Dummy), proc.get());
  // Null must put the default's word back, not a zero, so that the slot still holds a routine.
  VwSetSoRtn(kOutBreak, nullptr, proc.get());
  EXPECT_EQ(SlotWordAt(proc.get(), 440), noop);
}

TEST(Instance, SetUserStoresTheWords) {
  ProcPtr proc(VwAllocProc());
  VwSetUser(11, 22, proc.get());
  EXPECT_EQ(static_cast<Proc*>(proc.get())->User1, 11u);
  EXPECT_EQ(static_cast<Proc*>(proc.get())->User2, 22u);
}

// Entry kRtnDoSpecial is filled from version 19 on, and entries 19 to 21 are zeroed from 22 on.
// The version counts by its low 16 bits: 0x10012 is treated as 18.
TEST(Instance, RoutineTableByVersion) {
  struct Case {
    uint32_t Version;
    bool DoSpecial;
    bool Zeroes19To21;
  };
  const Case cases[] = {{18, false, false}, {19, true, false}, {21, true, false},
                        {22, true, true},   {40, true, true},  {0x10012, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Version);
    // The prefill tells an entry that was left alone from one set to zero.
    std::vector<uint32_t> table(24, 0xAAAAAAAA);
    VwGetRtns(table.data(), c.Version);
    EXPECT_EQ(table[kRtnStreamOpen], txf::Word(reinterpret_cast<void*>(&VwStreamOpen)));
    EXPECT_EQ(table[kRtnStreamSection], txf::Word(reinterpret_cast<void*>(&VwStreamSection)));
    EXPECT_EQ(table[kRtnStreamRead], txf::Word(reinterpret_cast<void*>(&VwStreamRead)));
    EXPECT_EQ(table[kRtnStreamTell], txf::Word(reinterpret_cast<void*>(&VwStreamTell)));
    EXPECT_EQ(table[kRtnStreamSeek], txf::Word(reinterpret_cast<void*>(&VwStreamSeek)));
    EXPECT_EQ(table[kRtnGetInfo], txf::Word(reinterpret_cast<void*>(&VwGetInfo)));
    EXPECT_EQ(table[kRtnGetData], txf::Word(reinterpret_cast<void*>(&VwGetData)));
    EXPECT_EQ(table[kRtnSetData], txf::Word(reinterpret_cast<void*>(&VwSetData)));
    EXPECT_EQ(table[kRtnLocalUp], txf::Word(reinterpret_cast<void*>(&VwLocalUp)));
    EXPECT_EQ(table[kRtnLocalDown], txf::Word(reinterpret_cast<void*>(&VwLocalDown)));
    EXPECT_EQ(table[kRtnAllocProc], txf::Word(reinterpret_cast<void*>(&VwAllocProc)));
    EXPECT_EQ(table[kRtnFreeProc], txf::Word(reinterpret_cast<void*>(&VwFreeProc)));
    EXPECT_EQ(table[kRtnSetUser], txf::Word(reinterpret_cast<void*>(&VwSetUser)));
    EXPECT_EQ(table[kRtnSetSoRtn], txf::Word(reinterpret_cast<void*>(&VwSetSoRtn)));
    EXPECT_EQ(table[kRtnStreamClose], txf::Word(reinterpret_cast<void*>(&VwStreamClose)));
    EXPECT_EQ(table[15], 0u);
    EXPECT_EQ(table[16], 0u);
    EXPECT_EQ(table[kRtnStreamReadRecord], txf::Word(reinterpret_cast<void*>(&VwStreamReadRecord)));
    EXPECT_EQ(table[kRtnDoSpecial],
              c.DoSpecial ? txf::Word(reinterpret_cast<void*>(&VwDoSpecial)) : 0xAAAAAAAAu);
    for (int i = 19; i <= 21; ++i) EXPECT_EQ(table[i], c.Zeroes19To21 ? 0u : 0xAAAAAAAAu) << i;
    // Even the highest versions must stop at entry 21, or a caller's table of 22 entries would be
    // overrun.
    EXPECT_EQ(table[22], 0xAAAAAAAAu);
  }
}

TEST(Instance, SnapshotCopiesExactlyTheSaveArea) {
  ProcPtr a(VwAllocProc());
  ProcPtr b(VwAllocProc());
  auto* pa = static_cast<unsigned char*>(a.get());
  auto* pb = static_cast<unsigned char*>(b.get());
  // The two patterns differ at every index: 7i + 1 and 3i + 2 could match only if 4i were 1 modulo
  // 256, which is impossible. A byte that was not copied therefore always shows. Both handles stay
  // untouched for the deleters.
  for (size_t i = 0; i < offsetof(Proc, SelfHandle); ++i) {
    pa[i] = static_cast<unsigned char>(i * 7 + 1);
    pb[i] = static_cast<unsigned char>(i * 3 + 2);
  }
  const std::vector<unsigned char> bBefore = BytesOf(pb);
  std::vector<unsigned char> save(kSaveAreaSize + 8, 0xEE);
  VwGetData(save.data(), pa);
  EXPECT_EQ(std::memcmp(save.data(), pa, kSaveAreaSize), 0);
  EXPECT_EQ(save[kSaveAreaSize], 0xEE);  // nothing written behind the area
  VwSetData(save.data(), pb);
  EXPECT_EQ(std::memcmp(pb, pa, kSaveAreaSize), 0);
  // Behind the save area the target must keep its own bytes.
  EXPECT_EQ(std::memcmp(pb + kSaveAreaSize, bBefore.data() + kSaveAreaSize, kProcSize - kSaveAreaSize), 0);
}

TEST(Info, QueriesWriteExactlyTheirAnswers) {
  // Answers are compared low byte first: 412 is 0x019C and gives 9C 01.
  const auto u16 = [](uint16_t v) { return std::vector<unsigned char>{static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)}; };
  std::vector<unsigned char> types;
  // Sixteen ids of two bytes make the 32 bytes expected from query 7, and their order is part of
  // the answer.
  for (uint16_t id : {4000, 4004, 4002, 4005, 4007, 4008, 4003, 4013, 4009, 4014, 4010, 4011, 4012, 1118, 1119, 1132}) {
    types.push_back(static_cast<unsigned char>(id));
    types.push_back(static_cast<unsigned char>(id >> 8));
  }
  struct Case {
    uint32_t Query;
    uint32_t Answer;
    std::vector<unsigned char> Written;  // exact bytes, or only the count for the build stamps
    size_t Count;
  };
  // Queries also count by their low 16 bits, so 0x10001 answers as 1. An unknown query returns 0
  // and leaves the buffer untouched.
  const Case cases[] = {
      {1, 1, u16(412), 2},       {2, 1, u16(424), 2},   {3, 1, u16(632), 2},      {4, 1, u16(400), 2},
      {5, 1, u16(440), 2},       {6, 1, u16(16), 2},    {7, 1, types, 32},        {8, 1, {}, 12},
      {9, 1, {}, 9},             {10, 1, u16(0), 2},    {11, 1, u16(0), 2},       {12, 1, {0x54, 0x58, 0x46, 0x31}, 4},
      {13, 1, {0, 0, 0, 0}, 4},  {0, 0, {}, 0},         {14, 0, {}, 0},           {0xFFFF, 0, {}, 0},
      {0x10001, 1, u16(412), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Query);
    std::vector<unsigned char> out(64, 0xCC);
    EXPECT_EQ(VwGetInfo(out.data(), c.Query), c.Answer);
    // The length is found by walking back over the 0xCC fill, which also catches writes past the
    // answer. An expected answer ending in 0xCC would be measured too short; none here does.
    size_t written = 64;
    while (written > 0 && out[written - 1] == 0xCC) --written;
    EXPECT_EQ(written, c.Count);
    if (!c.Written.empty()) {
      EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + c.Count), c.Written);
    }
  }
  // Without a place for the answer every query is answered as an unknown one.
  for (const Case& c : cases) EXPECT_EQ(VwGetInfo(nullptr, c.Query), 0u) << c.Query;
  // Eleven characters and the closing NUL. The day may be padded with a blank, which the pattern
  // allows.
  char date[12];
  VwGetInfo(date, 8);
  EXPECT_TRUE(std::regex_match(std::string(date), std::regex("[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}"))) << date;
  char time[9];
  VwGetInfo(time, 9);
  EXPECT_TRUE(std::regex_match(std::string(time), std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}"))) << time;
}

TEST(Instance, SectionCallsTheHostsSectionRoutine) {
  txtest::Doc doc("x");
  // The section call reaches the host without any read before it, and the 99 is not passed on: the
  // host sees three zeros.
  EXPECT_EQ(VwStreamSection(99, doc.Proc()), 0u);
  EXPECT_EQ(doc.Compact(), "X");
  EXPECT_EQ(doc.Host().Calls()[0].Args, (std::vector<uint32_t>{0, 0, 0}));
}

TEST(Instance, DefaultRoutineAnswersStopAndFailure) {
  // A host that registers nothing: the read call still returns and a failure
  // is not taken for success.
  ProcPtr proc(VwAllocProc());
  uint32_t where;
  VwLocalUp(0, &where, proc.get());
  txtest::FaultyIo io("abc\r\ndef\r\n");
  VwStreamOpen(io.Io(), kTypeUnicode, "u.txt", nullptr, proc.get());
  EXPECT_EQ(VwStreamRead(0, proc.get()), 0u);
  // The stream is closed by hand because io, declared last, is destroyed before the record.
  VwStreamClose(0, proc.get());
  // The default's 1 is what ends the read above, where no host routine was registered.
  EXPECT_EQ(txf::NoOpRoutine(), 1u);
}

TEST(Instance, LoadEntryPointAnswersOne) {
  // The four reasons are process detach, process attach, thread attach and thread detach. On
  // process attach, Windows takes a 0 as a failed load.
  for (uint32_t reason : {0u, 1u, 2u, 3u}) EXPECT_EQ(DllMain(nullptr, reason, nullptr), 1u);
}

}  // namespace
