// MIME body lines: a quoted-printable body ends at a boundary line and its
// other lines are decoded for display; the lines of an encoded part are
// decoded by their transfer encoding when the attachment stream reads them,
// base64 as one stream of groups that runs on from line to line.
#include "mail/mime_body.h"

#include <cstring>

#include "codec/quoted_printable.h"
#include "mail/boundary.h"
#include "mail/mime_header.h"

namespace txf {

void QuotedBodyLine(LineRecord* line, ScanState* scan) {
  // A boundary line of an open multipart ends the body and is shown as it
  // stands; the closing line of the outermost one ends the message as well.
  bool close = false;
  if (const unsigned level = MatchBoundaryLine(*line, *scan, &close); level != 0) {
    OnBoundaryLine(scan, level, close);
    return;
  }
  DecodeQuotedLine(line);
}

uint16_t DecodeMimeLine(LineRecord* line, ScanState* scan, Base64Carry* carry) {
  if (line->Len == 0) return 0;
  if (scan->EncKind == EncodingKind::kBase64) {
    if (carry != nullptr) {
      DecodeBase64Line(line, carry);
    } else {
      Base64Carry alone = {0, 0, 0};
      DecodeBase64Line(line, &alone);
      LineRecord rest;
      FinishBase64Line(&rest, &alone);
      std::memcpy(line->Text + line->Len, rest.Text, rest.Len);
      line->Len = static_cast<uint16_t>(line->Len + rest.Len);
    }
  } else {
    if (!(scan->Flags & kFlagsTableLoaded)) return 0;
    if (scan->EncKind == EncodingKind::kQuoted) DecodeQuotedLine(line);
  }
  line->LineFlags |= kLineDecoded;
  return 1;
}

}  // namespace txf
