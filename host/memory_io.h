// The memory I/O object of the host: a HostIo table over bytes the host holds
// (a message cut out of a mailbox, a text read from standard input). It has
// no siblings: its Open fails, so an attachment in it never crosses into
// part files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "txfilter.h"

namespace txhost {

class MemoryIo {
 public:
  explicit MemoryIo(std::string bytes) : bytes_(std::make_shared<const std::string>(std::move(bytes))) {}
  // Over bytes that other objects may read too, each at its own position.
  explicit MemoryIo(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {}
  MemoryIo(const MemoryIo&) = delete;
  MemoryIo& operator=(const MemoryIo&) = delete;

  // The table is the first member, so this is also the object's address.
  HostIo* Io() { return &table_; }
  const std::string& Bytes() const { return *bytes_; }

 private:
  static uint32_t TXF_CALL DoClose(void* io);
  static uint32_t TXF_CALL DoRead(void* io, void* dest, uint32_t count, uint32_t* delivered);
  static uint32_t TXF_CALL DoSeek(void* io, uint32_t whence, uint32_t offset);
  static uint32_t TXF_CALL DoTell(void* io, uint32_t* offset);
  static uint32_t TXF_CALL DoGetInfo(void* io, uint32_t query, void* answer);
  static uint32_t TXF_CALL DoOpen(void** made, uint32_t kind, OpenRequest* request, uint32_t flags);

  HostIo table_ = {DoClose, DoRead, nullptr, DoSeek, DoTell, DoGetInfo, DoOpen};
  std::shared_ptr<const std::string> bytes_;
  uint64_t position_ = 0;
};

}  // namespace txhost
