// Internal to the filter; a host must not include this header.
// The MIME header rules: what each header line of a MIME message sets in the
// scan state (boundary, name, transfer encoding), and what the empty line that
// ends a header opens.
#pragma once

#include "core/scan_state.h"

namespace txf {

// One line of a MIME message outside blocks and quoted-printable bodies.
void MimeHeaderLine(LineRecord* line, ScanState* scan);

}  // namespace txf
