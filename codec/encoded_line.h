// Internal to the filter; a host must not include this header.
// Encoded lines of uuencoded, xxencoded and declared-alphabet blocks: the
// length a line's count promises, the classification of a line and its
// decoding in place.
#pragma once

#include <cstdint>

#include "core/scan_state.h"

namespace txf {

// Expected length of an encoded line carrying count bytes, or 0.
uint16_t EncodedLineLength(uint16_t count, uint16_t padded);
// 1 when every character but the last lies in the table's alphabet.
uint16_t LineInAlphabet(const LineRecord* line, const uint8_t* table);
// 0 for no encoded line, else its kind (2, 3, 4 or 5).
uint16_t ClassifyEncodedLine(const LineRecord* line, const ScanState* scan);
// Decodes an encoded line in place; answers the number of bytes.
uint16_t DecodeEncodedLine(LineRecord* line, const ScanState* scan);
// ClassifyEncodedLine and, for an encoded line, DecodeEncodedLine, looking
// at the table and the line's codes once; answers the classification.
uint16_t ClassifyAndDecodeEncodedLine(LineRecord* line, const ScanState* scan);
// A line of an open block read where it lies (length characters at text,
// none a NUL or line end), in decode mode with a table loaded whose full
// form is full (FullTableOf of DecodeTable, not null). When ClassifyInBlock
// would make a data line of it (encoded, no "end", at least one byte) whose
// groups lie within its characters, and room takes its bytes: answers the
// count and, when out is not null, decodes it there as DecodeEncodedLine
// would, storing 3 bytes a group and one more (room must take those too).
// Answers 0 for any other line, which the caller leaves to ReadLine.
uint16_t DecodeDataLineAt(const uint8_t* text, uint16_t length, const ScanState* scan, const uint8_t* full,
                          uint8_t* out, unsigned room);

}  // namespace txf
