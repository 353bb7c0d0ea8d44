// The boundary tests of a multipart message. They are asked of every line of
// an encoded or quoted-printable part, so the first byte is tested first.
#include "mail/boundary.h"

#include "mail/keywords.h"

namespace txf {

bool LineBeginsWith(const LineRecord& line, const char (&field)[kBoundarySize], uint8_t n) {
  const uint16_t length = n < kBoundarySize ? n : static_cast<uint16_t>(kBoundarySize);
  // Most lines differ in their first byte.
  if (length > 0 && line.Text[0] != field[0]) return false;
  return length <= StoredLength(line) && KeywordMatch(field, line.Text, length) == 0;
}

BoundaryLine BoundaryLineOf(const LineRecord& line, const ScanState& scan) {
  if ((scan.Flags2 & kFlags2Boundary) == 0) return BoundaryLine::kNone;
  if (LineBeginsWith(line, scan.CloseBoundary, scan.CloseLen)) return BoundaryLine::kClose;
  if (LineBeginsWith(line, scan.Boundary, scan.BoundLen)) return BoundaryLine::kPart;
  return BoundaryLine::kNone;
}

}  // namespace txf
