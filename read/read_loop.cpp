// The read call: hands UTF-16 text to its own reader and everything else to
// the line-by-line loop, which decides for each line whether it is shown,
// hidden, shown inside a tag, or replaced by an embedded object.
#include "read/read_loop.h"

#include "codec/decode_tables.h"
#include "codec/yenc.h"
#include "mail/mail_fields.h"
#include "read/announce.h"
#include "scan/line_reader.h"
#include "text/emit_line.h"
#include "text/unicode_reader.h"

namespace txf {
namespace {

// Shows an ordinary line: EmitLine or EmitPlainLine.
using LineShower = void (*)(LineRecord* line, Proc* proc);

// Ends an encoded block.
void ResetBlock(Proc* proc) {
  proc->AuxPos = kNoPosition;
  proc->BlockLinePos = kNoPosition;
  proc->Scan.TablePos = kNoPosition;
  proc->Scan.EncKind = EncodingKind::kNone;
  proc->Scan.Flags &= static_cast<uint16_t>(~(kFlagsBlockOpen | kFlagsTableLoaded));
}

// Whether the yEnc block of this "=ybegin" line is announced: a block of
// its own or the first part of a set is; a later part is not when its set
// was announced before (it is one object with the first), and is when
// nothing of its set was met before it, so that every set shows.
bool AnnouncesYencBlock(const LineRecord& line, Proc* proc) {
  YencBegin header;
  if (!ParseYencBegin(line, &header) || (header.Has & kYencHasPart) == 0) return true;
  const uint32_t bit = 1u << (YencSetHash(line, header) & 31);
  const uint32_t sets = YencSets(*proc);
  SetYencSets(*proc, sets | bit);
  return header.Part == 1 || (sets & bit) == 0;
}

// A block starts after the line: it is announced, or opened hidden (a later
// part of a yEnc set). Answers true when the line is hidden.
bool StartBlock(LineRecord* line, Proc* proc) {
  ScanState& scan = proc->Scan;
  if (scan.EncKind == EncodingKind::kYenc && !AnnouncesYencBlock(*line, proc)) {
    scan.Flags |= kFlagsBlockOpen;
    return true;
  }
  // A block in an alphabet of the text's own is announced from its
  // "table" line, so that the attachment stream meets the table again
  // (a MIME part never is: its alphabet is the standard one).
  const bool declared = (scan.Flags2 & kFlags2Mime) == 0 && (scan.Flags & kFlagsTableLoaded) != 0 &&
                        scan.TablePos != kNoPosition && scan.EncKind != EncodingKind::kYenc;
  LoadBlockTable(&scan);
  proc->BlockLinePos = declared ? scan.TablePos : line->Pos;
  AnnounceObject(line, proc);
  return false;
}

// The line-by-line read loop of every stream that is not UTF-16. Answers 0.
uint16_t ReadTextLines(Proc* proc, LineShower shower) {
  ScanState& scan = proc->Scan;
  if ((scan.Flags & kFlagsStreamEnded) != 0) {
    OutBreak(*proc, kBreakEnd);
    return 0;
  }
  // The line travels with a kind word in front, so that a preamble line can
  // be handed to the host as tag data.
  FieldTagRecord record;
  record.Kind = kFieldKindPreamble;
  LineRecord& line = record.Line;
  for (;;) {
    const uint16_t type = ReadLine(&line, &scan);
    bool hidden = false;
    if ((proc->Flags3 & kFlags3HeaderEnded) == 0) CheckMailField(&line, proc);

    const bool startsMimeBlock = (scan.Flags2 & kFlags2Mime) != 0 && (line.LineFlags & kLineBlockStarts) != 0;
    if (line.Len == 0 && !startsMimeBlock) {
      // An empty line shows nothing but gets its break.
    } else if ((scan.Flags & kFlagsBlockOpen) != 0) {
      if ((line.LineFlags & kLineEncoded) != 0) {
        hidden = true;
      } else if ((line.LineFlags & (kLineBlockStarts | kLineBlockEnds | kLineTable)) != 0) {
        ResetBlock(proc);
        // A mailbox's separator line is text of the next message; a yEnc
        // block whose end line is missing ends where the next one starts.
        if ((line.LineFlags & kLineNewMessage) != 0) {
          shower(&line, proc);
        } else if ((line.LineFlags & kLineBlockStarts) != 0) {
          scan.EncKind = EncodingKind::kYenc;
          hidden = StartBlock(&line, proc);
        } else {
          hidden = true;
        }
      } else {
        shower(&line, proc);
      }
    } else if ((line.LineFlags & kLineTable) != 0) {
      TakeDeclaredTable(&scan, reinterpret_cast<const uint8_t*>(line.Text));
      if ((scan.Flags & kFlagsTableLoaded) != 0 && scan.EncKind == EncodingKind::kTable) scan.TablePos = line.Pos;
    } else if ((line.LineFlags & kLineBlockStarts) != 0) {
      hidden = StartBlock(&line, proc);
    } else if ((scan.Flags2 & kFlags2Preamble) != 0) {
      OutTagBegin(*proc, kTagField, 0, &record);
      EmitLine(&line, proc);
      OutTagEnd(*proc, kTagField, 0);
    } else {
      shower(&line, proc);
    }

    if (type == kBreakEnd) {
      scan.Flags |= kFlagsStreamEnded;
      if ((scan.Flags & kFlagsBlockOpen) != 0) ResetBlock(proc);
      OutBreak(*proc, kBreakEnd);
      return 0;
    }
    if (hidden) {
      // The encoded lines after it in the reader's window are hidden too,
      // and show nothing; the header's fields are looked for in every line.
      if ((proc->Flags3 & kFlags3HeaderEnded) != 0) PassEncodedLines(&scan);
      continue;
    }
    if (OutBreak(*proc, type) == 1) return 0;
  }
}

}  // namespace

uint32_t ReadStream(Proc& proc) {
  OutMode(proc, kModeText, kModeTextArg);
  if ((proc.Flags3 & kFlags3Unicode) != 0) return ReadUnicodeText(StreamReaderOf(proc), &proc);
  const bool plain = proc.FileType == kTypeAscii7 || proc.FileType == kTypeAnsi7;
  return ReadTextLines(&proc, plain ? EmitPlainLine : EmitLine);
}

}  // namespace txf
