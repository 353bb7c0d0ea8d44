// The attachment stream: opening one finds the announced block again with a
// scan state of its own and hands the host an I/O object of its own form,
// whose operations read, seek, tell, describe and close the decoded bytes.
#include "attach/uue_stream.h"

#include <cstring>

#include "codec/decode_tables.h"
#include "scan/line_reader.h"

namespace txf {
namespace {

constexpr uint32_t kUueKind = 2;  // answered by the kind query

// Scans from the reader's position for the line that starts the block.
void FindBlockStart(UueStream& s) {
  for (;;) {
    const uint16_t type = ReadLine(&s.Line, &s.Scan);
    if ((s.Line.LineFlags & kLineTable) != 0) {
      TakeDeclaredTable(&s.Scan, reinterpret_cast<const uint8_t*>(s.Line.Text));
    } else if ((s.Line.LineFlags & kLineBlockStarts) != 0) {
      LoadBlockTable(&s.Scan);
      s.Scan.Flags |= kFlagsBlockOpen;
      if (s.Scan.EncKind == EncodingKind::kYenc) {
        OpenYenc(&s);
      } else {
        BeginLineName(s.StreamName, &s.Line);
      }
      return;
    }
    if (type == kBreakEnd) {
      s.DataEnd = kNoPosition;
      s.DataEndKnown = 1;
      return;
    }
  }
}

bool IsSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

void CopyName(void* out, const char* name) {
  const std::size_t len = strnlen(name, kPartNameSize - 1);
  std::memcpy(out, name, len);
  static_cast<char*>(out)[len] = '\0';
}

}  // namespace

uint32_t OpenAttachment(Proc& proc, uint32_t position, uint32_t* out, uint32_t kind, const HostIo& operations) {
  MemHandle block = 0;
  auto* s = static_cast<UueStream*>(MemAllocLocked(kMemMovable, sizeof(UueStream), &block));
  if (s == nullptr) return OutFailure(proc);
  // Every field starts defined, whatever the block held.
  std::memset(s, 0, sizeof *s);
  if (out != nullptr) *out = Word(s);
  s->Table = operations;
  Reader* base = StreamReaderOf(proc);
  SetScanReader(s->Scan, base);
  s->BaseReader = base;
  s->Scan.EncKind = EncodingKind::kNone;
  s->Scan.TablePos = kNoPosition;
  s->SelfHandle = block;

  if (proc.NameCopy != 0) {
    if (const auto* name = static_cast<const char*>(MemLock(proc.NameCopy))) {
      PreparePartSet(s, name);
      MemUnlock(proc.NameCopy);
    }
  }

  // The MIME state of the announcement; outside MIME mode the begin line's
  // look-ahead finds the encoding again.
  const TxObjectKind parts = TxUnpackObjectKind(kind);
  s->Scan.Flags2 = parts.Flags;
  if (s->Scan.Flags2 != 0) s->Scan.EncKind = static_cast<EncodingKind>(parts.Encoding);
  // A MIME part is announced from the empty line that ends its header; a
  // yEnc block from its "=ybegin" line, in a body.
  if ((s->Scan.Flags2 & kFlags2Mime) != 0 && s->Scan.EncKind != EncodingKind::kYenc) s->Scan.Flags |= kFlagsHeader;
  if ((s->Scan.Flags2 & kFlags2Boundary) != 0) {
    s->Scan.BoundLen = proc.Scan.BoundLen;
    std::memcpy(s->Scan.Boundary, proc.Scan.Boundary, kBoundarySize);
    s->Scan.CloseLen = proc.Scan.CloseLen;
    std::memcpy(s->Scan.CloseBoundary, proc.Scan.CloseBoundary, kBoundarySize);
  }

  if (base != nullptr) ReaderSeek(base, position, kSeekFromStart);
  FindBlockStart(*s);

  s->LineIndex = 0;
  s->Line.Len = 0;
  s->Line.Text[0] = '\0';
  s->CurrentPage = kNoPage;
  s->CursorPage = kNoPage;
  s->BlockScan = s->Scan;
  // Page 0 starts at the line that started the block.
  if (!AddPageIndexEntry(s)) {
    s->MemoryFailed = 1;
    EndDataAt(s, 0);
  }
  return 0;
}

uint32_t CloseAttachment(UueStream* s) {
  if (s == nullptr) return 0;
  std::memset(&s->Table, 0, sizeof s->Table);
  if (s->PartNames != 0) MemFree(s->PartNames);
  if (s->PageIndex != 0) MemFree(s->PageIndex);
  if (s->YencParts != 0) MemFree(s->YencParts);
  if (s->PageBuffer != 0) MemFree(s->PageBuffer);
  CloseScanPart(s);
  const MemHandle block = s->SelfHandle;
  MemUnlock(block);
  MemFree(block);
  return 0;
}

uint32_t ReadAttachment(UueStream* s, void* buffer, uint32_t count, uint32_t* delivered) {
  if (s == nullptr || s->Scan.ScanReader == 0) return kResultUueRefused;
  uint32_t done = 0;
  auto* dest = static_cast<uint8_t*>(buffer);
  while (done < count) {
    if (s->DataEndKnown != 0 && static_cast<int64_t>(s->ReadPos) > static_cast<int32_t>(s->DataEnd)) break;
    const uint32_t page = s->ReadPos / kPageSize;
    if (page >= s->PageCount) break;
    const uint32_t from = s->ReadPos % kPageSize;
    const uint32_t to = count - done < kPageSize - from ? from + (count - done) : kPageSize;
    if (to == kPageSize && !PageHolds(s, static_cast<uint16_t>(page), from)) {
      // The read takes the rest of the page and the buffer holds none of it:
      // decoded where the host wants it, and not copied again.
      const uint32_t n = ReadPageInto(s, static_cast<uint16_t>(page), from, dest + done);
      done += n;
      s->ReadPos += n;
      if (n == 0) break;
      continue;
    }
    const uint8_t* bytes = FillPage(s, static_cast<uint16_t>(page), from, to);
    if (bytes == nullptr) break;
    // The page that holds the last byte ends with it; filling the page may
    // have found the end before from.
    int64_t valid = to;
    if (s->DataEndKnown != 0) {
      const int64_t end = static_cast<int64_t>(static_cast<int32_t>(s->DataEnd)) + 1 - int64_t{page} * kPageSize;
      if (end < valid) valid = end;
    }
    const uint32_t n = valid > from ? static_cast<uint32_t>(valid - from) : 0;
    std::memcpy(dest + done, bytes + from, n);
    ReleasePage(s);
    done += n;
    s->ReadPos += n;
    if (n == 0) break;
  }
  if (delivered != nullptr) *delivered = done;
  return 0;
}

uint32_t SeekAttachment(UueStream* s, uint32_t whence, int32_t offset) {
  if (s == nullptr || s->Scan.ScanReader == 0) return kResultUueRefused;
  int64_t target;
  switch (static_cast<uint16_t>(whence)) {
    case kSeekFromCurrent: target = static_cast<int64_t>(s->ReadPos) + offset; break;
    case kSeekFromEnd:
      while (s->DataEndKnown == 0 && ReachNewestPage(s)) {
      }
      // After a failed allocation the end found is not the end of the data.
      if (s->DataEndKnown == 0 || s->MemoryFailed != 0) return kResultUueRefused;
      target = static_cast<int64_t>(static_cast<int32_t>(s->DataEnd)) - offset;
      break;
    default: target = offset; break;
  }
  // Index the pages up to the target, so that a read can find its page.
  while (target > static_cast<int64_t>(s->LoadedEnd) && s->DataEndKnown == 0 && s->PageCount > 0) {
    if (!ReachNewestPage(s)) break;
  }
  if (target < 0) return kResultUueRefused;
  if (s->DataEndKnown != 0 && target > static_cast<int64_t>(static_cast<int32_t>(s->DataEnd))) {
    return kResultUueRefused;
  }
  s->ReadPos = static_cast<uint32_t>(target);
  return 0;
}

uint32_t TellAttachment(const UueStream* s, uint32_t* position) {
  if (s == nullptr || s->Scan.ScanReader == 0) return kResultUueRefused;
  if (position != nullptr) *position = s->ReadPos;
  return 0;
}

uint32_t AttachmentInfo(const UueStream* s, uint32_t query, void* out) {
  if (s == nullptr) return 0;
  switch (static_cast<uint16_t>(query)) {
    case kUueInfoBaseName: {
      const char* name = s->StreamName;
      const char* base = name;
      for (std::size_t i = strnlen(name, kPartNameSize - 1); i > 1; --i) {
        if (IsSeparator(name[i - 1])) {
          base = name + i;
          break;
        }
      }
      CopyName(out, base);
      return 0;
    }
    case kUueInfoRefused: return kResultUueInfoRefused;
    case kUueInfoFullName: CopyName(out, s->StreamName); return 0;
    case kUueInfoKind: {
      const uint32_t kindAnswer = kUueKind;
      std::memcpy(out, &kindAnswer, sizeof kindAnswer);
      return 0;
    }
    case kUueInfoCheck: {
      const uint32_t bits = YencCheckBits(s);
      std::memcpy(out, &bits, sizeof bits);
      return 0;
    }
    default: return 0;
  }
}

}  // namespace txf
