// Internal to the filter; a host must not include this header.
// Quoted-printable lines decoded in place.
#pragma once

#include "core/scan_state.h"

namespace txf {

// Decodes the line's "=XX" escapes in place; the NUL behind the text is
// decoded with it and counted in Len.
void DecodeQuotedLine(LineRecord* line);

}  // namespace txf
