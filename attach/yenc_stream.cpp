// The attachment stream of a yEnc block: its data lines decoded with the
// escape carried from line to line; the parts of a multi-part file found in
// the text and its numbered part files and read in the order of their
// begin=, each part entered at the line after its header; and the sizes and
// CRC-32s the block gives, checked as the data is first read from its start.
#include <cstring>

#include "attach/uue_stream.h"
#include "codec/crc32.h"
#include "codec/yenc.h"
#include "scan/line_reader.h"
#include "scan/yenc_lines.h"

namespace txf {
namespace {

// The carry of a page index entry: the part, an escape carried into the
// line, and whether the line goes on with a line cut before it.
constexpr uint32_t kCarryPart = 0xFFFF;
constexpr uint32_t kCarryEscape = 1u << 16;
constexpr uint32_t kCarryCut = 1u << 17;

uint32_t PackYencCarry(uint16_t part, uint8_t escape, bool cut) {
  return part | (escape != 0 ? kCarryEscape : 0u) | (cut ? kCarryCut : 0u);
}

constexpr uint16_t kFileEnded = kLineEndAfterBytes | kLineEndBeforeBytes;

bool ReadPartEntry(const UueStream* s, uint16_t index, YencPartEntry* entry) {
  if (index >= s->YencPartCount) return false;
  const auto* entries = static_cast<const YencPartEntry*>(MemLock(s->YencParts));
  if (entries == nullptr) return false;
  *entry = entries[index];
  MemUnlock(s->YencParts);
  return true;
}

// Appends a part; false when the list cannot grow.
bool AddYencPart(UueStream* s, const YencPartEntry& entry) {
  if (s->YencPartCount == 0xFFFF) return false;
  if (s->YencPartCount == s->YencPartCapacity) {
    const uint32_t doubled = s->YencPartCapacity == 0 ? 8u : 2u * s->YencPartCapacity;
    const uint32_t capacity = doubled < 0xFFFF ? doubled : 0xFFFF;
    const uint32_t bytes = capacity * static_cast<uint32_t>(sizeof(YencPartEntry));
    const MemHandle grown =
        s->YencParts == 0 ? MemAlloc(kMemMovable, bytes) : MemReAlloc(s->YencParts, bytes, kMemMovable);
    if (grown == 0) return false;
    s->YencParts = grown;
    s->YencPartCapacity = static_cast<uint16_t>(capacity);
  }
  auto* entries = static_cast<YencPartEntry*>(MemLock(s->YencParts));
  if (entries == nullptr) return false;
  entries[s->YencPartCount] = entry;
  MemUnlock(s->YencParts);
  ++s->YencPartCount;
  return true;
}

// The scan state of a text read from its start.
ScanState FreshScan(Reader* reader) {
  ScanState scan;
  std::memset(&scan, 0, sizeof scan);
  SetScanReader(scan, reader);
  scan.EncKind = EncodingKind::kNone;
  scan.TablePos = kNoPosition;
  return scan;
}

// A part's header line: the set it belongs to is the stream's when it names
// the same file of the same size.
bool OfTheSet(const UueStream* s, const LineRecord& line, const YencBegin& header) {
  if ((header.Has & kYencHasPart) == 0 || (header.Has & kYencHasSize) == 0 || header.Size != s->YencSize) {
    return false;
  }
  char name[kPartNameSize];
  YencName(name, line, header);
  return std::strcmp(name, s->StreamName) == 0;
}

void Check(UueStream* s, bool matched, uint16_t failure) {
  s->CheckBits = static_cast<uint16_t>(s->CheckBits | (matched ? kUueCheckMatched : kUueCheckFailed | failure));
}

// The data ends: the checks of the whole, when it was checked to here.
void FinishChecks(UueStream* s, bool partMissing) {
  // Where memory failed, the data's end is not the block's.
  if ((s->CheckBits & kUueCheckComplete) != 0 || s->YencNext != s->CheckedEnd || s->MemoryFailed != 0) return;
  const uint32_t total = s->CheckedEnd;
  if (s->YencSize != kNoPosition) {
    if (total == s->YencSize) {
      Check(s, true, 0);
    } else {
      Check(s, false, partMissing && total < s->YencSize ? kUueCheckPartMissing : kUueCheckSizeFailed);
    }
  } else if (partMissing) {
    Check(s, false, kUueCheckPartMissing);
  }
  // The CRC of the whole is known only when every part was checked; where
  // a part is missing, that says it all.
  if (s->Yenc == YencMode::kSet && s->HasGivenCrc != 0 && s->CheckPart == kNoYencPart && !partMissing) {
    Check(s, s->FileCrc == s->GivenCrc, kUueCheckCrcFailed);
  }
  s->CheckBits |= kUueCheckComplete;
}

// At a part's "=yend" line: its size and CRC, when all its bytes were checked.
void CheckPartEnd(UueStream* s, const YencEnd& trailer) {
  if (s->CheckPart != s->YencPart || s->YencNext != s->CheckedEnd) return;
  YencPartEntry entry;
  if (!ReadPartEntry(s, s->YencPart, &entry)) return;
  const uint32_t partCrc = Crc32Value(&s->PartCrc);
  if ((trailer.Has & kYencHasSize) != 0) Check(s, s->PartBytes == trailer.Size, kUueCheckSizeFailed);
  if (s->Yenc == YencMode::kSet) {
    if (entry.End != kNoPosition) Check(s, s->PartBytes == entry.End - entry.Begin + 1, kUueCheckSizeFailed);
    if ((trailer.Has & kYencHasPartCrc) != 0) Check(s, partCrc == trailer.PartCrc, kUueCheckCrcFailed);
    if ((trailer.Has & kYencHasCrc) != 0) {
      s->GivenCrc = trailer.Crc;
      s->HasGivenCrc = 1;
    }
  } else if ((trailer.Has & kYencHasCrc) != 0) {
    Check(s, partCrc == trailer.Crc, kUueCheckCrcFailed);
  }
  const uint32_t before = s->CheckedEnd - s->PartBytes;
  s->FileCrc = before == 0 ? partCrc : Crc32Combine(s->FileCrc, partCrc, s->PartBytes);
  s->CheckPart = kNoYencPart;
}

// n decoded bytes at bytes, the next of the data: checked where they are
// the first not checked yet.
void TakeBytes(UueStream* s, const uint8_t* bytes, uint32_t n) {
  const uint32_t start = s->YencNext;
  s->YencNext = start + n;
  if (s->CheckPart != s->YencPart || start > s->CheckedEnd || s->CheckedEnd >= start + n) return;
  const uint32_t skip = s->CheckedEnd - start;
  Crc32Add(&s->PartCrc, bytes + skip, n - skip);
  s->PartBytes += n - skip;
  s->CheckedEnd = start + n;
}

// Reads on to the part's lines: the scan state of a data line of it.
bool EnterPart(UueStream* s, uint16_t index) {
  YencPartEntry entry;
  if (!ReadPartEntry(s, index, &entry) || !SelectPart(s, entry.File)) return false;
  Reader* reader = ScanReaderOf(s->Scan);
  s->Scan = s->BlockScan;
  SetScanReader(s->Scan, reader);
  // Only the announced part's boundary is known.
  if (index != 0) s->Scan.Flags2 = static_cast<uint16_t>(entry.Flags2 & ~kFlags2Boundary);
  s->Scan.Flags = static_cast<uint16_t>((s->Scan.Flags | kFlagsBlockOpen | kFlagsAfterText | kFlagsDecodeMode) &
                                        ~kFlagsYencCut);
  ReaderSeek(reader, entry.DataPos, kSeekFromStart);
  s->YencPart = index;
  s->YencEscape = 0;
  if (s->YencNext == s->CheckedEnd && s->CheckPart == kNoYencPart && (s->CheckBits & kUueCheckComplete) == 0) {
    s->CheckPart = index;
    Crc32Begin(&s->PartCrc);
    s->PartBytes = 0;
  }
  return true;
}

// The search for the set's parts goes on from where it stopped until it
// meets the part whose data begins at begin, recording every part of the
// set on the way. Answers its index, or kNoYencPart once everything has
// been looked through.
uint16_t SearchParts(UueStream* s, uint32_t begin) {
  if (s->Search == YencSearch::kDone || s->MemoryFailed != 0) return kNoYencPart;
  if (!SelectPart(s, s->SearchFile)) {
    s->Search = YencSearch::kDone;
    return kNoYencPart;
  }
  Reader* reader = ScanReaderOf(s->Scan);
  s->Scan = s->SearchScan;
  SetScanReader(s->Scan, reader);
  ReaderSeek(reader, s->SearchPos, kSeekFromStart);
  LineRecord& line = s->Line;
  YencPartEntry pending{};  // a part of the set whose "=ypart" line comes next
  bool hasPending = false;
  uint16_t found = kNoYencPart;
  while (found == kNoYencPart) {
    reader = ScanReaderOf(s->Scan);
    if (s->Search == YencSearch::kBefore && ReaderTell(reader) >= s->YencAnnounced) break;
    ReadLine(&line, &s->Scan);
    const uint16_t flags = line.LineFlags;
    if (hasPending) {
      hasPending = false;
      uint32_t first = 0;
      uint32_t last = 0;
      if ((flags & kLineYencPart) != 0 && ParseYencPart(line, &first, &last) && first >= 1 && last >= first) {
        pending.Begin = first;
        pending.End = last;
        pending.DataPos = ReaderTell(reader);
        if (!AddYencPart(s, pending)) {
          s->MemoryFailed = 1;
          break;
        }
        if (first == begin) found = static_cast<uint16_t>(s->YencPartCount - 1);
      }
    }
    // A block ends as the read loop ends it.
    const bool yencStarts = (flags & kLineBlockStarts) != 0 && s->Scan.EncKind == EncodingKind::kYenc;
    if ((s->Scan.Flags & kFlagsBlockOpen) != 0 && (flags & kLineBlockEnds) != 0) {
      s->Scan.Flags &= static_cast<uint16_t>(~kFlagsBlockOpen);
      s->Scan.EncKind = EncodingKind::kNone;
    }
    if (yencStarts) {
      // Every yEnc block is passed over in the block, so that no data line
      // is taken for a header.
      s->Scan.EncKind = EncodingKind::kYenc;
      s->Scan.Flags = static_cast<uint16_t>((s->Scan.Flags | kFlagsBlockOpen) & ~kFlagsYencCut);
      YencBegin header;
      if (ParseYencBegin(line, &header) && OfTheSet(s, line, header)) {
        pending = YencPartEntry{s->CurrentPart, s->Scan.Flags2, 0, 0, 0};
        hasPending = true;
      }
    } else if ((s->Scan.Flags & kFlagsBlockOpen) != 0) {
      PassYencLines(&s->Scan);
    }
    // Other blocks are not opened: their lines are read as lines, and none
    // of them is an "=ybegin" line.
    if ((flags & kFileEnded) == 0) continue;
    // The file has ended: the next numbered one, then the text before the
    // announced part.
    hasPending = false;
    if (s->Search == YencSearch::kAhead && PartFileStep(s)) {
      s->Scan = FreshScan(ScanReaderOf(s->Scan));
      continue;
    }
    if (s->Search == YencSearch::kAhead && s->YencAnnounced > 0 && SelectPart(s, 0)) {
      s->Search = YencSearch::kBefore;
      s->Scan = FreshScan(s->BaseReader);
      ReaderSeek(s->BaseReader, 0, kSeekFromStart);
      continue;
    }
    break;
  }
  if (found == kNoYencPart) {
    s->Search = YencSearch::kDone;
  } else {
    s->SearchFile = s->CurrentPart;
    s->SearchPos = ReaderTell(ScanReaderOf(s->Scan));
    s->SearchScan = s->Scan;
  }
  return found;
}

// The part whose data begins at begin: the first recorded, or the next one
// the search meets.
uint16_t FindPart(UueStream* s, uint32_t begin) {
  if (const auto* entries = static_cast<const YencPartEntry*>(MemLock(s->YencParts))) {
    uint16_t i = 0;
    while (i < s->YencPartCount && entries[i].Begin != begin) ++i;
    MemUnlock(s->YencParts);
    if (i < s->YencPartCount) return i;
  }
  return SearchParts(s, begin);
}

// The data has ended: no line in hand, and the block is closed.
void EndYencData(UueStream* s, bool partMissing) {
  FinishChecks(s, partMissing);
  s->Line.Len = 0;
  s->Line.Text[0] = '\0';
  s->Line.LineFlags = 0;
  s->Scan.Flags &= static_cast<uint16_t>(~kFlagsBlockOpen);
}

// After a part's "=yend" line: on to the part that follows it, when there is one.
bool NextPart(UueStream* s, bool* missing) {
  *missing = false;
  if (s->Yenc != YencMode::kSet) return false;
  YencPartEntry entry;
  if (!ReadPartEntry(s, s->YencPart, &entry) || entry.End == kNoPosition || entry.End == 0xFFFFFFFFu) return false;
  // The part that ends the file has nothing after it.
  if (s->YencSize != kNoPosition && entry.End >= s->YencSize) return false;
  const uint16_t next = FindPart(s, entry.End + 1);
  if (next == kNoYencPart) {
    *missing = true;
    return false;
  }
  return EnterPart(s, next);
}

}  // namespace

void OpenYenc(UueStream* s) {
  LineRecord& line = s->Line;
  YencBegin header;
  ParseYencBegin(line, &header);
  YencName(s->StreamName, line, header);
  s->YencSize = (header.Has & kYencHasSize) != 0 ? header.Size : kNoPosition;
  s->YencAnnounced = line.Pos;
  s->CheckPart = kNoYencPart;
  s->Scan.Flags &= static_cast<uint16_t>(~kFlagsYencCut);
  Reader* reader = ScanReaderOf(s->Scan);
  YencPartEntry entry{s->CurrentPart, s->Scan.Flags2, ReaderTell(reader), 1, s->YencSize};
  s->Yenc = YencMode::kSingle;
  if ((header.Has & kYencHasPart) != 0) {
    // A part without its "=ypart" line is read as a block of its own.
    const ScanState header = s->Scan;
    uint32_t first = 0;
    uint32_t last = 0;
    ReadLine(&line, &s->Scan);
    if ((line.LineFlags & kLineYencPart) != 0 && ParseYencPart(line, &first, &last) && first >= 1 && last >= first) {
      s->Yenc = YencMode::kSet;
      entry.Begin = first;
      entry.End = last;
      entry.DataPos = ReaderTell(reader);
    } else {
      s->Scan = header;
      ReaderSeek(reader, entry.DataPos, kSeekFromStart);
    }
  }
  const ScanState start = s->Scan;  // the scan state of the part's data
  s->Search = YencSearch::kAhead;
  s->SearchFile = s->CurrentPart;
  s->SearchPos = entry.DataPos;
  s->SearchScan = s->Scan;
  uint16_t first = kNoYencPart;
  if (AddYencPart(s, entry)) {
    first = entry.Begin == 1 ? 0 : FindPart(s, 1);
  } else {
    s->MemoryFailed = 1;
  }
  // The search may have left the reader in another file.
  Reader* current = ScanReaderOf(s->Scan);
  s->Scan = start;
  SetScanReader(s->Scan, current);
  YencPartEntry data;
  if (first == kNoYencPart || !ReadPartEntry(s, first, &data) || !SelectPart(s, data.File)) {
    // No first part: no data at all.
    s->YencPart = 0;
    EndYencData(s, s->MemoryFailed == 0);
    EndDataAt(s, 0);
    return;
  }
  s->YencPart = first;
  s->CheckPart = first;
  Crc32Begin(&s->PartCrc);
  line.Pos = data.DataPos;
  s->LineCarry = PackYencCarry(first, 0, false);
}

void RestoreYencPage(UueStream* s, uint32_t carry, uint32_t start) {
  const auto part = static_cast<uint16_t>(carry & kCarryPart);
  YencPartEntry entry;
  if (part != 0 && ReadPartEntry(s, part, &entry)) {
    s->Scan.Flags2 = static_cast<uint16_t>(entry.Flags2 & ~kFlags2Boundary);
  }
  s->Scan.Flags = static_cast<uint16_t>((s->Scan.Flags & ~kFlagsYencCut) | ((carry & kCarryCut) != 0 ? kFlagsYencCut : 0));
  s->YencPart = part;
  s->YencEscape = (carry & kCarryEscape) != 0 ? 1 : 0;
  s->YencNext = start;
}

void NextYencLine(UueStream* s) {
  LineRecord& line = s->Line;
  for (;;) {
    const bool cut = (s->Scan.Flags & kFlagsYencCut) != 0;
    s->LineCarry = PackYencCarry(s->YencPart, s->YencEscape, cut);
    ReadLine(&line, &s->Scan);
    const uint16_t flags = line.LineFlags;
    if ((flags & kLineBlockEnds) != 0) {
      YencEnd trailer;
      bool missing = false;
      if (YencLineKind(line) == YencLine::kEnd && ParseYencEnd(line, &trailer)) {
        CheckPartEnd(s, trailer);
        if (NextPart(s, &missing)) continue;
      }
      EndYencData(s, missing);
      return;
    }
    if ((flags & kFileEnded) != 0) {
      // A part's lines may go on in the next numbered file.
      if (PartFileStep(s)) {
        s->Scan.Flags &= static_cast<uint16_t>(~kFlagsYencCut);
        continue;
      }
      EndYencData(s, false);
      return;
    }
    if ((flags & kLineEncoded) == 0 || (flags & kLineYencPart) != 0) continue;
    const uint16_t length = StoredLength(line);
    auto* text = reinterpret_cast<uint8_t*>(line.Text);
    const unsigned n = DecodeYencChars(text, length, !cut, &s->YencEscape, text);
    TakeBytes(s, text, n);
    if (n == 0) continue;
    line.Len = static_cast<uint16_t>(n);
    line.LineFlags = kLineEncoded | kLineDecoded;
    return;
  }
}

bool ReadYencRun(UueStream* s, uint8_t* out, uint32_t room, uint32_t* bytes) {
  *bytes = 0;
  // Followed without a place for the bytes: they are still decoded, for the checks.
  uint8_t scratch[kPageSize];
  uint8_t* dest = out != nullptr ? out : scratch;
  if (room > kPageSize && out == nullptr) room = kPageSize;
  YencLineRun run;
  if (ReadYencLines(&s->Scan, &s->YencEscape, dest, room, &run) == 0) return false;
  TakeBytes(s, dest, run.Bytes);
  s->Line.Pos = run.LastPos;
  s->Line.Len = run.LastLen;
  s->Line.LineFlags = kLineEncoded | kLineDecoded;
  s->LineIndex = run.LastLen;
  s->LineCarry = PackYencCarry(s->YencPart, run.LastEscape, false);
  *bytes = run.Bytes;
  return true;
}

uint32_t YencCheckBits(const UueStream* s) { return s->Yenc == YencMode::kNone ? uint32_t{kUueCheckNone} : uint32_t{s->CheckBits}; }

}  // namespace txf
