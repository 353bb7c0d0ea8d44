// A memory I/O object that misbehaves on purpose, for tests, benchmarks and
// fuzzers: short reads, a read that fails at an offset, failing Seek or Tell,
// a position that moves by itself; and a set of named buffers that its Open
// opens like sibling files, as a host opens part files.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "txfilter.h"

namespace txtest {

class MemorySet;

// Counts of the calls an object received.
struct IoCalls {
  uint32_t Reads = 0;
  uint32_t Seeks = 0;
  uint32_t Tells = 0;
  uint32_t GetInfos = 0;
  uint32_t Opens = 0;
  uint32_t Closes = 0;
};

// Bytes in memory behind a HostIo table. The table is the first member, so
// the object's address is the HostIo address the filter receives.
class FaultyIo {
 public:
  explicit FaultyIo(std::string bytes, std::string name = "");
  FaultyIo(const FaultyIo&) = delete;
  FaultyIo& operator=(const FaultyIo&) = delete;

  HostIo* Io() { return &table_; }
  static FaultyIo* From(void* io) { return reinterpret_cast<FaultyIo*>(io); }

  const std::string& Bytes() const { return bytes_; }
  const std::string& Name() const { return name_; }
  uint32_t Position() const { return position_; }
  const IoCalls& Calls() const { return calls_; }

  // Fault injection.
  void SetMaxPerRead(uint32_t n) { maxPerRead_ = n; }         // deliver at most n bytes per Read
  void SetShortReadPattern(bool on) { shortPattern_ = on; }   // deliver 1, 2, 3 ... bytes in turn
  void FailReadsAt(uint32_t offset, uint32_t times = ~0u) {   // a Read that reaches offset fails
    failReadAt_ = offset;
    failReadTimes_ = times;
  }
  void FailSeek(bool on) { failSeek_ = on; }
  void FailTell(bool on) { failTell_ = on; }
  void MoveAfterRead(int32_t delta) { moveAfterRead_ = delta; }  // the position jumps after each Read
  void SetGetInfoAnswer(uint32_t answer) { getInfoAnswer_ = answer; }
  void SetSiblings(MemorySet* set) { siblings_ = set; }
  // A Close from the filter marks the object closed; only opened siblings may be closed.
  bool Closed() const { return closed_; }

 private:
  friend class MemorySet;
  static uint32_t DoClose(void* io);
  static uint32_t DoRead(void* io, void* dest, uint32_t count, uint32_t* delivered);
  static uint32_t DoSeek(void* io, uint32_t whence, uint32_t offset);
  static uint32_t DoTell(void* io, uint32_t* offset);
  static uint32_t DoGetInfo(void* io, uint32_t query, void* answer);
  static uint32_t DoOpen(void** made, uint32_t kind, OpenRequest* request, uint32_t flags);

  HostIo table_;
  std::string bytes_;
  std::string name_;
  uint32_t position_ = 0;
  IoCalls calls_;
  uint32_t maxPerRead_ = 0;
  bool shortPattern_ = false;
  uint32_t shortNext_ = 1;
  uint32_t failReadAt_ = ~0u;
  uint32_t failReadTimes_ = 0;
  bool failSeek_ = false;
  bool failTell_ = false;
  int32_t moveAfterRead_ = 0;
  uint32_t getInfoAnswer_ = 1;
  MemorySet* siblings_ = nullptr;
  bool opened_ = false;  // made by MemorySet::Open
  bool closed_ = false;
};

// Named buffers that a FaultyIo's Open can open, like sibling files.
class MemorySet {
 public:
  MemorySet() = default;
  ~MemorySet();
  MemorySet(const MemorySet&) = delete;
  MemorySet& operator=(const MemorySet&) = delete;

  void Add(const std::string& name, std::string bytes) { files_[name] = std::move(bytes); }
  // The object for a named file of the set, owned by the set, for the text itself.
  FaultyIo* Root(const std::string& name);
  // Every name an Open asked for, in order, found or not.
  const std::vector<std::string>& OpenRequests() const { return requests_; }
  // Objects opened and not yet closed.
  int OpenCount() const;
  // Makes every Open of this name fail.
  void FailOpen(const std::string& name) { failing_[name] = true; }
  // Every object made from now on delivers at most n bytes per Read.
  void SetMaxPerRead(uint32_t n) { maxPerRead_ = n; }

 private:
  friend class FaultyIo;
  uint32_t Open(const std::string& name, void** made);
  void Closed(FaultyIo* io);

  std::map<std::string, std::string> files_;
  std::map<std::string, bool> failing_;
  std::vector<std::unique_ptr<FaultyIo>> roots_;
  std::vector<FaultyIo*> open_;
  std::vector<std::string> requests_;
  uint32_t maxPerRead_ = 0;
};

}  // namespace txtest
