// Test harness: the filter linked into the test program, seen through the
// same table of entry points a host uses, and a document under a recording host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/filter_api.h"
#include "tests/support/faulty_io.h"
#include "tests/support/recording_host.h"
#include "txfilter.h"

namespace txtest {

// The entry points of the filter linked into this program.
const txhost::FilterApi& Api();

// One text stream opened on bytes in memory, read under a recording host.
class Doc {
 public:
  explicit Doc(std::string text, uint32_t fileType = kTypeAnsi8, const char* name = "doc.txt",
               bool withInfo = true);
  // A stream over an object the caller owns (a file, a member of a MemorySet).
  Doc(HostIo* io, uint32_t fileType, const char* name);
  ~Doc();
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;

  void* Proc() const { return proc_; }
  txtest::RecordingHost& Host() { return host_; }
  txtest::FaultyIo& Io() { return *io_; }  // only for a Doc made from text
  const StreamInfo& Info() const { return info_; }

  // One read call; answers true when it reported the end of the stream.
  bool ReadCall();
  // Read calls until the end of the stream is reported (at most maxCalls).
  int ReadToEnd(int maxCalls = 100000);

  std::string Compact() const { return host_.Compact(); }

 private:
  std::unique_ptr<txtest::FaultyIo> io_;
  txtest::RecordingHost host_;
  void* proc_ = nullptr;
  StreamInfo info_ = {0xDEADBEEF, 0xDEADBEEF};
};

// Bytes from a string literal that may hold NULs: Bytes("a\0b", 3).
inline std::string Bytes(const char* data, size_t n) { return std::string(data, n); }

}  // namespace txtest
