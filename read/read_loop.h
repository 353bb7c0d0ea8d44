// Internal to the filter; a host must not include this header.
// The read call: UTF-16 text to its own reader, every other text line by
// line through the loop that decides what the host is shown of each line.
#pragma once

#include <cstdint>

#include "core/proc.h"

namespace txf {

// Shows an ordinary line: EmitLine or EmitPlainLine.
using LineShower = void (*)(LineRecord* line, Proc* proc);

// One read call: OutMode(1, 0), then UTF-16 text chunk by chunk, any other
// text line by line, until the host answers a break with 1 or the text ends.
// The scan state must read through the instance's own reader. Answers 0.
uint32_t ReadStream(Proc& proc);
// The line-by-line read loop of every stream that is not UTF-16. Answers 0.
uint16_t ReadTextLines(Proc* proc, LineShower shower);
// Ends an encoded block.
void ResetBlock(Proc* proc);

}  // namespace txf
