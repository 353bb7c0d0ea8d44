// Internal to the filter; a host must not include this header (a host knows
// the instance only by its address and the offsets VwGetInfo answers).
// The per-document instance record and the calls of the host's output
// routines through its slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/scan_state.h"
#include "txfilter.h"

namespace txf {

inline constexpr std::size_t kScanFieldSize = 388;

struct Proc {
  uint32_t SeekPos;          // stream offset at which reading resumes
  uint16_t PrevUnit;         // last UTF-16 unit of the previous chunk
  uint16_t YencSetsLow;      // bits 0-15 of the yEnc sets announced (YencSets)
  ScanState Scan;            // the scanning state of the line path
  uint32_t AuxPos;           // always 0xFFFFFFFF; never read
  uint32_t BlockLinePos;     // offset of the line that starts the block being announced
  uint16_t ObjectCount;      // embedded objects announced so far
  uint16_t Flags3;           // mail header and Unicode state, kFlags3*
  uint16_t DbcsType;         // the file type of a double-byte set, else 0
  uint16_t YencSetsHigh;     // bits 16-31 of the same
  uint16_t FileType;         // the file type given to VwStreamOpen
  uint16_t Reserved414;      // not used
  uint32_t StreamReader;     // address of the stream's Reader
  uint32_t NameCopy;         // handle of the copy of the stream's file name, or 0
  uint32_t Routines[kRoutineSlotCount];  // output-routine slots 1 to 104
  uint32_t User1;            // first user word
  uint32_t User2;            // second user word
  uint32_t Reserved848;      // not used
  uint32_t SelfHandle;       // handle of the block holding this Proc
};

// Allowed bits of Proc::Flags3.
inline constexpr uint16_t kFlags3HeaderEnded = 0x1;    // a blank line ended the mail header
inline constexpr uint16_t kFlags3Subject = 0x2;        // Subject was reported
inline constexpr uint16_t kFlags3From = 0x4;           // From was reported
inline constexpr uint16_t kFlags3Date = 0x8;           // Date was reported
inline constexpr uint16_t kFlags3Unicode = 0x200;      // the stream is UTF-16 text
inline constexpr uint16_t kFlags3LittleEndian = 0x400;  // that text is little-endian

static_assert(std::is_standard_layout_v<Proc> && std::is_trivially_copyable_v<Proc>);
static_assert(sizeof(Proc) == kProcSize);
static_assert(offsetof(Proc, SeekPos) == 0);
static_assert(offsetof(Proc, PrevUnit) == 4);
static_assert(offsetof(Proc, YencSetsLow) == 6);
static_assert(offsetof(Proc, Scan) == 8);
static_assert(sizeof(ScanState) == kScanFieldSize, "the scan state fills the Scan field");
static_assert(offsetof(Proc, AuxPos) == 396);
static_assert(offsetof(Proc, BlockLinePos) == 400);
static_assert(offsetof(Proc, ObjectCount) == 404);
static_assert(offsetof(Proc, Flags3) == 406);
static_assert(offsetof(Proc, DbcsType) == 408);
static_assert(offsetof(Proc, YencSetsHigh) == 410);
static_assert(offsetof(Proc, FileType) == 412);
static_assert(offsetof(Proc, Reserved414) == 414);
static_assert(offsetof(Proc, StreamReader) == 416);
static_assert(offsetof(Proc, NameCopy) == 420);
static_assert(offsetof(Proc, Routines) == 424);
static_assert(offsetof(Proc, User1) == 840);
static_assert(offsetof(Proc, User2) == 844);
static_assert(offsetof(Proc, Reserved848) == 848);
static_assert(offsetof(Proc, SelfHandle) == 852);
static_assert(kSaveAreaSize == offsetof(Proc, FileType), "the save area ends before FileType");

// The multi-part yEnc sets announced in this stream, one bit of 32 for each
// (chosen by a hash of its name and size), so that the later parts of a set
// are hidden where its first part was announced. A bit set by another set
// only hides a part whose set's first part was not met before it.
inline uint32_t YencSets(const Proc& proc) { return uint32_t{proc.YencSetsHigh} << 16 | proc.YencSetsLow; }
inline void SetYencSets(Proc& proc, uint32_t sets) {
  proc.YencSetsLow = static_cast<uint16_t>(sets);
  proc.YencSetsHigh = static_cast<uint16_t>(sets >> 16);
}

// Slot of a routine id (0-based index into Routines), or -1 for an id outside 1 to 104.
// Ids 1 to 35 use slots 1 to 35, id 104 slot 36, ids 36 to 103 slots 37 to 104.
constexpr int RoutineSlot(int id) {
  if (id >= 1 && id <= 35) return id - 1;
  if (id == 104) return 35;
  if (id >= 36 && id <= 103) return id;
  return -1;
}
static_assert(424 + 4 * RoutineSlot(104) == 564);
static_assert(424 + 4 * RoutineSlot(36) == 568);
static_assert(424 + 4 * RoutineSlot(52) == 632);
static_assert(424 + 4 * RoutineSlot(kOutBreak) == 440);

// The default routine of every slot: takes any arguments, does nothing. Its
// answer 1 stops a read call at the next break and reports a failure where
// the filter passes an answer on, so a host that registers nothing gets
// neither an endless read call nor a failure taken for success.
extern "C" uint32_t NoOpRoutine() noexcept;
inline constexpr uint32_t kNoRoutineAnswer = 1;

inline uint32_t Word(const void* address) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}

// Calls the routine in the slot of Id with the given words and the user words.
// A slot that was never filled (zero) is treated as NoOpRoutine.
template <int Id, class... Words>
inline uint32_t CallOut(const Proc& proc, Words... words) {
  static_assert(RoutineSlot(Id) >= 0);
  using Routine = uint32_t (*)(decltype(static_cast<uint32_t>(words))..., uint32_t, uint32_t);
  const uint32_t address = proc.Routines[RoutineSlot(Id)];
  if (address == 0) return kNoRoutineAnswer;
  return reinterpret_cast<Routine>(static_cast<uintptr_t>(address))(static_cast<uint32_t>(words)...,
                                                                   proc.User1, proc.User2);
}

inline void OutChar(const Proc& p, uint16_t ch) { CallOut<kOutChar>(p, ch); }

// The host's OutChar fetched once for a run of characters: no slot can change
// while a call of the filter runs, so a line need not reload it per character.
class CharOutput {
 public:
  explicit CharOutput(const Proc& p)
      : routine_(p.Routines[RoutineSlot(kOutChar)] != 0
                     ? reinterpret_cast<Routine>(static_cast<uintptr_t>(p.Routines[RoutineSlot(kOutChar)]))
                     : &Nothing),
        user1_(p.User1),
        user2_(p.User2) {}
  void operator()(uint16_t ch) const { routine_(ch, user1_, user2_); }

 private:
  using Routine = uint32_t (*)(uint32_t, uint32_t, uint32_t);
  static uint32_t Nothing(uint32_t, uint32_t, uint32_t) { return kNoRoutineAnswer; }
  Routine routine_;
  uint32_t user1_;
  uint32_t user2_;
};
inline void OutSpecial(const Proc& p, uint32_t code) { CallOut<kOutSpecial>(p, code); }
// The low 16 bits of the answer; 1 asks the filter to stop.
inline uint16_t OutBreak(const Proc& p, uint16_t type) {
  return static_cast<uint16_t>(CallOut<kOutBreak>(p, type, 0u));
}
inline void OutSection(const Proc& p) { CallOut<kOutSection>(p, 0u, 0u, 0u); }
inline uint32_t OutFailure(const Proc& p) { return CallOut<kOutFailure>(p, 0u); }
inline void OutTagBegin(const Proc& p, uint32_t tag, uint32_t index, const void* data) {
  CallOut<kOutTagBegin>(p, tag, index, Word(data));
}
inline void OutTagEnd(const Proc& p, uint32_t tag, uint32_t index) { CallOut<kOutTagEnd>(p, tag, index); }
inline void OutMode(const Proc& p, uint32_t a, uint32_t b) { CallOut<kOutMode>(p, a, b); }
inline void OutObjectName(const Proc& p, const ObjectNameRecord* record) {
  CallOut<kOutObjectName>(p, Word(record));
}
inline void OutObjectType(const Proc& p, uint32_t code) { CallOut<kOutObjectType>(p, code); }
inline void OutControl(const Proc& p, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  CallOut<kOutControl>(p, a, b, c, d);
}

inline Proc* ProcOf(void* address) { return static_cast<Proc*>(address); }
inline Reader* StreamReaderOf(const Proc& proc) {
  return reinterpret_cast<Reader*>(static_cast<uintptr_t>(proc.StreamReader));
}

}  // namespace txf
