// Internal to the filter; a host must not include this header.
// The boundary tests of a multipart message: the nesting of the multiparts
// open around a line and which of them a boundary line belongs to, and
// whether a line begins with the boundary declared last.
#pragma once

#include <cstdint>

#include "core/scan_state.h"

namespace txf {

// True when the line begins with the first n characters of a boundary field
// (exact case). n is taken no further than the field, and a line shorter than
// n never begins with it.
bool LineBeginsWith(const LineRecord& line, const char (&field)[kBoundarySize], uint8_t n);

// What a line is to the boundaries the scan state knows.
enum class BoundaryLine : uint8_t {
  kNone,   // no boundary is known, or the line begins with neither
  kPart,   // the line begins with Boundary (and not with CloseBoundary)
  kClose,  // the line begins with CloseBoundary
};
// The closing boundary is tested first: it begins with the other.
BoundaryLine BoundaryLineOf(const LineRecord& line, const ScanState& scan);

// True when a boundary is known and the line begins with Boundary, closing
// boundaries included.
inline bool BeginsWithBoundary(const LineRecord& line, const ScanState& scan) {
  return (scan.Flags2 & kFlags2Boundary) != 0 && LineBeginsWith(line, scan.Boundary, scan.BoundLen);
}

// The multiparts open around the line in hand (in MIME mode).
uint8_t MimeDepth(const ScanState& scan);
void SetMimeDepth(ScanState* scan, unsigned depth);
// A multipart of this boundary opens inside the open ones (or, with
// replaceInnermost, takes the place of the innermost). False when the
// boundary cannot be kept (empty, too long, or nested too deep).
bool PushBoundary(ScanState* scan, const char* text, unsigned n, bool replaceInnermost);
// The innermost boundary goes on with n more characters (the next section
// of a boundary written in sections). False, and the level given up, when
// the whole would be too long to keep.
bool ExtendInnermostBoundary(ScanState* scan, const char* text, unsigned n);
// The level (1 the outermost) whose boundary line this is, or 0: "--" and
// the boundary, or for the closing line (close set) the boundary and "--",
// blanks and tabs behind either allowed.
unsigned MatchBoundaryLine(const LineRecord& line, const ScanState& scan, bool* close);

}  // namespace txf
