// Internal to the filter; a host must not include this header.
// Cutting one line out of the byte stream: its bytes up to a line terminator,
// the end of the data or the length limit. What the line is, is the scanner's
// business.
#pragma once

#include <cstdint>

#include "core/reader.h"
#include "core/scan_state.h"

namespace txf {

// Reads the bytes of one line from the reader into Text (at most
// kMaxLineBytes, two NULs behind them), sets Len, adds kLineEndAfterBytes or
// kLineEndBeforeBytes to LineFlags when the data ends, and answers the break
// type: kBreakLine, kBreakEnd or kBreakForced. Leaves the reader behind the
// line's terminator. NUL bytes are dropped.
uint16_t CutLine(LineRecord* line, Reader* reader);

}  // namespace txf
