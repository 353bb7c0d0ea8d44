// Internal to the filter; a host must not include this header.
// The UTF-16 reader: the code units of a Unicode stream as characters and
// breaks, chunk by chunk.
#pragma once

#include <cstdint>

#include "core/proc.h"
#include "core/reader.h"

namespace txf {

// Turns UTF-16 text into characters and breaks, chunk by chunk, until the
// host answers a break with 1. Answers 0. A null reader reads as no text.
uint16_t ReadUnicodeText(Reader* reader, Proc* proc);

}  // namespace txf
