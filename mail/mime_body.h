// Internal to the filter; a host must not include this header.
// MIME body lines: the end of a quoted-printable body at a boundary line of
// an open multipart, and the choice of decoder for a line of an encoded part
// in decode mode.
#pragma once

#include <cstdint>

#include "codec/base64.h"
#include "core/scan_state.h"

namespace txf {

// One line of an open quoted-printable body: ends the body at a boundary
// line of an open multipart, else decodes the line in place.
void QuotedBodyLine(LineRecord* line, ScanState* scan);
// Decodes one line of a MIME block in decode mode: base64 with the carry of
// the lines before (a line alone when carry is null), quoted-printable.
// 1 when marked decoded.
uint16_t DecodeMimeLine(LineRecord* line, ScanState* scan, Base64Carry* carry = nullptr);

}  // namespace txf
