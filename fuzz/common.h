// Shared parts of the fuzz harnesses: the file types a host may name, a
// check that stops the run with a message, and a host's random access to
// attachment streams checked against a plain sequential read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/proc.h"
#include "platform/memory_fault.h"
#include "tests/support/attachments.h"
#include "tests/support/harness.h"

namespace txfuzz {

#define TXF_CHECK(cond, ...)                                              \
  do {                                                                    \
    if (!(cond)) {                                                        \
      std::fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, \
                   __LINE__);                                             \
      std::fprintf(stderr, __VA_ARGS__);                                  \
      std::fputc('\n', stderr);                                           \
      std::abort();                                                       \
    }                                                                     \
  } while (0)

// Every file type the filter handles, and a few it does not know.
inline constexpr uint32_t kFileTypes[] = {
    kTypeCyrillic1251, kTypeCyrillicKoi8r, kTypeTextMail, kTypeUndeclaredAnsi, kTypeAscii7, kTypeAnsi7,
    kTypeUnicode,      kTypeAscii8,        kTypeAnsi8,    kTypeMac7,           kTypeMac8,   kTypeShiftJis,
    kTypeChineseGb,    kTypeKoreanHangul,  kTypeChineseBig5, kTypeLatin2,      kTypeJapaneseEuc, kTypeJis7,
    4001,              0,                  0xFFFFFFFFu};
inline constexpr size_t kFileTypeCount = sizeof kFileTypes / sizeof kFileTypes[0];

// Reads input bytes from the front; zeros once they run out.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t Word() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w = w | static_cast<uint32_t>(Byte()) << (8 * i);
    return w;
  }
  // Up to n bytes as a string.
  std::string Take(size_t n) {
    const size_t k = n < size_ - at_ ? n : size_ - at_;
    std::string s(reinterpret_cast<const char*>(data_ + at_), k);
    at_ += k;
    return s;
  }
  std::string Rest() { return Take(size_ - at_); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// One open attachment stream with the bytes a sequential read gave and the
// position the host expects it to be at.
struct CheckedStream {
  void* Stream = nullptr;
  std::string Expected;
  uint32_t Pos = 0;
};

// Every byte from the stream's position on, in chunks of the given size.
inline std::string SequentialRead(void* proc, const txtest::Announced& object, uint32_t chunk) {
  void* s = txtest::OpenStream(proc, object);
  TXF_CHECK(s != nullptr, "VwDoSpecial failed with memory to spare");
  std::string data = txtest::ReadRest(s, chunk);
  UueClose(s);
  return data;
}

// Applies one operation, taken from 4 input bytes, to a stream and checks
// the result against what the sequential read gave.
inline void StreamOperation(CheckedStream& c, uint8_t op, uint32_t value) {
  const int64_t size = static_cast<int64_t>(c.Expected.size());
  switch (op % 6) {
    case 0:
    case 1: {  // read
      const uint32_t count = value % (op % 6 == 0 ? 64 : 9000);
      // A heap block of exactly the count: the sanitizer stops a read that
      // stores behind it.
      const std::unique_ptr<char[]> buf(new char[count]);
      uint32_t got = 0xDEADBEEF;
      TXF_CHECK(UueRead(c.Stream, buf.get(), count, &got) == kResultOk, "read refused");
      const uint32_t want = c.Pos >= size ? 0 : std::min<uint32_t>(count, static_cast<uint32_t>(size - c.Pos));
      TXF_CHECK(got == want, "read of %u at %u delivered %u, expected %u", count, c.Pos, got, want);
      TXF_CHECK(c.Expected.compare(c.Pos, got, buf.get(), got) == 0, "bytes differ in a read of %u at %u", got,
                c.Pos);
      c.Pos += got;
      break;
    }
    case 2:
    case 3:
    case 4: {  // seek from the start, from the position, from the end
      const uint32_t whence = op % 6 - 2;
      // Targets around the data, including just outside it and negative ones.
      const int32_t span = static_cast<int32_t>(size + 8);
      int32_t offset = static_cast<int32_t>(value % static_cast<uint32_t>(2 * span + 1)) - span;
      if (whence == 0 && (value & 0x800000) == 0) offset = static_cast<int32_t>(value % (size + 2));
      if (value >> 30 == 3) offset = static_cast<int32_t>(value);  // anything at all
      const int64_t target = whence == 0 ? offset : whence == 1 ? c.Pos + static_cast<int64_t>(offset)
                                                                : size - 1 - static_cast<int64_t>(offset);
      const bool inside = target >= 0 && target < size;
      const uint32_t r = UueSeek(c.Stream, whence, offset);
      // A stream that has not looked at its data yet takes offset 0 even
      // when there is no data; a read there then delivers nothing.
      const bool untouched = size == 0 && target == 0 && r == kResultOk;
      TXF_CHECK(r == (inside ? kResultOk : kResultUueRefused) || untouched, "seek %u,%d from %u of %lld answered %d", whence,
                offset, c.Pos, static_cast<long long>(size), static_cast<int>(r));
      if (inside) c.Pos = static_cast<uint32_t>(target);
      break;
    }
    default: {  // tell and a query
      uint32_t at = 0xDEADBEEF;
      TXF_CHECK(UueTell(c.Stream, &at) == kResultOk, "tell refused");
      TXF_CHECK(at == c.Pos, "tell gave %u, expected %u", at, c.Pos);
      char name[300];
      std::memset(name, 0x5A, sizeof name);
      const uint32_t query = value % 17;
      const uint32_t r = UueGetInfo(c.Stream, query, name);
      if (query == kUueInfoCheck) {
        uint32_t bits = 0;
        std::memcpy(&bits, name, sizeof bits);
        constexpr uint32_t kKnown = kUueCheckMatched | kUueCheckFailed | kUueCheckComplete | kUueCheckCrcFailed |
                                    kUueCheckSizeFailed | kUueCheckPartMissing;
        // Every failure names what failed.
        TXF_CHECK((bits & ~kKnown) == 0, "check bits 0x%x", bits);
        TXF_CHECK(((bits & kUueCheckFailed) != 0) == ((bits & 0x70u) != 0), "check bits 0x%x", bits);
      }
      TXF_CHECK(r == (query == kUueInfoRefused ? kResultUueInfoRefused : kResultOk), "query %u answered %u",
                query, r);
      if (query == kUueInfoBaseName || query == kUueInfoFullName) {
        TXF_CHECK(std::memchr(name, 0, 256) != nullptr, "name of query %u not terminated", query);
      }
      break;
    }
  }
}

// Opens up to maxStreams of the announced objects at once, checks each
// against a sequential read, and runs the operations over them in turn.
// Answers the bytes of each.
inline std::vector<std::string> CheckAttachments(void* proc, const std::vector<txtest::Announced>& objects,
                                                 Input& ops, size_t opCount, size_t maxStreams) {
  std::vector<CheckedStream> streams;
  for (size_t i = 0; i < objects.size() && i < maxStreams; ++i) {
    CheckedStream c;
    c.Expected = SequentialRead(proc, objects[i], 3000);
    // Sequential reads in other chunks give the same bytes: reads that end
    // on every page's end, where the bytes are decoded straight into the
    // host's buffer, and reads that end nowhere in particular.
    TXF_CHECK(SequentialRead(proc, objects[i], 4096) == c.Expected, "sequential reads differ");
    TXF_CHECK(SequentialRead(proc, objects[i], 4096 + 7) == c.Expected, "sequential reads differ");
    c.Stream = txtest::OpenStream(proc, objects[i]);
    TXF_CHECK(c.Stream != nullptr, "VwDoSpecial failed with memory to spare");
    streams.push_back(std::move(c));
  }
  std::vector<std::string> data;
  for (const CheckedStream& c : streams) data.push_back(c.Expected);
  if (streams.empty()) return data;
  for (size_t i = 0; i < opCount; ++i) {
    const uint8_t op = ops.Byte();
    const uint32_t value = ops.Byte() | ops.Byte() << 8 | ops.Byte() << 16 | (op & 0xC0u) << 24;
    StreamOperation(streams[(op >> 3) % streams.size()], op, value);
  }
  for (CheckedStream& c : streams) TXF_CHECK(UueClose(c.Stream) == kResultOk, "close failed");
  return data;
}

// The same document again read through an object that gives one byte per
// read, which keeps every line out of the reader's window: the attachment
// stream then takes each line through the line reader, and its bytes must
// be those the window's fast paths gave.
template <class Open>
void ReadLineByLine(Open open, const std::vector<txtest::Announced>& objects, const std::vector<std::string>& data,
                    size_t maxCalls) {
  std::unique_ptr<txtest::Doc> doc = open();
  doc->Host().StopAtEveryBreak();
  TXF_CHECK(doc->ReadToEnd(static_cast<int>(maxCalls)) > 0, "reading did not end");
  const std::vector<txtest::Announced> found = txtest::AnnouncedObjects(doc->Host());
  TXF_CHECK(found.size() == objects.size(), "%zu objects read line by line instead of %zu", found.size(),
            objects.size());
  for (size_t i = 0; i < data.size(); ++i) {
    TXF_CHECK(SequentialRead(doc->Proc(), found[i], 3000) == data[i], "attachment %zu differs read line by line", i);
  }
}

// The same document again with one allocation failing (fault bits 0 to 6:
// its number; bit 7: every later one fails too): no object but those found
// before, no byte but the ones read before, and every block freed.
template <class Open>
void ReadWithFailingAllocation(Open open, uint8_t fault, const std::vector<txtest::Announced>& objects,
                               const std::vector<std::string>& data, size_t maxCalls) {
  txf::ScopedMemoryFaults faults;
  txf::MemoryFaults::FailAllocation(fault & 0x7F, (fault & 0x80) != 0);
  {
    std::unique_ptr<txtest::Doc> doc = open();
    if (doc->Proc() == nullptr) return;
    doc->Host().StopAtEveryBreak();
    TXF_CHECK(doc->ReadToEnd(static_cast<int>(maxCalls)) > 0, "reading did not end");
    const std::vector<txtest::Announced> found = txtest::AnnouncedObjects(doc->Host());
    // Without its reader the text reads as empty; otherwise as before.
    TXF_CHECK(found.empty() || found.size() == objects.size(), "%zu objects instead of %zu", found.size(),
              objects.size());
    for (size_t i = 0; i < found.size() && i < data.size(); ++i) {
      void* s = txtest::OpenStream(doc->Proc(), found[i]);
      if (s == nullptr) continue;
      const std::string got = txtest::ReadRest(s, 1000);
      TXF_CHECK(data[i].compare(0, got.size(), got) == 0, "wrong bytes without memory");
      // Short data has no end, unless the text has no copy of its name: its
      // data then ends with the text's own file.
      const bool named = static_cast<const txf::Proc*>(doc->Proc())->NameCopy != 0;
      if (got.size() < data[i].size() && named) {
        TXF_CHECK(UueSeek(s, 2, 0) == kResultUueRefused, "an end found without memory");
      }
      UueClose(s);
    }
  }
  TXF_CHECK(txf::MemoryFaults::LiveBlocks() == 0, "%d blocks left", txf::MemoryFaults::LiveBlocks());
  TXF_CHECK(txf::MemoryFaults::LockedBlocks() == 0, "%d blocks left locked", txf::MemoryFaults::LockedBlocks());
}

}  // namespace txfuzz
