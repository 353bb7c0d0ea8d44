// Internal to the filter; a host must not include this header.
// Base64 lines decoded in place, with the table the scan state has loaded.
#pragma once

#include "core/scan_state.h"

namespace txf {

// Decodes the line's base64 groups in place up to the first "=": a last group
// of two or three characters gives one or two bytes, a single one none.
void DecodeBase64Line(LineRecord* line, const ScanState* scan);

}  // namespace txf
