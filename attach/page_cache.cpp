// The decoded page cache of the attachment stream: the data is divided into
// pages of 4096 bytes, one page is held at a time, and an index records
// where the first byte of every page reached so far comes from (part file,
// line, byte of the line's decoded form), so any page can be rebuilt by
// seeking to its line and decoding forward.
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
  EndDataAt(s, end);
}

// Points ScanReader at the part file that holds the page's first byte.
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

}  // namespace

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
    const auto capacity = static_cast<uint16_t>(s->PageCapacity + kIndexGrowth);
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

uint16_t LoadPage(uint16_t n, UueStream* s) {
  if (s->MemoryFailed != 0) return 0;
  if (s->PageBuffer == 0) {
    s->PageBuffer = MemAlloc(kMemMovable, kPageSize);
    s->CurrentPage = kNoPage;
    if (s->PageBuffer == 0) {
      MemoryFailure(s, 0);
      return 0;
    }
  }
  if (s->CurrentPage == n) return 1;
  if (n >= s->PageCount) return 0;

  auto* entries = static_cast<const PageIndexEntry*>(MemLock(s->PageIndex));
  if (entries == nullptr) return 0;
  const PageIndexEntry entry = entries[n];
  MemUnlock(s->PageIndex);

  const uint32_t start = n * kPageSize;
  uint16_t answer = 0;
  if (SelectPart(s, n == 0 ? 0 : entry.PartIndex)) {
    s->Scan.Flags |= kFlagsBlockOpen;
    s->Carry = UnpackCarry(entry.Carry);
    s->FinalLine = 0;
    ReaderSeek(ScanReaderOf(s->Scan), entry.LinePos, kSeekFromStart);
    NextDataLine(s);
  } else {
    s->Line.Len = 0;  // a part file that cannot be opened again ends the data here
  }

  if (LineHoldsData(*s)) {
    auto* page = static_cast<uint8_t*>(MemLock(s->PageBuffer));
    if (page == nullptr) {
      MemoryFailure(s, start);
      return 0;
    }
    s->LineIndex = entry.ByteIndex;
    uint32_t filled = 0;
    while (filled < kPageSize) {
      if (s->LineIndex >= s->Line.Len) {
        NextDataLine(s);
        if (!LineHoldsData(*s)) {
          EndDataAt(s, start + filled);
          break;
        }
      }
      // A run of the line's decoded bytes at once.
      uint32_t run = static_cast<uint32_t>(s->Line.Len - s->LineIndex);
      if (run > kPageSize - filled) run = kPageSize - filled;
      std::memcpy(page + filled, s->Line.Text + s->LineIndex, run);
      filled += run;
      s->LineIndex = static_cast<uint16_t>(s->LineIndex + run);
    }
    MemUnlock(s->PageBuffer);
    answer = filled > 0 ? 1 : 0;
  } else {
    EndDataAt(s, start);
  }

  s->LoadedEnd = start + kPageSize - 1;
  if (n == s->PageCount - 1 && !AddPageIndexEntry(s)) {
    // The next page cannot be indexed: the data that could be reached ends
    // with this page.
    if (s->PageCount >= kMaxPages) {
      EndDataAt(s, start + kPageSize);
    } else {
      MemoryFailure(s, start + kPageSize);
    }
  }
  s->CurrentPage = n;
  return answer;
}

const uint8_t* GetPage(UueStream* s) {
  if (s->PageBuffer == 0) LoadPage(0, s);
  if (s->MemoryFailed != 0 || s->PageBuffer == 0) return nullptr;
  const auto pastEnd = [s] {
    return s->DataEndKnown != 0 && static_cast<int64_t>(s->ReadPos) > static_cast<int32_t>(s->DataEnd);
  };
  if (pastEnd()) return nullptr;
  const uint32_t page = s->ReadPos / kPageSize;
  if (page >= s->PageCount) return nullptr;
  LoadPage(static_cast<uint16_t>(page), s);
  if (s->MemoryFailed != 0 || pastEnd() || s->CurrentPage != page) return nullptr;
  s->PageOffset = s->ReadPos % kPageSize;
  return static_cast<const uint8_t*>(MemLock(s->PageBuffer));
}

void ReleasePage(UueStream* s) { MemUnlock(s->PageBuffer); }

}  // namespace txf
