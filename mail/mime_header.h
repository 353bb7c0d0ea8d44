// Internal to the filter; a host must not include this header.
// The MIME header rules: what each header line of a MIME message sets in the
// scan state (boundary, name, transfer encoding), folded or not and in any
// order; what the empty line that ends a header opens; what a boundary line
// closes; and where a message of a mailbox ends.
#pragma once

#include "core/scan_state.h"

namespace txf {

// One line of a MIME message outside blocks and quoted-printable bodies:
// a header line, or a line of a text body, a preamble or an epilogue.
void MimeHeaderLine(LineRecord* line, ScanState* scan);

// At a "mime-version:" line outside MIME mode: the text is a MIME message
// from here on, with the MIME fields of the same header read above it.
void EnterMimeMode(ScanState* scan);
// Outside MIME mode: takes a MIME field of a header (or its folded line)
// for the MIME-Version field that may follow in the same header, and gives
// such fields up at the empty line that ends it. True when the line was one.
bool PendingMimeLine(LineRecord* line, ScanState* scan);
// The message has ended (a mailbox's next message begins): all MIME state
// is given up.
void LeaveMessage(ScanState* scan);
// A line "From sender Day Mon ..." as a mailbox separates its messages with.
bool IsMailboxSeparator(const LineRecord& line);
// A boundary line of the level: a part of it begins, or it has ended (the
// outermost one ends MIME mode).
void OnBoundaryLine(ScanState* scan, unsigned level, bool close);

}  // namespace txf
