// The buffered reader over a host I/O object: opening, refilling and seeking.
// The get-byte rule itself is inline in reader.h; this file holds its cold
// refill and the seek that stays inside the window whenever it can.
#include "core/reader.h"

#include "platform/memory.h"

namespace txf {

Reader* ReaderOpen(HostIo* io) {
  MemHandle block = 0;
  auto* reader = static_cast<Reader*>(MemAllocLocked(kMemFixedZero, sizeof(Reader), &block));
  if (reader == nullptr) return nullptr;
  reader->Count = 0;
  reader->Filled = 0;
  reader->Base = 0;
  reader->Next = reader->Buffer;
  reader->Io = io;
  reader->SelfHandle = block;
  return reader;
}

HostIo* ReaderClose(Reader* reader) {
  HostIo* io = reader->Io;
  const MemHandle block = reader->SelfHandle;
  MemUnlock(block);
  MemFree(block);
  return io;
}

uint16_t ReaderFill(Reader* reader) {
  HostIo* io = reader->Io;
  reader->Base += reader->Filled;
  // Never assume the object still stands where the last read left it.
  uint32_t at = 0;
  if (io->Tell(io, &at) != 0 || at != reader->Base) io->Seek(io, kSeekFromStart, reader->Base);

  uint32_t filled = 0;
  if (io->Read(io, reader->Buffer, kReaderBufferSize, &filled) != 0) filled = 0;
  // An object that claims more than it was asked for is not believed beyond
  // the window.
  if (filled > kReaderBufferSize) filled = kReaderBufferSize;
  reader->Filled = filled;

  if (filled == 0) {
    // One past the last byte; Count stays at -1 so that it can never wrap.
    reader->Count = -1;
    reader->Next = reader->Buffer;
    return kEndMarker;
  }
  reader->Count = static_cast<int16_t>(filled - 1);
  reader->Next = reader->Buffer + 1;
  return reader->Buffer[0];
}

int16_t ReaderSeek(Reader* reader, uint32_t offset, uint16_t whence) {
  HostIo* io = reader->Io;
  if (whence == kSeekFromCurrent) {
    offset += ReaderTell(reader);
  } else if (whence == kSeekFromEnd) {
    if (io->Seek(io, kSeekFromEnd, offset) != 0) return -1;
    if (io->Tell(io, &offset) != 0) return -1;
  }

  if (offset >= reader->Base && offset - reader->Base < reader->Filled) {
    reader->Count = static_cast<int16_t>(reader->Base + reader->Filled - offset);
    reader->Next = reader->Buffer + (offset - reader->Base);
    return 0;
  }

  reader->Count = 0;
  reader->Filled = 0;
  reader->Next = reader->Buffer;
  const uint32_t status = io->Seek(io, kSeekFromStart, offset);
  reader->Base = offset;
  return status != 0 ? -1 : 0;
}

}  // namespace txf
