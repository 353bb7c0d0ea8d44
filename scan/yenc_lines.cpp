// The lines of a yEnc block: their classification inside the block, and the
// two runs over data lines lying whole in the reader's window (passed over
// for the read loop, decoded for the attachment stream), which stop before
// any line the classification might make something other than data.
#include "scan/yenc_lines.h"

#include <cstring>

#include "codec/yenc.h"
#include "core/reader.h"
#include "mail/boundary.h"
#include "mail/mime_header.h"
#include "text/line_cut.h"

namespace txf {
namespace {

// The first characters of a line the runs leave to the line reader.
bool MayBeOtherLine(const uint8_t* text, uint32_t length, bool mime) {
  if (length == 0 || length >= kMaxLineBytes) return true;
  if (length >= 2 && text[0] == '=' && text[1] == 'y') return true;
  return mime && length >= 2 && text[0] == '-' && text[1] == '-';
}

// The run's common part: the lines in the window one by one, each handed to
// take(text, length, pos), which answers false to stop before it.
template <class Take>
uint32_t EachWholeLine(ScanState* scan, Take take) {
  Reader* reader = ScanReaderOf(*scan);
  const uint8_t* next = reader->Next;
  uint32_t avail = reader->Count > 0 ? static_cast<uint32_t>(reader->Count) : 0;
  const uint32_t start = ReaderTell(reader);
  const uint8_t* const first = next;
  const bool mime = (scan->Flags2 & kFlags2Mime) != 0;
  uint32_t lines = 0;
  while (avail > 0) {
    const uint32_t length = FindStop(next, avail < kMaxLineBytes ? avail : kMaxLineBytes);
    if (length >= avail || MayBeOtherLine(next, length, mime)) break;
    const uint32_t terminator = PlainTerminatorLength(next + length, avail - length);
    if (terminator == 0) break;
    if (!take(next, length, start + static_cast<uint32_t>(next - first))) break;
    next += length + terminator;
    avail -= length + terminator;
    ++lines;
  }
  if (lines > 0) {
    reader->Next = const_cast<uint8_t*>(next);
    reader->Count = static_cast<int16_t>(avail);
    scan->Flags |= kFlagsAfterText;
  }
  return lines;
}

}  // namespace

bool IsYencBeginLine(const LineRecord& line) {
  if (line.Text[0] != '=' || line.Text[1] != 'y') return false;
  YencBegin header;
  return ParseYencBegin(line, &header);
}

void ClassifyYencLine(LineRecord* line, ScanState* scan, uint16_t type) {
  const bool piece = (scan->Flags & kFlagsYencCut) != 0;
  if (type == kBreakForced) {
    scan->Flags |= kFlagsYencCut;
  } else {
    scan->Flags &= static_cast<uint16_t>(~kFlagsYencCut);
  }
  if (piece) {
    line->LineFlags |= kLineEncoded;
    return;
  }
  if (StoredLength(*line) == 0) return;
  switch (YencLineKind(*line)) {
    case YencLine::kEnd:
      line->LineFlags |= kLineBlockEnds;
      break;
    case YencLine::kPart: line->LineFlags |= kLineEncoded | kLineYencPart; break;
    case YencLine::kBegin:
      // A block whose end line is missing ends where the next one begins.
      line->LineFlags |= IsYencBeginLine(*line) ? kLineBlockEnds | kLineBlockStarts : kLineEncoded;
      break;
    case YencLine::kData:
      if ((scan->Flags2 & kFlags2Mime) != 0 && line->Text[0] == '-' && line->Text[1] == '-') {
        bool close = false;
        const unsigned level = MatchBoundaryLine(*line, *scan, &close);
        if (level != 0 || BoundaryLineOf(*line, *scan) != BoundaryLine::kNone) {
          line->LineFlags |= kLineBlockEnds;
          if (level != 0 && (scan->Flags & kFlagsDecodeMode) == 0) OnBoundaryLine(scan, level, close);
          break;
        }
      }
      line->LineFlags |= kLineEncoded;
      break;
  }
  if ((line->LineFlags & kLineBlockEnds) != 0) scan->Flags &= static_cast<uint16_t>(~kFlagsYencCut);
}

uint32_t PassYencLines(ScanState* scan) {
  constexpr uint16_t kPassing = kFlagsBlockOpen | kFlagsDecodeMode | kFlagsYencCut;
  if (ScanReaderOf(*scan) == nullptr || (scan->Flags & kPassing) != kFlagsBlockOpen) return 0;
  // The mailbox separator is looked for only after a line without bytes.
  if ((scan->Flags2 & kFlags2Mime) != 0 && (scan->Flags & kFlagsAfterText) == 0) return 0;
  return EachWholeLine(scan, [](const uint8_t*, uint32_t, uint32_t) { return true; });
}

uint32_t ReadYencLines(ScanState* scan, uint8_t* escape, uint8_t* out, uint32_t room, YencLineRun* run) {
  run->Bytes = 0;
  constexpr uint16_t kDecoding = kFlagsBlockOpen | kFlagsDecodeMode;
  if (ScanReaderOf(*scan) == nullptr || (scan->Flags & (kDecoding | kFlagsYencCut)) != kDecoding) return 0;
  if ((scan->Flags2 & kFlags2Mime) != 0 && (scan->Flags & kFlagsAfterText) == 0) return 0;
  // Locals: every store into out could otherwise alias them.
  uint32_t bytes = 0;
  uint8_t esc = *escape;
  uint32_t lastPos = 0;
  uint32_t lastLen = 0;
  uint8_t lastEscape = 0;
  const uint32_t lines = EachWholeLine(scan, [&](const uint8_t* text, uint32_t length, uint32_t pos) {
    // A line gives at most a byte a character.
    if (length > room - bytes) return false;
    const uint8_t before = esc;
    const unsigned n = DecodeYencChars(text, length, true, &esc, out + bytes);
    lastPos = pos;
    lastLen = n;
    lastEscape = before;
    bytes += n;
    return true;
  });
  if (lines > 0) {
    *escape = esc;
    run->LastPos = lastPos;
    run->LastLen = static_cast<uint16_t>(lastLen);
    run->LastEscape = lastEscape;
  }
  run->Bytes = bytes;
  return lines;
}

}  // namespace txf
