// Internal to the filter; a host must not include this header.
// The line reader: one line of the text and what it is, the step that both
// the read loop and the attachment stream take line by line.
#pragma once

#include <cstdint>

#include "core/scan_state.h"

namespace txf {

// Reads one line through the scan state's reader into line and classifies it.
// Answers the line's break type: kBreakLine, kBreakEnd or kBreakForced.
uint16_t ReadLine(LineRecord* line, ScanState* scan);

// The file name of a "begin " line (its third word), into 256 bytes.
void BeginLineName(char* destination, const LineRecord* line);

}  // namespace txf
