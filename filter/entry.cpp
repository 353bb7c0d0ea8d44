// The entry points that do not read the stream: the routine table, the
// instance record's allocation, the output-routine slots, the user words, the
// snapshot of the save area, the information queries and the no-op points.
#include <cstring>

#include "memory.h"
#include "proc.h"
#include "txfilter.h"

using namespace txf;

namespace {

// The declared file types, in the order the information query answers them.
struct FileTypeEntry {
  // 16 bits wide, because kInfoFileTypes writes each id as a 16-bit word.
  uint16_t Id;
  const char* Name;
};
// The position in this table is the position in the answer, so reordering entries changes what
// hosts see. OpenStream also handles kTypeUndeclaredAnsi and kTypeJis7, which are not declared
// here.
constexpr FileTypeEntry kFileTypeTable[kFileTypeCount] = {
    {kTypeAscii7, "ASCII 7 bit"},      {kTypeAscii8, "ASCII 8 bit"},
    {kTypeAnsi7, "ANSI 7 bit"},        {kTypeAnsi8, "ANSI 8 bit"},
    {kTypeMac7, "Mac 7 bit"},          {kTypeMac8, "Mac 8 bit"},
    {kTypeUnicode, "Unicode"},         {kTypeLatin2, "Latin2"},
    {kTypeShiftJis, "ShiftJIS"},       {kTypeJapaneseEuc, "Japanese EUC"},
    {kTypeChineseGb, "Chinese GB"},    {kTypeKoreanHangul, "Korean Hangul"},
    {kTypeChineseBig5, "Chinese Big 5"}, {kTypeCyrillic1251, "Cyrillic (Ansi 1251)"},
    {kTypeCyrillicKoi8r, "Cyrillic (KOI8-R)"}, {kTypeTextMail, "Text Mail"},
};

constexpr char kBuildDate[] = __DATE__;  // "Mmm dd yyyy"
constexpr char kBuildTime[] = __TIME__;  // "hh:mm:ss"
// Both sizes include the terminating zero, which the queries copy too, so a host needs room for 12
// and 9 bytes.
static_assert(sizeof(kBuildDate) == 12 && sizeof(kBuildTime) == 9);

uint32_t CodeWord(const void* routine) { return Word(routine); }

// memcpy lets the host's buffer have any alignment. Only two bytes change, so a host reading the
// answer as a 32-bit variable must clear it first.
void PutU16(void* out, uint16_t value) { std::memcpy(out, &value, sizeof value); }
void PutU32(void* out, uint32_t value) { std::memcpy(out, &value, sizeof value); }

}  // namespace

// Fills the slots the host has not set, so they hold a callable address instead of null.
extern "C" uint32_t txf::NoOpRoutine() noexcept { return kNoRoutineAnswer; }

extern "C" {

void VwGetRtns(uint32_t* table, uint32_t version) noexcept {
  if (table == nullptr) return;
  const uint16_t v = static_cast<uint16_t>(version);
  table[kRtnStreamOpen] = CodeWord(reinterpret_cast<const void*>(&VwStreamOpen));
  table[kRtnStreamSection] = CodeWord(reinterpret_cast<const void*>(&VwStreamSection));
  table[kRtnStreamRead] = CodeWord(reinterpret_cast<const void*>(&VwStreamRead));
  table[kRtnStreamTell] = CodeWord(reinterpret_cast<const void*>(&VwStreamTell));
  table[kRtnStreamSeek] = CodeWord(reinterpret_cast<const void*>(&VwStreamSeek));
  table[kRtnGetInfo] = CodeWord(reinterpret_cast<const void*>(&VwGetInfo));
  table[kRtnGetData] = CodeWord(reinterpret_cast<const void*>(&VwGetData));
  table[kRtnSetData] = CodeWord(reinterpret_cast<const void*>(&VwSetData));
  table[kRtnLocalUp] = CodeWord(reinterpret_cast<const void*>(&VwLocalUp));
  table[kRtnLocalDown] = CodeWord(reinterpret_cast<const void*>(&VwLocalDown));
  table[kRtnAllocProc] = CodeWord(reinterpret_cast<const void*>(&VwAllocProc));
  table[kRtnFreeProc] = CodeWord(reinterpret_cast<const void*>(&VwFreeProc));
  table[kRtnSetUser] = CodeWord(reinterpret_cast<const void*>(&VwSetUser));
  table[kRtnSetSoRtn] = CodeWord(reinterpret_cast<const void*>(&VwSetSoRtn));
  table[kRtnStreamClose] = CodeWord(reinterpret_cast<const void*>(&VwStreamClose));
  // Cleared so that old contents of the host's table are not taken for a routine address.
  table[15] = 0;
  table[16] = 0;
  table[kRtnStreamReadRecord] = CodeWord(reinterpret_cast<const void*>(&VwStreamReadRecord));
  if (v >= 19) table[kRtnDoSpecial] = CodeWord(reinterpret_cast<const void*>(&VwDoSpecial));
  // Writes up to index 21, so a host naming version 22 or later must supply at least 22 words.
  // Version 20 gets VwDoSpecial but leaves slots 19 to 21 untouched.
  if (v >= 22) {
    table[19] = 0;
    table[20] = 0;
    table[21] = 0;
  }
}

void* VwAllocProc(void) noexcept {
  const MemHandle block = MemAlloc(kMemFixedZero, sizeof(Proc));
  if (block == 0) return nullptr;
  auto* proc = static_cast<Proc*>(MemLock(block));
  // The block exists but has no usable address, so it is released here; the caller gets only null
  // and could not free it.
  if (proc == nullptr) {
    MemFree(block);
    return nullptr;
  }
  // The host receives just the address, while freeing needs the handle, so the record carries its
  // own. The block stays locked until VwFreeProc, which keeps the address valid.
  proc->SelfHandle = block;
  return proc;
}

void VwFreeProc(void* address) noexcept {
  if (address == nullptr) return;
  // Read before the block is released, because the handle lives inside it.
  const MemHandle block = ProcOf(address)->SelfHandle;
  if (block == 0) return;
  // Balances the lock that VwAllocProc left in place.
  MemUnlock(block);
  MemFree(block);
}

void VwLocalUp(uint32_t word, uint32_t* where, void* address) noexcept {
  if (where != nullptr) *where = word;
  Proc* proc = ProcOf(address);
  const uint32_t noop = CodeWord(reinterpret_cast<const void*>(&NoOpRoutine));
  // Overwrites every slot, including routines the host has already set.
  for (uint32_t& slot : proc->Routines) slot = noop;
}

void VwLocalDown(uint32_t word, uint32_t* where) noexcept {
  if (where != nullptr) *where = word;
}

void VwSetSoRtn(uint32_t id, void* routine, void* address) noexcept {
  // The id is cut to a signed 16-bit value, so 0x10034 selects 52. An id without a slot is
  // ignored, and the host gets no sign of it.
  const int slot = RoutineSlot(static_cast<int16_t>(id));
  if (slot < 0) return;
  // A null routine puts the default back, which lets a host withdraw one of its own.
  ProcOf(address)->Routines[slot] =
      routine != nullptr ? Word(routine) : CodeWord(reinterpret_cast<const void*>(&NoOpRoutine));
}

void VwSetUser(uint32_t user1, uint32_t user2, void* address) noexcept {
  Proc* proc = ProcOf(address);
  proc->User1 = user1;
  proc->User2 = user2;
}

// Copies the first kSaveAreaSize bytes of the record as they are, so a field that must survive a
// save and restore has to lie within them. save needs that much room.
void VwGetData(void* save, void* address) noexcept { std::memcpy(save, address, kSaveAreaSize); }

void VwSetData(const void* save, void* address) noexcept { std::memcpy(address, save, kSaveAreaSize); }

// The answer's width depends on the query: two or four bytes, a string or an array. An unknown
// query returns 0 and leaves out unchanged.
uint32_t VwGetInfo(void* out, uint32_t query) noexcept {
  // Nowhere to write the answer: answered as a query the filter does not know.
  if (out == nullptr) return 0;
  switch (static_cast<uint16_t>(query)) {
    // Answered in 16 bits, so the save area must stay below 65536 bytes.
    case kInfoSaveSize: PutU16(out, kSaveAreaSize); break;
    case kInfoRoutineOffset: PutU16(out, offsetof(Proc, Routines)); break;
    // A byte offset from the instance's address. Slots are four bytes each, so slot 3 would lie 12
    // bytes past the start of Routines.
    case kInfoSlot52Offset: PutU16(out, offsetof(Proc, Routines) + 4 * RoutineSlot(52)); break;
    case kInfoBlockLinePosOffset: PutU16(out, offsetof(Proc, BlockLinePos)); break;
    case kInfoBreakSlotOffset: PutU16(out, offsetof(Proc, Routines) + 4 * RoutineSlot(kOutBreak)); break;
    case kInfoFileTypeCount: PutU16(out, kFileTypeCount); break;
    case kInfoFileTypes:
      for (int i = 0; i < kFileTypeCount; ++i) {
        // Entry 3, kTypeAnsi8, goes to bytes 6 and 7. The buffer must hold 2 * kFileTypeCount
        // bytes.
        PutU16(static_cast<unsigned char*>(out) + 2 * i, kFileTypeTable[i].Id);
      }
      break;
    case kInfoBuildDate: std::memcpy(out, kBuildDate, sizeof kBuildDate); break;
    case kInfoBuildTime: std::memcpy(out, kBuildTime, sizeof kBuildTime); break;
    // Known queries whose answer is zero: they write it and return 1, unlike the default case.
    case 10:
    case 11: PutU16(out, 0); break;
    case kInfoMarker: PutU32(out, kFilterMarker); break;
    case 13: PutU32(out, 0); break;
    default: return 0;
  }
  return 1;
}

void VwGetSectionData(void) noexcept {}
void VwSetSectionData(void) noexcept {}
void VwStreamReadRecord(void) noexcept {}

// On Windows, returning 0 at process attach would make the library fail to load.
uint32_t DllMain(void*, uint32_t, void*) noexcept { return 1; }

}  // extern "C"
