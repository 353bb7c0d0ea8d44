// Internal to the filter; a host must not include this header.
// yEnc: the header lines of a block ("=ybegin", "=ypart", "=yend") read into
// their values, the name a block gives, and the decoding of its data
// characters (each byte written as itself plus 42, the critical ones escaped
// by "=" and 64 more).
#pragma once

#include <cstdint>

#include "core/scan_state.h"

namespace txf {

// What a line's keywords gave; each value is there only with its bit in Has.
inline constexpr uint8_t kYencHasLine = 0x1;
inline constexpr uint8_t kYencHasSize = 0x2;
inline constexpr uint8_t kYencHasPart = 0x4;
inline constexpr uint8_t kYencHasTotal = 0x8;
inline constexpr uint8_t kYencHasName = 0x10;
inline constexpr uint8_t kYencHasBegin = 0x20;
inline constexpr uint8_t kYencHasEnd = 0x40;
inline constexpr uint8_t kYencHasPartCrc = 0x20;  // "=yend" lines only
inline constexpr uint8_t kYencHasCrc = 0x40;      // "=yend" lines only

// "=ybegin line=128 size=1234 name=the file.bin", with "part=N total=T" for a
// part of a multi-part file. The name is the rest of the line, blanks
// included.
struct YencBegin {
  uint8_t Has;
  uint16_t NameAt;  // index of the name in the line's text
  uint32_t Line;
  uint32_t Size;    // of the whole file
  uint32_t Part;
  uint32_t Total;
};
// True when the line opens a yEnc block: "=ybegin " with line=, size= and
// name= (part= and total= as they come).
bool ParseYencBegin(const LineRecord& line, YencBegin* header);
// "=ypart begin=B end=E": the offsets (from 1) of the part's first and last
// byte in the file. True for such a line with both.
bool ParseYencPart(const LineRecord& line, uint32_t* begin, uint32_t* end);

// "=yend size=N part=K pcrc32=XXXXXXXX crc32=XXXXXXXX".
struct YencEnd {
  uint8_t Has;
  uint32_t Size;     // of the part (of the file when single)
  uint32_t Part;
  uint32_t PartCrc;  // pcrc32=
  uint32_t Crc;      // crc32=: of the file (of a single block, of its data)
};
// True for an "=yend" line, alone or with its keywords.
bool ParseYencEnd(const LineRecord& line, YencEnd* trailer);

// Which header line of a block the line is, by its first characters alone.
enum class YencLine : uint8_t { kData, kBegin, kPart, kEnd };
YencLine YencLineKind(const LineRecord& line);

// The name of an "=ybegin" line (the rest of the line after "name="),
// NUL-terminated, cut after 255 bytes, into 256 bytes.
void YencName(char* destination, const LineRecord& line, const YencBegin& header);
// One word for the set a part belongs to: its name and the file's size.
uint32_t YencSetHash(const LineRecord& line, const YencBegin& header);

// The length data characters at in (no NUL, CR or LF among them) decoded
// into out, which may be in itself or lie before it; answers the bytes
// written, at most length. escape carries an "=" that ended the characters
// before into these (1) and out of them; lineStart: the characters begin a
// line, whose leading ".." is one "." (the dot doubling of news transport).
unsigned DecodeYencChars(const uint8_t* in, unsigned length, bool lineStart, uint8_t* escape, uint8_t* out);
// The same for a whole line where it lies: its characters up to the first
// NUL, CR or LF, at most limit of them (*length gets their number, limit
// when no such byte came), into out apart from in, which takes limit bytes
// (some beyond those answered may be written).
unsigned DecodeYencLine(const uint8_t* in, unsigned limit, uint8_t* escape, uint8_t* out, unsigned* length);

}  // namespace txf
