// Every exported entry point, each a thin function over the layer that does
// its work, and the two tables of entry-point addresses the filter hands
// out: the routine table of VwGetRtns and the operations of an attachment
// stream. Each entry that reads the text first points the scan state back at
// the instance's own reader (a restored snapshot may carry another's).
#include "txfilter.h"

#include "attach/uue_stream.h"
#include "core/instance.h"
#include "core/snapshot.h"
#include "core/stream.h"
#include "read/read_loop.h"

using namespace txf;

namespace {

// Lets a function of any signature become a 32-bit table word, so the call sites need no cast of
// their own.
template <class Function>
uint32_t CodeWord(Function* routine) {
  return Word(reinterpret_cast<const void*>(routine));
}

// The table at the start of every attachment stream: the exported stream
// entry points, as a host finds them by name.
HostIo AttachmentOperations() {
  // The table starts uninitialized, so each slot has to be assigned here, the empty ones included;
  // a slot left out would hold an indeterminate pointer.
  HostIo table;
  table.Close = &UueClose;
  table.Read = &UueRead;
  table.Write = nullptr;
  // UueSeek takes its offset signed while the slot's type differs, hence the cast; a distance of
  // -1 travels as the 32-bit word 0xFFFFFFFF.
  table.Seek = reinterpret_cast<HostIoSeek>(&UueSeek);
  table.Tell = &UueTell;
  table.GetInfo = &UueGetInfo;
  table.Open = nullptr;
  return table;
}

}  // namespace

extern "C" {

void TXF_CALL VwGetRtns(uint32_t* table, uint32_t version) noexcept {
  if (table == nullptr) return;
  // Only the low 16 bits of the version count: 0x10003 is treated as 3.
  const uint16_t v = static_cast<uint16_t>(version);
  table[kRtnStreamOpen] = CodeWord(&VwStreamOpen);
  table[kRtnStreamSection] = CodeWord(&VwStreamSection);
  table[kRtnStreamRead] = CodeWord(&VwStreamRead);
  table[kRtnStreamTell] = CodeWord(&VwStreamTell);
  table[kRtnStreamSeek] = CodeWord(&VwStreamSeek);
  table[kRtnGetInfo] = CodeWord(&VwGetInfo);
  table[kRtnGetData] = CodeWord(&VwGetData);
  table[kRtnSetData] = CodeWord(&VwSetData);
  table[kRtnLocalUp] = CodeWord(&VwLocalUp);
  table[kRtnLocalDown] = CodeWord(&VwLocalDown);
  table[kRtnAllocProc] = CodeWord(&VwAllocProc);
  table[kRtnFreeProc] = CodeWord(&VwFreeProc);
  table[kRtnSetUser] = CodeWord(&VwSetUser);
  table[kRtnSetSoRtn] = CodeWord(&VwSetSoRtn);
  table[kRtnStreamClose] = CodeWord(&VwStreamClose);
  table[kRtnReserved15] = 0;
  table[kRtnReserved16] = 0;
  table[kRtnStreamReadRecord] = CodeWord(&VwStreamReadRecord);
  // Below this version the slot is not written and keeps what the caller had there; the same holds
  // for the reserved slots that follow.
  if (v >= kRtnVersionDoSpecial) table[kRtnDoSpecial] = CodeWord(&VwDoSpecial);
  if (v >= kRtnVersionReserved) {
    table[kRtnReserved19] = 0;
    table[kRtnReserved20] = 0;
    table[kRtnReserved21] = 0;
  }
}

void* TXF_CALL VwAllocProc(void) noexcept { return AllocProc(); }

void TXF_CALL VwFreeProc(void* proc) noexcept { FreeProc(ProcOf(proc)); }

// Resets the routine slots, so a host calls this before VwSetSoRtn; the other way round its own
// routines would be lost.
void TXF_CALL VwLocalUp(uint32_t word, uint32_t* where, void* proc) noexcept {
  if (where != nullptr) *where = word;
  ResetRoutines(*ProcOf(proc));
}

void TXF_CALL VwLocalDown(uint32_t word, uint32_t* where) noexcept {
  if (where != nullptr) *where = word;
}

void TXF_CALL VwSetSoRtn(uint32_t id, void* routine, void* proc) noexcept { SetRoutine(*ProcOf(proc), id, routine); }

void TXF_CALL VwSetUser(uint32_t user1, uint32_t user2, void* proc) noexcept {
  ProcOf(proc)->User1 = user1;
  ProcOf(proc)->User2 = user2;
}

// Copies kSaveAreaSize bytes, so the buffer must hold that many. The reader's position is included
// only as SeekPos, which VwStreamTell must bring up to date first.
void TXF_CALL VwGetData(void* save, void* proc) noexcept { SaveSnapshot(proc, save); }

// Brings back the fields but does not move the reader; a VwStreamSeek afterwards takes it to the
// restored SeekPos.
void TXF_CALL VwSetData(const void* save, void* proc) noexcept { RestoreSnapshot(proc, save); }

uint32_t TXF_CALL VwGetInfo(void* out, uint32_t query) noexcept { return AnswerInfo(out, query); }

void TXF_CALL VwGetSectionData(void) noexcept {}
void TXF_CALL VwSetSectionData(void) noexcept {}
// Does nothing, but must exist because the routine table carries its address.
void TXF_CALL VwStreamReadRecord(void) noexcept {}

// An earlier stream must be closed first: OpenStream stores the new reader and name copy over the
// old ones without freeing them.
uint32_t TXF_CALL VwStreamOpen(void* io, uint32_t fileType, const char* name, void* info, void* proc) noexcept {
  return OpenStream(*ProcOf(proc), static_cast<HostIo*>(io), fileType, name, info);
}

uint32_t TXF_CALL VwStreamClose(uint32_t, void* proc) noexcept {
  CloseStream(*ProcOf(proc));
  return 0;
}

// The target is not an argument but SeekPos, as left by the last tell or by a restored save area.
uint32_t TXF_CALL VwStreamSeek(uint32_t, void* proc) noexcept {
  RebindReader(*ProcOf(proc));
  return SeekStream(*ProcOf(proc));
}

// Needs no rebinding, since TellStream takes the instance's own reader directly. The position goes
// into SeekPos; the result is 0 whatever it is.
uint32_t TXF_CALL VwStreamTell(uint32_t, void* proc) noexcept {
  TellStream(*ProcOf(proc));
  return 0;
}

uint32_t TXF_CALL VwStreamSection(uint32_t, void* proc) noexcept {
  OutSection(*ProcOf(proc));
  return 0;
}

uint32_t TXF_CALL VwStreamRead(uint32_t, void* proc) noexcept {
  RebindReader(*ProcOf(proc));
  return ReadStream(*ProcOf(proc));
}

// Shares the instance's reader with the text, so a host keeps its place with VwStreamTell and
// VwGetData before, and returns with VwSetData and VwStreamSeek.
uint32_t TXF_CALL VwDoSpecial(uint32_t, uint32_t position, uint32_t* out, uint32_t kind, uint32_t, uint32_t,
                              void* proc) noexcept {
  RebindReader(*ProcOf(proc));
  return OpenAttachment(*ProcOf(proc), position, out, kind, AttachmentOperations());
}

uint32_t TXF_CALL UueClose(void* stream) noexcept { return CloseAttachment(StreamOf(stream)); }

uint32_t TXF_CALL UueRead(void* stream, void* buffer, uint32_t count, uint32_t* delivered) noexcept {
  return ReadAttachment(StreamOf(stream), buffer, count, delivered);
}

uint32_t TXF_CALL UueSeek(void* stream, uint32_t whence, int32_t offset) noexcept {
  return SeekAttachment(StreamOf(stream), whence, offset);
}

uint32_t TXF_CALL UueTell(void* stream, uint32_t* position) noexcept {
  return TellAttachment(StreamOf(stream), position);
}

uint32_t TXF_CALL UueGetInfo(void* stream, uint32_t query, void* out) noexcept {
  return AttachmentInfo(StreamOf(stream), query, out);
}

// Windows takes a nonzero answer as success; 0 at process attach would make the library fail to
// load.
uint32_t TXF_CALL DllMain(void*, uint32_t, void*) noexcept { return 1; }

}  // extern "C"
