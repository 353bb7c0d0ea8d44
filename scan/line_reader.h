// Internal to the filter; a host must not include this header.
// The line reader: one line of the text and what it is, the step that both
// the read loop and the attachment stream take line by line.
#pragma once

#include <cstdint>

#include "codec/base64.h"
#include "core/scan_state.h"

namespace txf {

// Reads one line through the scan state's reader into line and classifies it.
// Answers the line's break type: kBreakLine, kBreakEnd or kBreakForced. In
// decode mode the lines of a MIME base64 block are decoded with carry, the
// group left open by the lines before (a line alone without one).
uint16_t ReadLine(LineRecord* line, ScanState* scan, Base64Carry* carry = nullptr);

// The file name of a "begin " line (its third word), into 256 bytes.
void BeginLineName(char* destination, const LineRecord* line);

}  // namespace txf
