// The attachment stream: sequential reading of large attachments (MB/s of
// decoded output; a yEnc block's sizes and CRC-32s checked on the way), a random 4 KiB read once the page index is built, and the
// peak memory of reading a 64 MiB attachment from a file.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

#include "bench/bench.h"
#include "host/file_io.h"
#include "platform/memory.h"
#include "tests/support/encode.h"
#include "tests/support/faulty_io.h"
#include "tests/support/recording_host.h"

namespace {

// Measures how fast the attachment stream gives back decoded bytes, and how much memory that
// takes. Each case builds a text holding one 64 MiB attachment and gives it to OpenText, whose
// first pass over the text finds the object's position and kind. WithStream then opens that
// object, lends the stream to the work and closes it. The sequential cases time opening, reading
// and closing together, while the random case keeps one stream open around its timing. The memory
// case reads from a temporary file with counting memory methods installed.
constexpr size_t kAttachmentBytes = 64u << 20;
constexpr uint32_t kChunk = 64u << 10;

// A text read once to its end, as a host reads it before it opens the
// objects announced (a MIME part's stream takes the boundary from the text's
// state), with the position and kind word of its first object.
class OpenText {
 public:
  // The host is attached before the text is read, because the object's place is found among the
  // calls the reading makes. The first matching call wins; without one, position_ and kind_ stay
  // 0.
  OpenText(HostIo* io, uint32_t type) : proc_(VwAllocProc()) {
    txhost::FilterApi api;
    api.LocalUp = &VwLocalUp;
    api.SetSoRtn = &VwSetSoRtn;
    api.SetUser = &VwSetUser;
    host_.Attach(api, proc_);
    StreamInfo info{};
    VwStreamOpen(io, type, nullptr, &info, proc_);
    VwStreamRead(0, proc_);
    for (const txhost::HostCall& c : host_.Calls()) {
      if (c.Id == kOutControl && c.Args[0] == kControlObjectPlace) {
        position_ = c.Args[2];
        kind_ = c.Args[3];
        break;
      }
    }
  }
  // The stream is closed while its proc still exists; host_ outlives both calls, as members are
  // destroyed after this body.
  ~OpenText() {
    VwStreamClose(0, proc_);
    VwFreeProc(proc_);
  }
  // A copy would close and free the same proc_ a second time.
  OpenText(const OpenText&) = delete;
  OpenText& operator=(const OpenText&) = delete;

  // Opens the object's stream, runs work on it, closes it.
  template <class Work>
  void WithStream(Work work) {
    // The stream comes back as a 32-bit word, widened through uintptr_t before it becomes a
    // pointer. It is valid only until work returns.
    uint32_t out = 0;
    VwDoSpecial(0, position_, &out, kind_, 0, 0, proc_);
    void* stream = reinterpret_cast<void*>(static_cast<uintptr_t>(out));
    work(stream);
    UueClose(stream);
  }

 private:
  void* proc_;
  txtest::RecordingHost host_;
  uint32_t position_ = 0;
  uint32_t kind_ = 0;
};

// Reads until a call delivers no bytes, so a short read does not count as the end. The static
// buffer is allocated on the first call only and shared by later ones, so two readings must not
// overlap.
uint64_t ReadAll(void* stream) {
  static std::string buf(kChunk, '\0');
  uint64_t total = 0;
  for (;;) {
    uint32_t got = 0;
    UueRead(stream, buf.data(), kChunk, &got);
    if (got == 0) return total;
    total += got;
  }
}

std::string BlockText(const std::string& data, const std::string& alphabet) {
  return "Here is the file.\r\n\r\n" + txtest::BeginBlock("big.bin", data, alphabet, "\r\n") + "Bye\r\n";
}

std::string UuText(const std::string& data) { return BlockText(data, txtest::kUuAlphabet); }

// OpenText makes its pass before Measure starts, so that pass is not timed. The rate is per
// decoded byte, not per byte of encoded text.
txbench::Result BenchSequential(const char* name, const std::string& text, uint32_t type) {
  txtest::FaultyIo io(text);
  OpenText open(io.Io(), type);
  uint64_t total = 0;
  txbench::Result r = txbench::Measure(name, static_cast<double>(kAttachmentBytes), [&] {
    open.WithStream([&](void* s) { total = ReadAll(s); });
  });
  // Each run overwrites total, so this checks the last run.
  if (total != kAttachmentBytes) r.Note = "WRONG SIZE " + std::to_string(total);
  return r;
}

txbench::Result BenchRandom4k() {
  const std::string text = UuText(txbench::RandomBytes(kAttachmentBytes, 7));
  txtest::FaultyIo io(text);
  OpenText open(io.Io(), kTypeAnsi8);
  txbench::Result r;
  open.WithStream([&](void* s) {
    // Stands before Measure so that building the index is not timed; the stream stays open, so the
    // reads below find it built.
    UueSeek(s, 2, 0);  // builds the whole index
    // The fixed seed repeats the same offsets in every execution, while successive timed runs go
    // on to new ones.
    std::mt19937 rng(1);
    char buf[4096];
    constexpr int kReads = 2000;
    r = txbench::Measure("uue/random-4KiB-read", 4096.0 * kReads, [&] {
      for (int i = 0; i < kReads; ++i) {
        // The largest offset is 67108864 - 4096 - 1 = 67104767, so a read of 4096 bytes ends
        // within the attachment.
        UueSeek(s, 0, static_cast<int32_t>(rng() % (kAttachmentBytes - 4096)));
        uint32_t got = 0;
        UueRead(s, buf, sizeof buf, &got);
      }
    });
    char note[64];
    // Seconds covers all 2000 reads: 0.01 s would show as 5.0 us per read.
    std::snprintf(note, sizeof note, "%.1f us per read", r.Seconds / kReads * 1e6);
    r.Note = note;
  });
  return r;
}

// Platform memory in use and its peak, counted over the default methods.
struct MemoryCount {
  static inline uint64_t Current = 0;
  static inline uint64_t Peak = 0;
  static txf::MemHandle Alloc(uint32_t flags, uint32_t size) {
    const txf::MemHandle h = txf::DefaultMemoryMethods().Alloc(flags, size);
    if (h != 0) Add(size);
    return h;
  }
  // The old size is asked for first, since the old handle may be gone after the call. A failed
  // call leaves the count alone. Growing 4096 bytes to 8192 takes off 4096 and then adds 8192, so
  // Peak does not see both blocks at once.
  static txf::MemHandle ReAlloc(txf::MemHandle h, uint32_t size, uint32_t flags) {
    const uint32_t before = txf::MemSize(h);
    const txf::MemHandle r = txf::DefaultMemoryMethods().ReAlloc(h, size, flags);
    if (r != 0) {
      Current -= before;
      Add(size);
    }
    return r;
  }
  // The size has to be read before the block is freed.
  static txf::MemHandle Free(txf::MemHandle h) {
    Current -= txf::MemSize(h);
    return txf::DefaultMemoryMethods().Free(h);
  }
  static void Add(uint32_t size) {
    Current += size;
    if (Current > Peak) Peak = Current;
  }
};

// The number after a field of the process status, or -1 when no line starts with it. The field
// must include its colon, at which stol would throw; stol skips the blanks and stops before the
// unit.
long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return -1;
}

txbench::Result BenchPeakMemory() {
  char path[] = "/tmp/txf-bench-XXXXXX";
  // mkstemp writes the final name into path, which is why path is a writable array. The descriptor
  // is not needed, as the file is reopened by name.
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  {
    // The scope closes the file, and so flushes it, before FileIo opens it.
    std::ofstream out(path, std::ios::binary);
    out << UuText(txbench::RandomBytes(kAttachmentBytes, 8));
  }
  // Reset the high-water mark of the resident set, then read the file.
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  // Taken before the file is opened, so the peak RSS reported includes the first pass over the
  // text.
  const long baseline = StatusKiB("VmRSS:");
  txhost::FileIo file;
  file.OpenFile(path);
  OpenText open(file.Io(), kTypeAnsi8);
  static const txf::MemoryMethods counting = {MemoryCount::Alloc, MemoryCount::ReAlloc,
                                              txf::DefaultMemoryMethods().Lock,
                                              txf::DefaultMemoryMethods().Unlock, MemoryCount::Free};
  // Installed after that first pass, so the filter's block peak counts only allocations made from
  // here on.
  const txf::MemoryMethods* previous = txf::SetMemoryMethods(&counting);
  uint64_t total = 0;
  txbench::Result r = txbench::Measure("uue/read-64MiB-from-file", static_cast<double>(kAttachmentBytes), [&] {
    open.WithStream([&](void* s) { total = ReadAll(s); });
  }, 0.1);
  // Restored before open is destroyed, so closing the text is not counted.
  txf::SetMemoryMethods(previous);
  const long peak = StatusKiB("VmHWM:");
  std::remove(path);
  char note[160];
  std::snprintf(note, sizeof note, "peak RSS %ld KiB above baseline; filter blocks peak %llu KiB%s",
                peak - baseline, static_cast<unsigned long long>(MemoryCount::Peak / 1024),
                total == kAttachmentBytes ? "" : " WRONG SIZE");
  r.Note = note;
  return r;
}

// Register returns true, so the && chain reaches every case. The texts are built inside the
// lambdas, so a case that is not run costs no 64 MiB text.
const bool kRegistered =
    txbench::Register("uue/read-uu-64MiB",
                      [] {
                        return BenchSequential("uue/read-uu-64MiB", UuText(txbench::RandomBytes(kAttachmentBytes, 5)),
                                               kTypeAnsi8);
                      }) &&
    txbench::Register("uue/read-xx-64MiB",
                      [] {
                        return BenchSequential("uue/read-xx-64MiB",
                                               BlockText(txbench::RandomBytes(kAttachmentBytes, 4), txtest::kXxAlphabet),
                                               kTypeAnsi8);
                      }) &&
    txbench::Register("uue/read-base64-64MiB",
                      [] {
                        return BenchSequential("uue/read-base64-64MiB",
                                               txtest::Base64Message("big.bin", txbench::RandomBytes(kAttachmentBytes, 6)),
                                               kTypeTextMail);
                      }) &&
    txbench::Register("uue/read-yenc-64MiB",
                      [] {
                        const std::string data = txbench::RandomBytes(kAttachmentBytes, 8);
                        return BenchSequential("uue/read-yenc-64MiB",
                                               "Here is the file.\r\n\r\n" + txtest::YencBlock("big.bin", data) +
                                                   "Bye\r\n",
                                               kTypeAnsi8);
                      }) &&
    txbench::Register("uue/random-4KiB-read", BenchRandom4k) &&
    txbench::Register("uue/read-64MiB-from-file", BenchPeakMemory);

}  // namespace
