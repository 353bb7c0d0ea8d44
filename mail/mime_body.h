// Internal to the filter; a host must not include this header.
// MIME body lines: the end of a quoted-printable body at a boundary, and the
// choice of decoder for a line of an encoded part in decode mode.
#pragma once

#include <cstdint>

#include "core/scan_state.h"

namespace txf {

// One line of an open quoted-printable body: ends the body at a boundary,
// else decodes the line in place.
void QuotedBodyLine(LineRecord* line, ScanState* scan);
// Decodes one line of a MIME block in decode mode. 1 when marked decoded.
uint16_t DecodeMimeLine(LineRecord* line, ScanState* scan);

}  // namespace txf
