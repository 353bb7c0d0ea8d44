// The memory I/O object of the host library.
#include "host/memory_io.h"

#include <cstring>

namespace txhost {
namespace {

// Reads, seeks and tells work on one 64-bit position over bytes that stay unchanged. The filter
// hands back the table's address, which is also the object's, so this cast recovers the object.
MemoryIo* Self(void* io) { return reinterpret_cast<MemoryIo*>(io); }

}  // namespace

// The host owns the object; the filter closes only objects it opened.
uint32_t TXF_CALL MemoryIo::DoClose(void*) { return 0; }

uint32_t TXF_CALL MemoryIo::DoRead(void* io, void* dest, uint32_t count, uint32_t* delivered) {
  MemoryIo* self = Self(io);
  const uint64_t size = self->bytes_->size();
  const uint64_t at = self->position_;
  // At or behind the end n is 0, which the filter takes as the end. With 10 bytes, position 8 and
  // count 5, n is 2.
  const uint64_t n = at < size ? (size - at < count ? size - at : count) : 0;
  if (n > 0) std::memcpy(dest, self->bytes_->data() + at, static_cast<size_t>(n));
  self->position_ = at + n;
  *delivered = static_cast<uint32_t>(n);
  return 0;
}

uint32_t TXF_CALL MemoryIo::DoSeek(void* io, uint32_t whence, uint32_t offset) {
  MemoryIo* self = Self(io);
  int64_t target = offset;
  if (whence == 1) {
    // Read as signed, so 0xFFFFFFFF steps back one byte; from the start the offset stays unsigned.
    target = static_cast<int64_t>(self->position_) + static_cast<int32_t>(offset);
  } else if (whence == 2) {
    target = static_cast<int64_t>(self->bytes_->size()) + static_cast<int32_t>(offset);
  } else if (whence != 0) {
    return 1;
  }
  // Only a target before 0 fails, leaving the position as it was; one behind the end is accepted.
  if (target < 0) return 1;
  self->position_ = static_cast<uint64_t>(target);
  return 0;
}

uint32_t TXF_CALL MemoryIo::DoTell(void* io, uint32_t* offset) {
  MemoryIo* self = Self(io);
  // Fails rather than answer a truncated offset.
  if (self->position_ > UINT32_MAX) return 1;
  *offset = static_cast<uint32_t>(self->position_);
  return 0;
}

// Refusing every query makes the filter read this object itself, not a delivered one.
uint32_t TXF_CALL MemoryIo::DoGetInfo(void*, uint32_t, void*) { return 1; }

uint32_t TXF_CALL MemoryIo::DoOpen(void**, uint32_t, OpenRequest*, uint32_t) { return 1; }

}  // namespace txhost
