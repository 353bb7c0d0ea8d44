// Announcing an encoded block as an embedded object: its name, the position
// and kind word the host hands back to open it, its data type, and a label
// inside an object tag that marks its place in the text.
#include "read/announce.h"

#include <cstring>

#include "codec/yenc.h"
#include "mail/mail_fields.h"
#include "scan/line_reader.h"
#include "text/emit_line.h"

namespace txf {
namespace {

uint32_t ObjectTypeCode(EncodingKind kind) {
  switch (kind) {
    case EncodingKind::kXxencode: return kObjectTypeXxencode;
    case EncodingKind::kBase64: return kObjectTypeBase64;
    case EncodingKind::kYenc: return kObjectTypeYenc;
    default: return kObjectTypeUuencode;
  }
}

}  // namespace

void AnnounceObject(LineRecord* line, Proc* proc) {
  ScanState& scan = proc->Scan;
  scan.Flags |= kFlagsBlockOpen;

  // The name record and the tag data are one piece of storage.
  ObjectTagData tag;
  std::memset(&tag, 0, sizeof tag);
  char* name = tag.Object.Name;
  if (scan.EncKind == EncodingKind::kYenc) {
    YencBegin header;
    ParseYencBegin(*line, &header);
    YencName(name, *line, header);
  } else if ((scan.Flags2 & kFlags2Mime) != 0) {
    std::memcpy(name, scan.Name, strnlen(scan.Name, kNameSize - 1));
  } else {
    BeginLineName(name, line);
  }

  const uint32_t kind = TxPackObjectKind(TxObjectKind{scan.Flags2, static_cast<uint16_t>(scan.EncKind)});
  const uint32_t index = proc->ObjectCount;
  OutObjectName(*proc, &tag.Object);
  OutControl(*proc, kControlObjectPlace, kControlPlaceArg, proc->BlockLinePos, kind);
  OutControl(*proc, kControlObjectDone, 0, 0, 0);
  OutTagBegin(*proc, kTagObject, index, &tag);
  OutMode(*proc, kModeLabel, kModeLabelArg);
  OutControl(*proc, kControlLabel, kControlLabelArg, kControlLabelBegins, 0);
  OutObjectType(*proc, ObjectTypeCode(scan.EncKind));
  LineRecord label;
  LineFromText(&label, name);
  EmitPlainLine(&label, proc);
  OutControl(*proc, kControlLabel, kControlLabelArg, kControlLabelEnds, 0);
  OutMode(*proc, kModeText, kModeTextArg);
  OutTagEnd(*proc, kTagObject, index);
  ++proc->ObjectCount;
}

}  // namespace txf
