// Internal to the filter; a host must not include this header.
// The lines of a yEnc block: what each is (data, a header line, the end of
// the block), and the runs over its data lines that lie whole in the
// reader's window, passed over for the read loop and decoded where they lie
// for the attachment stream.
#pragma once

#include <cstdint>

#include "core/scan_state.h"

namespace txf {

// Whether a line outside a block opens a yEnc block: "=ybegin " with line=,
// size= and name=.
bool IsYencBeginLine(const LineRecord& line);

// A line inside a yEnc block (the line reader's branch for one), of break
// type type: an "=yend" line, a boundary line of an open multipart or a new
// "=ybegin" line end the block (the last also starts one); an "=ypart" line
// is a hidden line without data; an empty line is nothing; every other
// line, and every piece of a line cut at the length limit after the first,
// is a data line. Outside decode mode a boundary line also moves the MIME
// structure on.
void ClassifyYencLine(LineRecord* line, ScanState* scan, uint16_t type);

// Outside decode mode, inside a yEnc block: passes over the data lines that
// lie whole in the reader's window with a terminator it shows whole, as
// ReadLine would one by one, and stops before any line that may be another
// kind (one that begins with "=y", or in MIME mode with "--", an empty one,
// one as long as the limit). Answers the number of lines passed.
uint32_t PassYencLines(ScanState* scan);

// What ReadYencLines took.
struct YencLineRun {
  uint32_t Bytes;    // decoded bytes of the lines taken
  uint32_t LastPos;  // stream offset of the last line taken
  uint16_t LastLen;  // its decoded bytes
  uint8_t LastEscape;  // the escape carried into it
};

// In decode mode, inside a yEnc block: the data lines that PassYencLines
// would pass, decoded where they lie into out (room bytes, of which some
// beyond the bytes answered may be written; a line only when its
// characters fit in what is left), carrying escape from line to line. Stops
// before any other line, and at once when the line before was cut. Leaves
// the reader behind the last line taken; answers the lines taken.
uint32_t ReadYencLines(ScanState* scan, uint8_t* escape, uint8_t* out, uint32_t room, YencLineRun* run);

}  // namespace txf
