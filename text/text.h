// Internal to the filter; a host must not include this header.
// The line path (line reader, read loop, line output) and the UTF-16 reader.
#pragma once

#include <cstdint>

#include "core/proc.h"
#include "core/reader.h"
#include "core/scan_state.h"

namespace txf {

// Reads one line through the scan state's reader into line and classifies it.
// Answers the line's break type: kBreakLine, kBreakEnd or kBreakForced.
uint16_t ReadLine(LineRecord* line, ScanState* scan);

// Shows an ordinary line: EmitLine or EmitPlainLine.
using LineShower = void (*)(LineRecord* line, Proc* proc);

// The line-by-line read loop of every stream that is not UTF-16. Answers 0.
uint16_t ReadTextLines(Proc* proc, LineShower shower);
// Ends an encoded block.
void ResetBlock(Proc* proc);

// Emits the bytes of a line in the stream's character set (no break). For the
// Japanese types it may rewrite the bytes of converted pairs in Text.
void EmitLine(LineRecord* line, Proc* proc);
// Emits the printable ASCII of a line, tabs and form feeds (no break).
void EmitPlainLine(LineRecord* line, Proc* proc);
// A JIS X 0208 code (both bytes 0x21 to 0x7E) as a Shift-JIS pair: first << 8 | second.
uint16_t JisToShiftJis(uint8_t j1, uint8_t j2);

// Turns UTF-16 text into characters and breaks, chunk by chunk, until the
// host answers a break with 1. Answers 0.
uint16_t ReadUnicodeText(Reader* reader, Proc* proc);

}  // namespace txf
