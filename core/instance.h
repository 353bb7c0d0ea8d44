// Internal to the filter; a host must not include this header.
// The instance record's life: allocation and release, the output-routine
// slots, and the information queries about the record and the filter.
#pragma once

#include <cstdint>

#include "core/proc.h"

namespace txf {

// A zero-filled instance record keeping its own handle; null when memory is
// exhausted.
Proc* AllocProc();
// Frees the record through its handle; nothing for a null record or a zero
// handle. The stream must be closed first.
void FreeProc(Proc* proc);
// Every output-routine slot to NoOpRoutine.
void ResetRoutines(Proc& proc);
// The slot of a routine id (its low 16 bits, signed) to routine, or to
// NoOpRoutine for a null one; an id outside 1 to 104 changes nothing.
void SetRoutine(Proc& proc, uint32_t id, void* routine);
// Writes the answer to an information query (its low 16 bits) where out
// points and answers 1; 0 for an unknown query or a null out, which write
// nothing.
uint32_t AnswerInfo(void* out, uint32_t query);

}  // namespace txf
