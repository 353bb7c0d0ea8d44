// The instance record's life: its allocation and release, the output-routine
// slots with their default routine, and the information queries, whose
// answers are offsets into the record, the declared file types and the date
// and time of the build.
#include "core/instance.h"

#include <cstring>

#include "platform/memory.h"

namespace txf {
namespace {

// The declared file types, in the order the information query answers them
// (their display names are the host's: host/file_types.cpp).
constexpr uint16_t kFileTypeIds[kFileTypeCount] = {
    kTypeAscii7,      kTypeAscii8,       kTypeAnsi7,         kTypeAnsi8,
    kTypeMac7,        kTypeMac8,         kTypeUnicode,       kTypeLatin2,
    kTypeShiftJis,    kTypeJapaneseEuc,  kTypeChineseGb,     kTypeKoreanHangul,
    kTypeChineseBig5, kTypeCyrillic1251, kTypeCyrillicKoi8r, kTypeTextMail,
};

// The build's date and time come from the build (cmake/build_info.cmake): a
// moment fixed by the source, so that the same source gives the same library.
#if !defined(TXF_BUILD_DATE) || !defined(TXF_BUILD_TIME)
#error "TXF_BUILD_DATE and TXF_BUILD_TIME are defined by the build"
#endif
constexpr char kBuildDate[] = TXF_BUILD_DATE;  // "Mmm dd yyyy"
constexpr char kBuildTime[] = TXF_BUILD_TIME;  // "hh:mm:ss"
static_assert(sizeof(kBuildDate) == 12 && sizeof(kBuildTime) == 9);

uint32_t NoOpWord() { return Word(reinterpret_cast<const void*>(&NoOpRoutine)); }

void PutU16(void* out, uint16_t value) { std::memcpy(out, &value, sizeof value); }
void PutU32(void* out, uint32_t value) { std::memcpy(out, &value, sizeof value); }

}  // namespace

extern "C" uint32_t NoOpRoutine() noexcept { return kNoRoutineAnswer; }

Proc* AllocProc() {
  MemHandle block = 0;
  auto* proc = static_cast<Proc*>(MemAllocLocked(kMemFixedZero, sizeof(Proc), &block));
  if (proc == nullptr) return nullptr;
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
  // Nowhere to write the answer: answered as a query the filter does not know.
  if (out == nullptr) return 0;
  switch (static_cast<uint16_t>(query)) {
    case kInfoSaveSize: PutU16(out, kSaveAreaSize); break;
    case kInfoRoutineOffset: PutU16(out, offsetof(Proc, Routines)); break;
    case kInfoSlot52Offset: PutU16(out, offsetof(Proc, Routines) + 4 * RoutineSlot(52)); break;
    case kInfoBlockLinePosOffset: PutU16(out, offsetof(Proc, BlockLinePos)); break;
    case kInfoBreakSlotOffset: PutU16(out, offsetof(Proc, Routines) + 4 * RoutineSlot(kOutBreak)); break;
    case kInfoFileTypeCount: PutU16(out, kFileTypeCount); break;
    case kInfoFileTypes:
      for (int i = 0; i < kFileTypeCount; ++i) {
        PutU16(static_cast<unsigned char*>(out) + 2 * i, kFileTypeIds[i]);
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
