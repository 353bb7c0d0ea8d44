// Internal to the filter; a host must not include this header.
// Line output in the stream's character set: the characters of one line
// handed to the host's OutChar and OutSpecial, without its break.
#pragma once

#include <cstdint>

#include "core/proc.h"

namespace txf {

// Emits the bytes of a line in the stream's character set (no break). For the
// Japanese types it may rewrite the bytes of converted pairs in Text.
void EmitLine(LineRecord* line, Proc* proc);
// Emits the printable ASCII of a line, tabs and form feeds (no break).
void EmitPlainLine(LineRecord* line, Proc* proc);
// A JIS X 0208 code (both bytes 0x21 to 0x7E) as a Shift-JIS pair: first << 8 | second.
uint16_t JisToShiftJis(uint8_t j1, uint8_t j2);

}  // namespace txf
