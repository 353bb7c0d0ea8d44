// MIME body lines: a quoted-printable body ends at a boundary line and its
// other lines are decoded for display; the lines of an encoded part are
// decoded by their transfer encoding when the attachment stream reads them.
#include "mail/mime_body.h"

#include "codec/base64.h"
#include "codec/quoted_printable.h"
#include "mail/boundary.h"

namespace txf {

void QuotedBodyLine(LineRecord* line, ScanState* scan) {
  // The boundary line ends the body and is shown as it stands; the closing
  // one ends the message as well.
  const BoundaryLine boundary = BoundaryLineOf(*line, *scan);
  if (boundary == BoundaryLine::kNone) {
    DecodeQuotedLine(line);
    return;
  }
  if (boundary == BoundaryLine::kClose) scan->Flags2 = static_cast<uint16_t>(scan->Flags2 & ~kFlags2Mime);
  scan->Flags = static_cast<uint16_t>(scan->Flags & ~kFlagsQuotedBody);
}

uint16_t DecodeMimeLine(LineRecord* line, ScanState* scan) {
  if (!(scan->Flags & kFlagsTableLoaded)) return 0;
  if (line->Len == 0) return 0;
  if (scan->EncKind == EncodingKind::kBase64) {
    DecodeBase64Line(line, scan);
  } else if (scan->EncKind == EncodingKind::kQuoted) {
    DecodeQuotedLine(line);
  }
  line->LineFlags |= kLineDecoded;
  return 1;
}

}  // namespace txf
