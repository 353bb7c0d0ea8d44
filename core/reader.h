// Internal to the filter; a host must not include this header.
// The buffered reader: a 2048-byte window over one host I/O object, from
// which all scanning takes its bytes one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "txfilter.h"

namespace txf {

inline constexpr uint16_t kEndMarker = 0xFFFF;  // given instead of a byte at the end or on an error
inline constexpr uint32_t kReaderBufferSize = 2048;

struct Reader {
  int16_t Count;                     // bytes left at Next, decremented before use; < 0 when exhausted
  uint32_t Filled;                   // bytes the last read put into Buffer
  uint32_t Base;                     // stream offset of Buffer[0]
  uint8_t Buffer[kReaderBufferSize];  // the window
  uint8_t* Next;                     // next unread byte
  HostIo* Io;                        // the object read from
  uint32_t SelfHandle;               // handle of the block holding this Reader
};

static_assert(std::is_standard_layout_v<Reader> && std::is_trivially_copyable_v<Reader>);
static_assert(offsetof(Reader, Count) == 0);
static_assert(offsetof(Reader, Filled) == 4);
static_assert(offsetof(Reader, Base) == 8);
static_assert(offsetof(Reader, Buffer) == 12);
static_assert(offsetof(Reader, Next) == 2060);
static_assert(offsetof(Reader, Io) == 2064);
static_assert(offsetof(Reader, SelfHandle) == 2068);
static_assert(sizeof(Reader) == 2072);

// Allocates a Reader over io; null when memory is exhausted. Does not call io.
Reader* ReaderOpen(HostIo* io);
// Frees the Reader and gives back the object it wrapped, which stays open.
HostIo* ReaderClose(Reader* reader);
// Refills the window and gives its first byte, or kEndMarker.
[[gnu::noinline, gnu::cold]] uint16_t ReaderFill(Reader* reader);
// Whence kSeekFromStart, kSeekFromCurrent or kSeekFromEnd; any other is
// taken as the start.
// 0 on success, -1 when the object's Seek or Tell failed.
int16_t ReaderSeek(Reader* reader, uint32_t offset, uint16_t whence);

inline uint32_t ReaderTell(const Reader* reader) {
  return reader->Base + reader->Filled - static_cast<uint32_t>(static_cast<int32_t>(reader->Count));
}

// The inner loop of all scanning: a decrement, a test and a pointer step.
inline uint16_t ReaderGetByte(Reader* reader) {
  if (--reader->Count >= 0) return *reader->Next++;
  return ReaderFill(reader);
}

}  // namespace txf
