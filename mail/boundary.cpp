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

}  // namespace txf
