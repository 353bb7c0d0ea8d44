// The instance record's life: its allocation and release, the output-routine
// slots with their default routine, and the information queries, whose
// answers are offsets into the record, the declared file types and the date
// of the build.
#include "core/instance.h"

#include <cstring>

#include "platform/memory.h"

namespace txf {
namespace {

// The declared file types, in the order the information query answers them.
struct FileTypeEntry {
  uint16_t Id;
  const char* Name;
};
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
static_assert(sizeof(kBuildDate) == 12 && sizeof(kBuildTime) == 9);

uint32_t NoOpWord() { return Word(reinterpret_cast<const void*>(&NoOpRoutine)); }

void PutU16(void* out, uint16_t value) { std::memcpy(out, &value, sizeof value); }
void PutU32(void* out, uint32_t value) { std::memcpy(out, &value, sizeof value); }

}  // namespace

extern "C" uint32_t NoOpRoutine() noexcept { return kNoRoutineAnswer; }

Proc* AllocProc() {
  const MemHandle block = MemAlloc(kMemFixedZero, sizeof(Proc));
  if (block == 0) return nullptr;
  auto* proc = static_cast<Proc*>(MemLock(block));
  if (proc == nullptr) {
    MemFree(block);
    return nullptr;
  }
  proc->SelfHandle = block;
  return proc;
}

void FreeProc(Proc* proc) {
  if (proc == nullptr) return;
  const MemHandle block = proc->SelfHandle;
  if (block == 0) return;
  MemUnlock(block);
  MemFree(block);
}

void ResetRoutines(Proc& proc) {
  const uint32_t noop = NoOpWord();
  for (uint32_t& slot : proc.Routines) slot = noop;
}

void SetRoutine(Proc& proc, uint32_t id, void* routine) {
  const int slot = RoutineSlot(static_cast<int16_t>(id));
  if (slot < 0) return;
  proc.Routines[slot] = routine != nullptr ? Word(routine) : NoOpWord();
}

uint32_t AnswerInfo(void* out, uint32_t query) {
  switch (static_cast<uint16_t>(query)) {
    case kInfoSaveSize: PutU16(out, kSaveAreaSize); break;
    case kInfoRoutineOffset: PutU16(out, offsetof(Proc, Routines)); break;
    case kInfoSlot52Offset: PutU16(out, offsetof(Proc, Routines) + 4 * RoutineSlot(52)); break;
    case kInfoBlockLinePosOffset: PutU16(out, offsetof(Proc, BlockLinePos)); break;
    case kInfoBreakSlotOffset: PutU16(out, offsetof(Proc, Routines) + 4 * RoutineSlot(kOutBreak)); break;
    case kInfoFileTypeCount: PutU16(out, kFileTypeCount); break;
    case kInfoFileTypes:
      for (int i = 0; i < kFileTypeCount; ++i) {
        PutU16(static_cast<unsigned char*>(out) + 2 * i, kFileTypeTable[i].Id);
      }
      break;
    case kInfoBuildDate: std::memcpy(out, kBuildDate, sizeof kBuildDate); break;
    case kInfoBuildTime: std::memcpy(out, kBuildTime, sizeof kBuildTime); break;
    case kInfoReserved10:
    case kInfoReserved11: PutU16(out, 0); break;
    case kInfoMarker: PutU32(out, kFilterMarker); break;
    case kInfoReserved13: PutU32(out, 0); break;
    default: return 0;
  }
  return 1;
}

}  // namespace txf
