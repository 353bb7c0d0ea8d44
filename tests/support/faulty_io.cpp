// The misbehaving memory I/O object and its set of named siblings.
#include "tests/support/faulty_io.h"

#include <algorithm>
#include <cstring>

namespace txtest {

// --- FaultyIo ----------------------------------------------------------------

FaultyIo::FaultyIo(std::string bytes, std::string name)
    : table_{DoClose, DoRead, nullptr, DoSeek, DoTell, DoGetInfo, DoOpen},
      bytes_(std::move(bytes)),
      name_(std::move(name)) {}

// The order matters: for an opened sibling, MemorySet::Closed deletes the object, so the count and
// the flag are set first and self is not touched afterwards. A root object is only marked closed
// and lives on.
uint32_t FaultyIo::DoClose(void* io) {
  FaultyIo* self = From(io);
  ++self->calls_.Closes;
  self->closed_ = true;
  if (self->opened_ && self->siblings_ != nullptr) self->siblings_->Closed(self);
  return 0;
}

uint32_t FaultyIo::DoRead(void* io, void* dest, uint32_t count, uint32_t* delivered) {
  FaultyIo* self = From(io);
  ++self->calls_.Reads;
  const uint32_t size = static_cast<uint32_t>(self->bytes_.size());
  const uint32_t at = self->position_;
  // A position past the end has to give 0: with 5 bytes and position 9, size - at would wrap to
  // 4294967292.
  uint32_t n = at < size ? std::min(count, size - at) : 0;
  if (self->maxPerRead_ != 0) n = std::min(n, self->maxPerRead_);
  if (self->shortPattern_ && n > 0) {
    n = std::min(n, self->shortNext_);
    // Runs from 1 to 7 and starts again at 1; reads at the end of the bytes do not advance it.
    self->shortNext_ = self->shortNext_ % 7 + 1;
  }
  // Tested against the shortened count: with the failing offset 10 and position 8, a read cut to 2
  // bytes succeeds and the next one fails. An empty read counts as one byte. A failure leaves the
  // position alone, so a retry meets the same offset until failReadTimes_ is used up.
  if (self->failReadTimes_ > 0 && self->failReadAt_ >= at && self->failReadAt_ < at + std::max(n, 1u)) {
    --self->failReadTimes_;
    // A failing read may still have scribbled over the buffer and the count.
    std::memset(dest, 0xEE, std::min<uint32_t>(count, 16));
    *delivered = count;
    return 5;
  }
  // At or behind the end nothing is copied (the position may lie anywhere).
  if (n > 0) std::memcpy(dest, self->bytes_.data() + at, n);
  *delivered = n;
  self->position_ = at + n;
  // A negative delta works by unsigned wrap-around: -3 turns position 10 into 7.
  if (self->moveAfterRead_ != 0) self->position_ += static_cast<uint32_t>(self->moveAfterRead_);
  return 0;
}

uint32_t FaultyIo::DoSeek(void* io, uint32_t whence, uint32_t offset) {
  FaultyIo* self = From(io);
  ++self->calls_.Seeks;
  if (self->failSeek_) return 3;
  const uint32_t size = static_cast<uint32_t>(self->bytes_.size());
  switch (whence) {
    case 0: self->position_ = offset; break;
    case 1: self->position_ += offset; break;
    case 2: self->position_ = size + offset; break;
    default: return 2;
  }
  return 0;
}

uint32_t FaultyIo::DoTell(void* io, uint32_t* offset) {
  FaultyIo* self = From(io);
  ++self->calls_.Tells;
  if (self->failTell_) return 4;
  *offset = self->position_;
  return 0;
}

uint32_t FaultyIo::DoGetInfo(void* io, uint32_t, void*) {
  FaultyIo* self = From(io);
  ++self->calls_.GetInfos;
  return self->getInfoAnswer_;
}

// Unlike the other entries it is not passed its own object, and finds it through request->Object.
uint32_t FaultyIo::DoOpen(void** made, uint32_t, OpenRequest* request, uint32_t) {
  if (request == nullptr || request->Object == nullptr) return 1;
  FaultyIo* self = From(request->Object);
  ++self->calls_.Opens;
  if (self->siblings_ == nullptr) return 1;
  // The name is taken only up to its terminator and never beyond the record.
  const std::string name(request->Name, strnlen(request->Name, sizeof request->Name));
  return self->siblings_->Open(name, made);
}

// --- MemorySet ---------------------------------------------------------------

MemorySet::~MemorySet() {
  for (FaultyIo* io : open_) delete io;
}

FaultyIo* MemorySet::Root(const std::string& name) {
  auto found = files_.find(name);
  // A name not in the set gives an empty object instead of a failure.
  roots_.push_back(std::make_unique<FaultyIo>(found != files_.end() ? found->second : std::string(), name));
  roots_.back()->SetSiblings(this);
  roots_.back()->SetMaxPerRead(maxPerRead_);
  return roots_.back().get();
}

// The name is recorded before the lookup, so that failed opens are listed too. On failure made is
// left unwritten.
uint32_t MemorySet::Open(const std::string& name, void** made) {
  requests_.push_back(name);
  auto found = files_.find(name);
  if (found == files_.end() || failing_.count(name) != 0) return 2;
  auto* io = new FaultyIo(found->second, name);
  io->SetSiblings(this);
  io->SetMaxPerRead(maxPerRead_);
  io->opened_ = true;
  open_.push_back(io);
  *made = io->Io();
  return 0;
}

void MemorySet::Closed(FaultyIo* io) {
  auto found = std::find(open_.begin(), open_.end(), io);
  if (found == open_.end()) return;
  // Taken off the list before the delete, or the destructor would delete it a second time.
  open_.erase(found);
  delete io;
}

int MemorySet::OpenCount() const { return static_cast<int>(open_.size()); }

}  // namespace txtest
