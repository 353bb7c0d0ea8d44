// Internal to the filter; a host must not include this header.
// The From, Subject and Date fields of a mail header, reported as tagged
// fields, and line records built from strings.
#pragma once

#include "core/proc.h"

namespace txf {

// Reports From, Subject and Date as tagged fields, once each, and notices the
// blank line that ends the header.
void CheckMailField(const LineRecord* line, Proc* proc);
// Fills a line record from a NUL-terminated string (at most 1023 characters are taken).
void LineFromText(LineRecord* line, const char* text);

}  // namespace txf
