// The lines of a yEnc block: their classification inside the block, and the
// two runs over data lines lying whole in the reader's window (passed over
// for the read loop, decoded as they are found for the attachment stream),
// which stop before any line the classification might make something other
// than data.
#include "scan/yenc_lines.h"

#include <cstring>

#include "codec/yenc.h"
#include "core/reader.h"
#include "mail/boundary.h"
#include "mail/mime_header.h"
#include "text/line_cut.h"

namespace txf {
namespace {

// The first characters of a line (length of them at text) the runs leave to
// the line reader: "=y", in MIME mode "--".
bool MayBeOtherLine(const uint8_t* text, uint32_t length, bool mime) {
  if (length >= 2 && text[0] == '=' && text[1] == 'y') return true;
  return mime && length >= 2 && text[0] == '-' && text[1] == '-';
}

// The run has taken the window's lines up to next, avail bytes before its end.
void TakeWindow(ScanState* scan, Reader* reader, const uint8_t* next, uint32_t avail) {
  reader->Next = const_cast<uint8_t*>(next);
  reader->Count = static_cast<int16_t>(avail);
  scan->Flags |= kFlagsAfterText;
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
  Reader* reader = ScanReaderOf(*scan);
  const uint8_t* next = reader->Next;
  uint32_t avail = reader->Count > 0 ? static_cast<uint32_t>(reader->Count) : 0;
  const bool mime = (scan->Flags2 & kFlags2Mime) != 0;
  uint32_t lines = 0;
  while (avail > 0) {
    const uint32_t length = FindStop(next, avail < kMaxLineBytes ? avail : kMaxLineBytes);
    if (length == 0 || length >= kMaxLineBytes || length >= avail || MayBeOtherLine(next, length, mime)) break;
    const uint32_t terminator = PlainTerminatorLength(next + length, avail - length);
    if (terminator == 0) break;
    next += length + terminator;
    avail -= length + terminator;
    ++lines;
  }
  if (lines > 0) TakeWindow(scan, reader, next, avail);
  return lines;
}

uint32_t ReadYencLines(ScanState* scan, uint8_t* escape, uint8_t* out, uint32_t room, YencLineRun* run) {
  run->Bytes = 0;
  Reader* reader = ScanReaderOf(*scan);
  constexpr uint16_t kDecoding = kFlagsBlockOpen | kFlagsDecodeMode;
  if (reader == nullptr || (scan->Flags & (kDecoding | kFlagsYencCut)) != kDecoding) return 0;
  const bool mime = (scan->Flags2 & kFlags2Mime) != 0;
  if (mime && (scan->Flags & kFlagsAfterText) == 0) return 0;
  // The window's place and the carry stay in locals: every store into out
  // could otherwise alias them.
  const uint8_t* next = reader->Next;
  uint32_t avail = reader->Count > 0 ? static_cast<uint32_t>(reader->Count) : 0;
  const uint32_t start = ReaderTell(reader);
  const uint8_t* const first = next;
  uint8_t esc = *escape;
  uint32_t lines = 0;
  uint32_t bytes = 0;
  uint32_t lastPos = 0;
  uint32_t lastLen = 0;
  uint8_t lastEscape = 0;
  while (avail >= 2) {
    if (MayBeOtherLine(next, avail, mime)) break;
    // A line is decoded as it is found; it is taken when it ends within the
    // window, below the length limit and within room (a line gives at most
    // a byte a character), at a terminator the window shows whole.
    uint32_t limit = avail < kMaxLineBytes - 1u ? avail : kMaxLineBytes - 1u;
    if (limit > room - bytes) limit = room - bytes;
    uint8_t after = esc;
    unsigned length = 0;
    const unsigned n = DecodeYencLine(next, limit, &after, out + bytes, &length);
    if (length == 0 || length >= limit) break;
    const uint32_t terminator = PlainTerminatorLength(next + length, avail - length);
    if (terminator == 0) break;
    lastPos = start + static_cast<uint32_t>(next - first);
    lastLen = n;
    lastEscape = esc;
    esc = after;
    bytes += n;
    next += length + terminator;
    avail -= length + terminator;
    ++lines;
  }
  if (lines > 0) {
    TakeWindow(scan, reader, next, avail);
    *escape = esc;
    run->LastPos = lastPos;
    run->LastLen = static_cast<uint16_t>(lastLen);
    run->LastEscape = lastEscape;
  }
  run->Bytes = bytes;
  return lines;
}

}  // namespace txf
