// The line reader: takes one line from the scan state's reader and decides
// what it is (the start of a MIME message, a "table" or "begin " directive
// with its look-ahead, the end of a block, an encoded line), handing MIME
// lines to the mail rules and encoded lines to the codecs. It shows nothing
// itself.
#include "scan/line_reader.h"

#include <cstring>

#include "codec/decode_tables.h"
#include "codec/encoded_line.h"
#include "core/reader.h"
#include "mail/boundary.h"
#include "mail/keywords.h"
#include "mail/mime_body.h"
#include "mail/mime_header.h"
#include "scan/yenc_lines.h"
#include "text/line_cut.h"

namespace txf {
namespace {

constexpr uint16_t kAlphabetLineBytes = 32;

// A directive looks ahead by reading the following lines through this same
// reader, and a look-ahead line can itself be a directive. Each level reads
// two more lines, so an unbounded chain of directive lines would cost stack
// and time without bound; directives are recognised only in the line being
// read and in its look-ahead lines.
constexpr int kMaxDirectiveDepth = 1;

uint16_t ReadLineAt(LineRecord* line, ScanState* scan, Base64Carry* carry, int depth);

// Most lines fail on their first byte.
bool BeginsWithMimeVersion(const LineRecord* line) {
  return (line->Text[0] | 0x20) == 'm' && BeginsWithKeyword(line->Text, kMimeKeywords[kKeyMimeVersion]);
}

// "table" declares an alphabet of the text's own in the next two lines of 32
// characters each; on success the line's text becomes the 128-byte table.
void TableDirective(LineRecord* line, ScanState* scan, int depth) {
  Reader* reader = ScanReaderOf(*scan);
  const uint32_t back = ReaderTell(reader);
  LineRecord first;
  LineRecord second;
  ReadLineAt(&first, scan, nullptr, depth + 1);
  ReadLineAt(&second, scan, nullptr, depth + 1);
  scan->Flags |= kFlagsAfterText;  // the look-ahead lines are read again, after this one
  if (first.LineFlags != 0 || first.Len != kAlphabetLineBytes || second.LineFlags != 0 ||
      second.Len != kAlphabetLineBytes) {
    ReaderSeek(reader, back, kSeekFromStart);
    return;
  }
  uint8_t table[kTableSize];
  std::memset(table, 0xFF, sizeof table);
  for (uint16_t i = 0; i < 2 * kAlphabetLineBytes; ++i) {
    const auto c = static_cast<uint8_t>(i < kAlphabetLineBytes ? first.Text[i] : second.Text[i - kAlphabetLineBytes]);
    if (c == 0 || c >= kTableSize || table[c] != 0xFF) {
      ReaderSeek(reader, back, kSeekFromStart);
      return;
    }
    table[c] = static_cast<uint8_t>(i);
  }
  std::memcpy(line->Text, table, sizeof table);
  line->Len = sizeof table;
  line->LineFlags = kLineTable;
}

// "begin " opens a block when the next two lines are encoded lines. The block
// itself is opened only when the read loop announces it.
void BeginDirective(LineRecord* line, ScanState* scan, int depth) {
  Reader* reader = ScanReaderOf(*scan);
  const uint32_t back = ReaderTell(reader);
  scan->Flags |= kFlagsBlockOpen;
  LineRecord ahead;
  ReadLineAt(&ahead, scan, nullptr, depth + 1);
  if ((ahead.LineFlags & kLineEncoded) != 0) {
    ReadLineAt(&ahead, scan, nullptr, depth + 1);
    if ((ahead.LineFlags & kLineEncoded) != 0) {
      scan->EncKind = static_cast<EncodingKind>(ClassifyEncodedLine(&ahead, scan));
      line->LineFlags |= kLineBlockStarts;
    }
  }
  ReaderSeek(reader, back, kSeekFromStart);
  scan->Flags = static_cast<uint16_t>((scan->Flags & ~kFlagsBlockOpen) | kFlagsAfterText);
}

// "=ybegin " with its keywords opens a yEnc block, which the read loop
// announces (or, for a later part of a set, hides).
void YencDirective(LineRecord* line, ScanState* scan) {
  scan->EncKind = EncodingKind::kYenc;
  scan->Flags &= static_cast<uint16_t>(~kFlagsYencCut);
  line->LineFlags |= kLineBlockStarts;
}

void ClassifyOutsideBlock(LineRecord* line, ScanState* scan, int depth) {
  if (BeginsWithMimeVersion(line)) {
    EnterMimeMode(scan);
    return;
  }
  if (PendingMimeLine(line, scan)) return;
  if (depth > kMaxDirectiveDepth) return;
  const char* text = line->Text;
  if (std::memcmp(text, "table", 5) == 0 && (text[5] == '\0' || text[5] == ' ')) {
    TableDirective(line, scan, depth);
  } else if (std::memcmp(text, "begin ", 6) == 0) {
    BeginDirective(line, scan, depth);
  } else if (IsYencBeginLine(*line)) {
    YencDirective(line, scan);
  }
}

// A line of a base64 block of a MIME message. A line that begins with "--"
// can never be a line of base64 data: it ends the block, whatever boundary
// it carries, and where it is one of an open multipart the text's nesting
// follows it.
void ClassifyInMimeBlock(LineRecord* line, ScanState* scan, Base64Carry* carry) {
  const bool decode = (scan->Flags & kFlagsDecodeMode) != 0;
  if (StoredLength(*line) >= 2 && line->Text[0] == '-' && line->Text[1] == '-') {
    if (BoundaryLineOf(*line, *scan) == BoundaryLine::kClose) scan->Flags2 |= kFlags2ClosedBase64;
    line->LineFlags |= kLineBlockEnds;
    bool close = false;
    if (!decode) {
      if (const unsigned level = MatchBoundaryLine(*line, *scan, &close); level != 0) OnBoundaryLine(scan, level, close);
    } else if (carry != nullptr) {
      FinishBase64Line(line, carry);  // the bytes of a group the last data line left open
    }
    return;
  }
  if (line->Len == 0) return;
  line->LineFlags |= kLineEncoded;
  // A last line without a terminator is never data: its bytes stay out of the carry.
  if (decode && (line->LineFlags & kLineEndAfterBytes) == 0) DecodeMimeLine(line, scan, carry);
}

void ClassifyInBlock(LineRecord* line, ScanState* scan) {
  if (line->Len == 3 && std::memcmp(line->Text, "end", 3) == 0) {
    line->LineFlags |= kLineBlockEnds;
    return;
  }
  const bool decode = (scan->Flags & kFlagsDecodeMode) != 0;
  if ((decode ? ClassifyAndDecodeEncodedLine(line, scan) : ClassifyEncodedLine(line, scan)) == 0) return;
  line->LineFlags |= kLineEncoded;
}

uint16_t ReadLineAt(LineRecord* line, ScanState* scan, Base64Carry* carry, int depth) {
  Reader* reader = ScanReaderOf(*scan);
  line->Len = 0;
  line->LineFlags = 0;
  uint16_t type;
  if (reader != nullptr) {
    line->Pos = ReaderTell(reader);
    type = CutLine(line, reader);
  } else {
    // A stream without a reader reads as a text of no bytes.
    line->Pos = 0;
    line->Text[0] = '\0';
    line->Text[1] = '\0';
    line->LineFlags = kLineEndBeforeBytes;
    type = kBreakEnd;
  }
  const bool afterText = (scan->Flags & kFlagsAfterText) != 0;
  scan->Flags = static_cast<uint16_t>(line->Len > 0 ? scan->Flags | kFlagsAfterText : scan->Flags & ~kFlagsAfterText);

  // The separator line of a mailbox ends a MIME message before it, whatever
  // state that message left; the line itself is text of the next one, and
  // the next one's header follows it (outside a block of encoded lines).
  const bool separator = !afterText && IsMailboxSeparator(*line);
  if (separator && (scan->Flags2 & kFlags2Mime) != 0) {
    const bool inBlock = (scan->Flags & kFlagsBlockOpen) != 0;
    LeaveMessage(scan);
    line->LineFlags |= kLineNewMessage;
    if (inBlock) {
      scan->Flags &= static_cast<uint16_t>(~kFlagsMessageBody);
      line->LineFlags |= kLineBlockEnds;
      if ((scan->Flags & kFlagsDecodeMode) != 0 && carry != nullptr) FinishBase64Line(line, carry);
      return type;
    }
  }

  const bool block = (scan->Flags & kFlagsBlockOpen) != 0;
  const bool mime = (scan->Flags2 & kFlags2Mime) != 0;
  if (!block && !mime) {
    ClassifyOutsideBlock(line, scan, depth);
  } else if (!block) {
    if ((scan->Flags & kFlagsQuotedBody) != 0) {
      QuotedBodyLine(line, scan);
    } else if ((scan->Flags & kFlagsHeader) == 0 && IsYencBeginLine(*line)) {
      // A yEnc block in a body that is neither base64 nor quoted-printable.
      YencDirective(line, scan);
    } else {
      MimeHeaderLine(line, scan);
    }
  } else if (scan->EncKind == EncodingKind::kYenc) {
    ClassifyYencLine(line, scan, type);
  } else if (!mime) {
    ClassifyInBlock(line, scan);
  } else {
    ClassifyInMimeBlock(line, scan, carry);
  }
  if (separator && !block) scan->Flags &= static_cast<uint16_t>(~kFlagsMessageBody);
  return type;
}

}  // namespace

uint16_t ReadLine(LineRecord* line, ScanState* scan, Base64Carry* carry) {
  return ReadLineAt(line, scan, carry, 0);
}

uint32_t ReadDataLines(ScanState* scan, Base64Carry* carry, uint8_t* out, uint32_t room, DataLineRun* run) {
  run->Bytes = 0;
  Reader* reader = ScanReaderOf(*scan);
  constexpr uint16_t kDecoding = kFlagsBlockOpen | kFlagsDecodeMode;
  if (reader == nullptr || (scan->Flags & kDecoding) != kDecoding) return 0;
  const bool mime = (scan->Flags2 & kFlags2Mime) != 0;
  const uint8_t* full = nullptr;
  if (mime) {
    // Only base64 is decoded with a carry. The mailbox separator is looked
    // for only after a line without bytes, and every data line holds some.
    if (scan->EncKind != EncodingKind::kBase64 || carry == nullptr || (scan->Flags & kFlagsAfterText) == 0) return 0;
  } else {
    // A table of the text's own is left to ReadLine.
    if ((scan->Flags & kFlagsTableLoaded) == 0) return 0;
    full = FullTableOf(scan->DecodeTable);
    if (full == nullptr) return 0;
  }
  const uint8_t* base64 = mime ? FullTableOf(kBase64Table.data()) : nullptr;
  // The window's place and the carry stay in locals: every store into out
  // could otherwise alias them.
  const uint8_t* next = reader->Next;
  uint32_t avail = reader->Count > 0 ? static_cast<uint32_t>(reader->Count) : 0;
  const uint32_t start = ReaderTell(reader);
  const uint8_t* const first = next;
  Base64Carry carried = carry != nullptr ? *carry : Base64Carry{0, 0, 0};
  uint32_t expected = 0;  // base64: the length of the line before, if whole groups
  uint32_t lines = 0;
  uint32_t bytes = 0;
  uint32_t lastPos = 0;
  uint32_t lastLen = 0;
  uint32_t lastCarry = 0;
  while (avail > 0) {
    uint8_t* dest = out != nullptr ? out + bytes : nullptr;
    const uint32_t left = room - bytes;
    Base64Carry after = carried;
    // Most lines have the length their count character promises (base64:
    // the length of the line before) and are whole groups of the alphabet,
    // so they hold no stop; the byte behind them must end them.
    uint32_t length = 0;
    uint32_t n = 0;
    uint32_t terminator = 0;
    if (!mime) {
      const unsigned count = full[next[0]];
      const unsigned groups = (count + 2) / 3;
      length = 1 + 4 * groups;
      if (count >= 1 && count <= kMaxLineCount && length < avail && (dest != nullptr ? 3 * groups : count) <= left) {
        terminator = PlainTerminatorLength(next + length, avail - length);
        if (terminator != 0 && (dest != nullptr ? DecodeCheckedGroups(full, next + 1, groups, dest)
                                                 : CodesInAlphabet(full, next + 1, 4 * groups))) {
          n = count;
        }
      }
    } else if (expected > 0 && after.Count == 0 && expected < avail && 3 * (expected / 4) <= left) {
      length = expected;
      terminator = PlainTerminatorLength(next + length, avail - length);
      if (terminator != 0 && (dest != nullptr ? DecodeCheckedGroups(base64, next, length / 4, dest)
                                               : CodesInAlphabet(base64, next, length))) {
        n = 3 * (length / 4);
      }
    }
    if (n == 0) {
      // Any other line: cut where it ends. Shorter than the cut, so that the
      // line ends at its terminator.
      length = FindStop(next, avail < kMaxLineBytes ? avail : kMaxLineBytes);
      if (length >= kMaxLineBytes || length >= avail) break;
      terminator = PlainTerminatorLength(next + length, avail - length);
      if (terminator == 0) break;
      if (mime) {
        // A line that begins with "--" ends the block; an empty one is no data.
        if (length == 0 || (length >= 2 && next[0] == '-' && next[1] == '-')) break;
        // The most bytes the line and a carried group can give must fit.
        if (dest != nullptr && 3 * ((length + 3) / 4) + 1 > left) break;
        n = DecodeBase64Chars(next, length, &after, dest);
        if (n == 0 || after.Ended != 0 || n > left) break;
      } else {
        n = DecodeDataLineAt(next, static_cast<uint16_t>(length), scan, full, dest, left);
        if (n == 0) break;
      }
    }
    expected = length % 4 == 0 ? length : 0;
    lastPos = start + static_cast<uint32_t>(next - first);
    lastLen = n;
    lastCarry = PackCarry(carried);
    carried = after;
    next += length + terminator;
    avail -= length + terminator;
    bytes += n;
    ++lines;
  }
  if (lines > 0) {
    reader->Next = const_cast<uint8_t*>(next);
    reader->Count = static_cast<int16_t>(avail);
    if (carry != nullptr) *carry = carried;
    scan->Flags |= kFlagsAfterText;
    run->LastPos = lastPos;
    run->LastLen = static_cast<uint16_t>(lastLen);
    run->LastCarry = carry != nullptr ? lastCarry : 0;
  }
  run->Bytes = bytes;
  return lines;
}

uint32_t PassEncodedLines(ScanState* scan) {
  if (scan->EncKind == EncodingKind::kYenc) return PassYencLines(scan);
  Reader* reader = ScanReaderOf(*scan);
  if (reader == nullptr || (scan->Flags & (kFlagsBlockOpen | kFlagsDecodeMode)) != kFlagsBlockOpen) return 0;
  const bool mime = (scan->Flags2 & kFlags2Mime) != 0;
  const uint8_t* full = nullptr;
  if (mime) {
    // The mailbox separator is looked for only after a line without bytes.
    if ((scan->Flags & kFlagsAfterText) == 0) return 0;
  } else {
    if ((scan->Flags & kFlagsTableLoaded) == 0) return 0;
    full = FullTableOf(scan->DecodeTable);
    if (full == nullptr) return 0;
  }
  const uint8_t* next = reader->Next;
  uint32_t avail = reader->Count > 0 ? static_cast<uint32_t>(reader->Count) : 0;
  uint32_t lines = 0;
  while (avail > 0) {
    uint32_t length;
    if (mime) {
      length = FindStop(next, avail < kMaxLineBytes ? avail : kMaxLineBytes);
      if (length == 0 || length >= kMaxLineBytes || length >= avail || (length >= 2 && next[0] == '-' && next[1] == '-')) {
        break;
      }
    } else {
      // A count of 0 is an encoded line of one character too.
      const unsigned count = full[next[0]];
      length = 1 + 4 * ((count + 2) / 3);
      if (count > kMaxLineCount || length >= avail || !CodesInAlphabet(full, next + 1, length - 1)) break;
    }
    const uint32_t terminator = PlainTerminatorLength(next + length, avail - length);
    if (terminator == 0) break;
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

void BeginLineName(char* destination, const LineRecord* line) {
  constexpr std::size_t kNameLimit = 255;
  constexpr uint16_t kFirstAfterDirective = 5;  // the blank behind "begin"
  const uint16_t length = StoredLength(*line);
  std::size_t out = 0;
  unsigned word = 1;  // the directive word
  for (uint16_t i = kFirstAfterDirective; i < length; ++i) {
    const char ch = line->Text[i];
    if (ch == ' ') {
      // Each blank starts a word; the name starts afresh at word 3, so a line
      // of only two words keeps the second.
      if (++word == 3) out = 0;
      continue;
    }
    if (word >= 4) break;
    if (word >= 2 && out < kNameLimit) destination[out++] = ch;
  }
  destination[out] = '\0';
}

}  // namespace txf
