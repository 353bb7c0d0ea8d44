// The decoded page cache of the attachment stream: the data is divided into
// pages of 4096 bytes, one page is held at a time, and an index records
// where the first byte of every page reached so far comes from (part file,
// line, byte of the line's decoded form), so any page can be rebuilt by
// seeking to its line and decoding forward. The line in hand is a cursor
// into the data: a read that goes on where the last one stopped decodes on
// from it, and one that starts inside a page passes over the bytes before
// it without decoding the lines that hold them wherever it can.
#include <cstring>

#include "attach/uue_stream.h"
#include "scan/line_reader.h"

namespace txf {
namespace {

constexpr uint16_t kDataEndFlags = kLineBlockEnds | kLineEndAfterBytes | kLineEndBeforeBytes;

// The line in hand holds data: decoded bytes of a data line, or the last
// bytes of a base64 body, which come with the line that ends it.
bool LineHoldsData(const UueStream& s) {
  return s.Line.Len > 0 && (s.FinalLine != 0 || (s.Line.LineFlags & kDataEndFlags) == 0);
}

// No further data once a block could not be had; the stream never uses a
// missing block.
void MemoryFailure(UueStream* s, uint32_t end) {
  s->MemoryFailed = 1;
  s->CursorPage = kNoPage;
  EndDataAt(s, end);
}

// The data has been followed through page n, to its end or to the end of
// the data in it.
void PageReached(UueStream* s, uint16_t n) {
  const uint32_t end = n * kPageSize + (kPageSize - 1);
  if (end > s->LoadedEnd) s->LoadedEnd = end;
}

// The data ended in page n, at offset end. The newest page still gets the
// entry of the page after it, as a page followed to its end does; that one
// is never loaded, so an index that cannot grow for it loses nothing.
void DataEndedIn(UueStream* s, uint16_t n, uint32_t end) {
  EndDataAt(s, end);
  PageReached(s, n);
  s->CursorPage = kNoPage;
  if (n == s->PageCount - 1) AddPageIndexEntry(s);
}

// The data has ended: no line in hand, and the block is closed.
void EndLine(UueStream* s) {
  s->Line.Len = 0;
  s->Line.Text[0] = '\0';
  s->Scan.Flags &= static_cast<uint16_t>(~kFlagsBlockOpen);
}

// Leaves the next data line in Line with LineIndex 0, entering the next part
// file where the data goes on there, or an empty Line when the data has ended.
void NextDataLine(UueStream* s) {
  s->Scan.Flags |= kFlagsDecodeMode;
  s->LineIndex = 0;
  if (s->FinalLine != 0) {
    EndLine(s);
    return;
  }
  if (s->Yenc != YencMode::kNone) {
    NextYencLine(s);
    return;
  }
  const bool base64 = (s->Scan.Flags2 & kFlags2Mime) != 0 && s->Scan.EncKind == EncodingKind::kBase64;
  for (;;) {
    s->LineCarry = PackCarry(s->Carry);
    ReadLine(&s->Line, &s->Scan, &s->Carry);
    const uint16_t flags = s->Line.LineFlags;
    // A last line without a terminator is never data, even when encoded.
    const bool fileEnded = (flags & (kLineEndAfterBytes | kLineEndBeforeBytes)) != 0;
    if (fileEnded && PartFileStep(s)) continue;
    if (fileEnded || (flags & kLineBlockEnds) != 0) {
      // The bytes of a group the last data line of a base64 body left open
      // come with the line that ends it.
      if (base64 && fileEnded && (s->Line.LineFlags & kLineDecoded) == 0) FinishBase64Line(&s->Line, &s->Carry);
      if (base64 && s->Line.Len > 0 && (s->Line.LineFlags & kLineDecoded) != 0) {
        s->FinalLine = 1;
        return;
      }
      EndLine(s);
      return;
    }
    if ((flags & kLineEncoded) == 0) continue;
    // A base64 line may complete no group of its own; the data goes on.
    if (base64 && s->Line.Len == 0 && s->Carry.Ended == 0) continue;
    return;
  }
}

// Puts the line in hand at the first byte of page n, from its index entry.
// False when there is no data there, which then ends at the page's start.
bool StartPage(UueStream* s, uint16_t n) {
  s->CursorPage = kNoPage;
  auto* entries = static_cast<const PageIndexEntry*>(MemLock(s->PageIndex));
  if (entries == nullptr) return false;
  const PageIndexEntry entry = entries[n];
  MemUnlock(s->PageIndex);
  // The state the block started with: the end of the data may have changed
  // the stream's own (a mailbox's next message leaves MIME mode). The
  // page's line was read as a data line after a line with bytes, or it
  // would have been taken for a mailbox's separator line.
  Reader* reader = ScanReaderOf(s->Scan);
  s->Scan = s->BlockScan;
  SetScanReader(s->Scan, reader);
  s->Scan.Flags |= kFlagsBlockOpen | kFlagsAfterText;
  // A yEnc set may begin in another file than the announced part.
  const bool yenc = s->Yenc != YencMode::kNone;
  if (SelectPart(s, n == 0 && !yenc ? 0 : entry.PartIndex)) {
    s->Carry = UnpackCarry(entry.Carry);
    if (yenc) RestoreYencPage(s, entry.Carry, n * kPageSize - entry.ByteIndex);
    s->FinalLine = 0;
    ReaderSeek(ScanReaderOf(s->Scan), entry.LinePos, kSeekFromStart);
    NextDataLine(s);
  } else {
    s->Line.Len = 0;  // a part file that cannot be opened again ends the data here
  }
  if (!LineHoldsData(*s)) {
    DataEndedIn(s, n, n * kPageSize);
    return false;
  }
  s->LineIndex = entry.ByteIndex;
  s->CursorPage = n;
  s->CursorOffset = 0;
  s->CursorReaderPos = ReaderTell(ScanReaderOf(s->Scan));
  return true;
}

// Moves the line in hand on by want bytes of its page (at most to the
// page's end), storing them at out unless it is null. Answers the bytes
// passed: fewer than want only where the data ends, which it marks. At the
// end of the newest page the next page's entry is made.
uint32_t Advance(UueStream* s, uint8_t* out, uint32_t want) {
  if (s->CursorPage == kNoPage || s->MemoryFailed != 0) return 0;
  // The text's reader may have been moved in between.
  ReaderSeek(ScanReaderOf(s->Scan), s->CursorReaderPos, kSeekFromStart);
  const uint16_t page = s->CursorPage;
  uint32_t done = 0;
  while (done < want) {
    if (s->LineIndex >= s->Line.Len) {
      // Whole data lines straight from the reader's window where they lie
      // there; the line they leave in hand is spent.
      if (s->Yenc != YencMode::kNone) {
        uint32_t bytes = 0;
        if (ReadYencRun(s, out != nullptr ? out + done : nullptr, want - done, &bytes)) {
          done += bytes;
          continue;
        }
      } else {
        DataLineRun run;
        if (s->FinalLine == 0 &&
            ReadDataLines(&s->Scan, &s->Carry, out != nullptr ? out + done : nullptr, want - done, &run) != 0) {
          done += run.Bytes;
          s->Line.Pos = run.LastPos;
          s->Line.Len = run.LastLen;
          s->Line.LineFlags = kLineEncoded | kLineDecoded;
          s->LineIndex = run.LastLen;
          s->LineCarry = run.LastCarry;
          continue;
        }
      }
      NextDataLine(s);
      if (!LineHoldsData(*s)) {
        DataEndedIn(s, page, page * kPageSize + s->CursorOffset + done);
        return done;
      }
    }
    // A run of the line's decoded bytes at once.
    uint32_t run = static_cast<uint32_t>(s->Line.Len - s->LineIndex);
    if (run > want - done) run = want - done;
    if (out != nullptr) std::memcpy(out + done, s->Line.Text + s->LineIndex, run);
    done += run;
    s->LineIndex = static_cast<uint16_t>(s->LineIndex + run);
  }
  s->CursorReaderPos = ReaderTell(ScanReaderOf(s->Scan));
  s->CursorOffset = static_cast<uint16_t>(s->CursorOffset + done);
  if (s->CursorOffset < kPageSize) return done;
  PageReached(s, page);
  // The next page begins at the line in hand.
  if (page == s->PageCount - 1 && !AddPageIndexEntry(s)) {
    // The next page cannot be indexed: the data that could be reached ends
    // with this page.
    if (s->PageCount >= kMaxPages) {
      EndDataAt(s, (page + 1) * kPageSize);
      s->CursorPage = kNoPage;
    } else {
      MemoryFailure(s, (page + 1) * kPageSize);
    }
    return done;
  }
  s->CursorPage = static_cast<uint16_t>(page + 1);
  s->CursorOffset = 0;
  return done;
}

// Puts the line in hand at byte offset of page n: on from where it stands
// when that is before it in the page, else from the page's start.
bool MoveCursor(UueStream* s, uint16_t n, uint32_t offset) {
  if ((s->CursorPage != n || s->CursorOffset > offset) && !StartPage(s, n)) return false;
  const uint32_t gap = offset - s->CursorOffset;
  return Advance(s, nullptr, gap) == gap && s->CursorPage == n;
}

}  // namespace

bool SelectPart(UueStream* s, uint16_t part) {
  if (part == s->CurrentPart && (part != 0 || ScanReaderOf(s->Scan) == s->BaseReader)) return true;
  CloseScanPart(s);
  // The text's own file is read through the text's reader.
  if (part == 0) return true;
  if (s->PartNames == 0 || part >= s->PartCount) return false;
  auto* names = static_cast<const char*>(MemLock(s->PartNames));
  if (names == nullptr) return false;
  char name[kPartNameSize];
  std::memcpy(name, names + part * kPartNameSize, kPartNameSize);
  MemUnlock(s->PartNames);
  Reader* reader = OpenPartReader(s, name);
  if (reader == nullptr) return false;
  SetScanReader(s->Scan, reader);
  s->CurrentPart = part;
  return true;
}

void EndDataAt(UueStream* s, uint32_t end) {
  const uint32_t last = end - 1;  // 0xFFFFFFFF for no data at all
  if (s->DataEndKnown == 0 || static_cast<int32_t>(last) < static_cast<int32_t>(s->DataEnd)) s->DataEnd = last;
  s->DataEndKnown = 1;
}

void CloseScanPart(UueStream* s) {
  Reader* reader = ScanReaderOf(s->Scan);
  if (reader != nullptr && reader != s->BaseReader) {
    HostIo* io = ReaderClose(reader);
    io->Close(io);
  }
  SetScanReader(s->Scan, s->BaseReader);
  s->CurrentPart = 0;
}

bool AddPageIndexEntry(UueStream* s) {
  if (s->PageCount >= kMaxPages) return false;
  const uint16_t count = static_cast<uint16_t>(s->PageCount + 1);
  if (s->PageCapacity < count) {
    // A quarter more each time, in steps of 16: every reallocation copies
    // the whole index, so the index of a large attachment must not grow by
    // one step at a time.
    uint32_t room = s->PageCapacity + s->PageCapacity / 4u;
    room = room - room % kIndexGrowth + kIndexGrowth;
    const auto capacity = static_cast<uint16_t>(room < kMaxPages ? room : kMaxPages);
    const uint32_t bytes = capacity * static_cast<uint32_t>(sizeof(PageIndexEntry));
    const MemHandle grown = s->PageIndex == 0 ? MemAlloc(kMemMovable, bytes)
                                              : MemReAlloc(s->PageIndex, bytes, kMemMovable);
    if (grown == 0) return false;
    s->PageIndex = grown;
    s->PageCapacity = capacity;
  }
  auto* entries = static_cast<PageIndexEntry*>(MemLock(s->PageIndex));
  if (entries == nullptr) return false;
  entries[s->PageCount] = PageIndexEntry{s->CurrentPart, s->LineIndex, s->Line.Pos, s->LineCarry};
  MemUnlock(s->PageIndex);
  s->PageCount = count;
  return true;
}

const uint8_t* FillPage(UueStream* s, uint16_t n, uint32_t from, uint32_t to) {
  if (s->MemoryFailed != 0) return nullptr;
  if (s->PageBuffer == 0) {
    s->PageBuffer = MemAlloc(kMemMovable, kPageSize);
    s->CurrentPage = kNoPage;
    if (s->PageBuffer == 0) {
      MemoryFailure(s, 0);
      return nullptr;
    }
  }
  if (n >= s->PageCount) return nullptr;
  // Bytes the buffer holds already are not decoded again: a read that goes
  // on from them is taken to read on, and gets the rest of the page.
  const bool extends = s->CurrentPage == n && s->PageFrom <= from && from <= s->PageTo;
  if (!extends || to > s->PageTo) {
    uint32_t start = from;
    if (extends) {
      start = s->PageTo;
      to = kPageSize;
    }
    if (!MoveCursor(s, n, start)) return nullptr;
    if (!extends) {
      s->CurrentPage = n;
      s->PageFrom = static_cast<uint16_t>(start);
    }
    s->PageTo = static_cast<uint16_t>(start);
    auto* page = static_cast<uint8_t*>(MemLock(s->PageBuffer));
    if (page == nullptr) {
      MemoryFailure(s, n * kPageSize + start);
      return nullptr;
    }
    const uint32_t got = Advance(s, page + start, to - start);
    MemUnlock(s->PageBuffer);
    // Where the data ended, the page holds all there is of it.
    s->PageTo = static_cast<uint16_t>(got < to - start ? kPageSize : start + got);
    if (s->MemoryFailed != 0) return nullptr;
  }
  return static_cast<const uint8_t*>(MemLock(s->PageBuffer));
}

uint32_t ReadPageInto(UueStream* s, uint16_t n, uint32_t from, uint8_t* dest) {
  if (s->MemoryFailed != 0 || n >= s->PageCount || !MoveCursor(s, n, from)) return 0;
  const uint32_t got = Advance(s, dest, kPageSize - from);
  return s->MemoryFailed != 0 ? 0 : got;
}

bool PageHolds(const UueStream* s, uint16_t n, uint32_t offset) {
  return s->PageBuffer != 0 && s->CurrentPage == n && s->PageFrom <= offset && offset < s->PageTo;
}

void ReleasePage(UueStream* s) { MemUnlock(s->PageBuffer); }

bool ReachNewestPage(UueStream* s) {
  if (s->MemoryFailed != 0 || s->PageCount == 0) return false;
  const auto page = static_cast<uint16_t>(s->PageCount - 1);
  if (s->CursorPage != page && !StartPage(s, page)) return false;
  const uint32_t rest = kPageSize - s->CursorOffset;
  return Advance(s, nullptr, rest) == rest && s->MemoryFailed == 0;
}

}  // namespace txf
