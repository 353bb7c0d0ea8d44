// Binding an instance to one text stream: the open with its character-set
// choice and byte-order-mark test, and the tell, seek, section and close that
// let a host come back to any chunk boundary.
#include "core/stream.h"

#include <cstring>

#include "core/reader.h"
#include "platform/memory.h"

namespace txf {
namespace {

constexpr uint16_t kDbcsNone = 0;

struct TypeEntry {
  int16_t Id;
  bool MarkTest;
  uint32_t Charset;
  uint16_t Flags3;
  uint16_t DbcsType;
};

constexpr TypeEntry kTypeTable[] = {
    {kTypeCyrillic1251, false, kCharsetCyrillic, 0, kDbcsNone},
    {kTypeCyrillicKoi8r, false, kCharsetKoi8r, 0, kDbcsNone},
    {kTypeTextMail, false, kCharsetAscii, 0, kDbcsNone},
    {kTypeUndeclaredAnsi, true, kCharsetAnsi, 0, kDbcsNone},
    {kTypeAscii7, true, kCharsetAscii, 0, kDbcsNone},
    {kTypeAnsi7, true, kCharsetAnsi, 0, kDbcsNone},
    {kTypeUnicode, true, kCharsetUnicode, kFlags3Unicode | kFlags3LittleEndian, kDbcsNone},
    {kTypeAscii8, true, kCharsetAscii, 0, kDbcsNone},
    {kTypeAnsi8, true, kCharsetAnsi, 0, kDbcsNone},
    {kTypeMac7, true, kCharsetMac, 0, kDbcsNone},
    {kTypeMac8, true, kCharsetMac, 0, kDbcsNone},
    {kTypeShiftJis, false, kCharsetShiftJis, 0, kTypeShiftJis},
    {kTypeChineseGb, false, kCharsetGb, 0, kTypeChineseGb},
    {kTypeKoreanHangul, false, kCharsetKorean, 0, kTypeKoreanHangul},
    {kTypeChineseBig5, false, kCharsetBig5, 0, kTypeChineseBig5},
    {kTypeLatin2, false, kCharsetLatin2, 0, kDbcsNone},
    {kTypeJapaneseEuc, false, kCharsetShiftJis, 0, kTypeJapaneseEuc},
    {kTypeJis7, false, kCharsetShiftJis, 0, kTypeJis7},
};
constexpr TypeEntry kOtherType = {0, false, kCharsetAnsi, 0, kDbcsNone};

const TypeEntry& TypeEntryOf(int16_t id) {
  for (const TypeEntry& entry : kTypeTable) {
    if (entry.Id == id) return entry;
  }
  return kOtherType;
}

void SetCharset(void* info, uint32_t charset) {
  std::memcpy(static_cast<unsigned char*>(info) + offsetof(StreamInfo, Charset), &charset, sizeof charset);
}

// Looks for a UTF-16 byte-order mark at the start; leaves the reader behind it
// when one is found, else at offset 0.
bool CheckByteOrderMark(Proc& proc, Reader* reader, void* info) {
  if (reader == nullptr) return false;
  ReaderSeek(reader, 0, kSeekFromStart);
  const uint16_t first = ReaderGetByte(reader);
  const uint16_t second = ReaderGetByte(reader);
  if (first == 0xFF && second == 0xFE) {
    SetCharset(info, kCharsetUnicode);
    proc.Flags3 |= kFlags3Unicode | kFlags3LittleEndian;
    return true;
  }
  if (first == 0xFE && second == 0xFF) {
    SetCharset(info, kCharsetUnicode);
    proc.Flags3 |= kFlags3Unicode;
    return true;
  }
  ReaderSeek(reader, 0, kSeekFromStart);
  return false;
}

// The object to read from: the one the given object delivers for query 10
// when it answers 0 to query 4 and to query 10, else the given one.
HostIo* ChooseObject(HostIo* io) {
  if (io->GetInfo == nullptr || io->GetInfo(io, kHostInfoDelivers, nullptr) != 0) return io;
  HostIo* delivered = nullptr;
  if (io->GetInfo(io, kHostInfoDeliveredIo, &delivered) != 0 || delivered == nullptr) return io;
  return delivered;
}

MemHandle CopyName(const char* name) {
  const uint32_t length = static_cast<uint32_t>(std::strlen(name));
  MemHandle block = 0;
  auto* bytes = static_cast<char*>(MemAllocLocked(kMemMovable, length + 2, &block));
  if (bytes == nullptr) return 0;
  std::memcpy(bytes, name, length + 1);
  bytes[length + 1] = '\0';
  MemUnlock(block);
  return block;
}

}  // namespace

uint32_t OpenStream(Proc& proc, HostIo* object, uint32_t fileType, const char* name, void* info) {
  proc.Flags3 = 0;

  // Without a reader (no object, or no memory for it) the text reads as empty.
  Reader* reader = object != nullptr ? ReaderOpen(ChooseObject(object)) : nullptr;
  SetScanReader(proc.Scan, reader);
  proc.StreamReader = Word(reader);
  if (reader != nullptr) ReaderSeek(reader, 0, kSeekFromStart);

  proc.DbcsType = 0;
  const auto type = static_cast<int16_t>(fileType);
  if (info != nullptr) {
    SetCharset(info, kCharsetAscii);
    const TypeEntry& entry = TypeEntryOf(type);
    if (!entry.MarkTest || !CheckByteOrderMark(proc, reader, info)) {
      SetCharset(info, entry.Charset);
      proc.Flags3 |= entry.Flags3;
      proc.DbcsType = entry.DbcsType;
    }
  }

  proc.SeekPos = reader != nullptr ? ReaderTell(reader) : 0;
  proc.PrevUnit = 0;
  proc.Scan.Flags = 0;
  proc.Scan.Flags2 = 0;
  proc.Scan.TablePos = kNoPosition;
  proc.AuxPos = kNoPosition;
  proc.BlockLinePos = kNoPosition;
  proc.ObjectCount = 0;
  SetYencSets(proc, 0);
  proc.FileType = static_cast<uint16_t>(fileType);

  proc.NameCopy = name != nullptr ? CopyName(name) : 0;
  return 0;
}

void CloseStream(Proc& proc) {
  if (proc.NameCopy != 0) MemFree(proc.NameCopy);
  if (Reader* reader = StreamReaderOf(proc)) ReaderClose(reader);
  // A second close finds nothing to free.
  proc.NameCopy = 0;
  proc.StreamReader = 0;
  SetScanReader(proc.Scan, nullptr);
}

uint32_t SeekStream(Proc& proc) {
  Reader* reader = StreamReaderOf(proc);
  if (reader == nullptr) return kResultSeekFailed;
  return ReaderSeek(reader, proc.SeekPos, kSeekFromStart) == 0 ? kResultOk : kResultSeekFailed;
}

void TellStream(Proc& proc) {
  const Reader* reader = StreamReaderOf(proc);
  proc.SeekPos = reader != nullptr ? ReaderTell(reader) : 0;
}

}  // namespace txf
