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

// What ReadDataLines took: the decoded bytes of all its lines, and the last
// line as ReadLine would have left it.
struct DataLineRun {
  uint32_t Bytes;      // decoded bytes of the lines taken
  uint32_t LastPos;    // stream offset of the last line taken
  uint16_t LastLen;    // its decoded bytes
  uint32_t LastCarry;  // the base64 carry before it (PackCarry)
};

// In decode mode, inside a block: the data lines that lie whole in the
// reader's window, decoded where they lie into out (at most room bytes, and
// only counted without out), as ReadLine reads and decodes them one by one.
// It takes a line only when ReadLine would make an encoded line of it with
// at least one byte that leaves a base64 body open, when its terminator is
// one the window shows whole and the line fits in room; at any other line
// it stops, so that the caller reads that one through ReadLine. Leaves the
// reader behind the last line taken and the scan state and the carry as
// ReadLine would; answers the number of lines taken.
uint32_t ReadDataLines(ScanState* scan, Base64Carry* carry, uint8_t* out, uint32_t room, DataLineRun* run);

// Outside decode mode, inside a block: passes over the encoded lines that lie
// whole in the reader's window with a terminator it shows whole, as ReadLine
// would read and classify them one by one (a line of the block's alphabet of
// the length its count promises; any line of a base64 body that neither
// begins with "--" nor is empty), and stops before any other line. Leaves
// the reader behind the last line passed and the scan state as ReadLine
// would; answers the number of lines passed.
uint32_t PassEncodedLines(ScanState* scan);

// The file name of a "begin " line (its third word), into 256 bytes.
void BeginLineName(char* destination, const LineRecord* line);

}  // namespace txf
