// Internal to the filter; a host must not include this header.
// Encoded attachments: the decode tables, the classification and decoding of
// encoded lines, names from "begin " lines, and the object announcement.
#pragma once

#include <cstdint>

#include "proc.h"
#include "scan_state.h"

namespace txf {

// The constant decode tables: the 6-bit value of each character code below
// 128, or 255 outside the alphabet.
extern const uint8_t kUuencodeTable[kTableSize];  // blank to "_", and the grave accent as 0
extern const uint8_t kXxencodeTable[kTableSize];  // "+", "-", digits, capitals, small letters
extern const uint8_t kBase64Table[kTableSize];    // capitals, small letters, digits, "+", "/"

// The constant table for a block of the given kind: base64, xxencode, else uuencode.
const uint8_t* ConstantTableFor(EncodingKind kind);
// The declared-table step: a table equal to a constant one selects its kind;
// any other is loaded into DecodeTable with kFlagsTableLoaded and kind kTable.
void TakeDeclaredTable(ScanState* scan, const uint8_t* table);
// At the start of a block: loads the constant table for EncKind unless a
// table is loaded already, and marks it loaded.
void LoadBlockTable(ScanState* scan);

// Expected length of an encoded line carrying count bytes, or 0.
uint16_t EncodedLineLength(uint16_t count, uint16_t padded);
// 1 when every character but the last lies in the table's alphabet.
uint16_t LineInAlphabet(const LineRecord* line, const uint8_t* table);
// 0 for no encoded line, else its kind (2, 3, 4 or 5).
uint16_t ClassifyEncodedLine(const LineRecord* line, const ScanState* scan);
// Decodes an encoded line in place; answers the number of bytes.
uint16_t DecodeEncodedLine(LineRecord* line, const ScanState* scan);
// The file name of a "begin " line (its third word), into 256 bytes.
void BeginLineName(char* destination, const LineRecord* line);

// Announces the block that starts after line as an embedded object.
void AnnounceObject(LineRecord* line, Proc* proc);

}  // namespace txf
