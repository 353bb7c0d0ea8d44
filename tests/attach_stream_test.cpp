// The attachment stream: VwDoSpecial on an announced object, and the reads,
// seeks and queries of the stream it answers, over every kind of block.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "attach/uue_stream.h"
#include "platform/memory_fault.h"
#include "tests/support/attachments.h"
#include "tests/support/encode.h"
#include "tests/support/harness.h"

namespace {

using txtest::Announced;
using txtest::Doc;

// Tell answers the stream's position and expects the query itself to succeed. The odd start value
// stays in the result when UueTell stores nothing, so the comparison at the caller fails as well.
uint32_t Tell(void* s) {
  uint32_t at = 0xDEAD;
  EXPECT_EQ(UueTell(s, &at), 0u);
  return at;
}

// A document read to its end, with a stream open on the first object it announced. The stream
// stays null when nothing was announced, so a test asserts on it before use; objects past the
// first are listed but not opened.
struct Opened {
  explicit Opened(const std::string& text, uint32_t type = kTypeAnsi8, const char* name = "doc.txt")
      : doc(text, type, name) {
    // The whole text is read first, because the host learns of an object only while the read loop
    // runs.
    doc.ReadToEnd();
    objects = txtest::AnnouncedObjects(doc.Host());
    if (!objects.empty()) stream = txtest::OpenStream(doc.Proc(), objects[0]);
  }
  // The destructor body runs before the members are destroyed, so the stream is closed while the
  // document it was opened from still exists.
  ~Opened() {
    if (stream != nullptr) UueClose(stream);
  }
  Doc doc;
  std::vector<Announced> objects;
  void* stream = nullptr;
};

TEST(AttachStream, OneLineOf45Bytes) {
  const std::string data = txtest::RandomData(45, 1);
  Opened o("text\n" + txtest::BeginBlock("a.bin", data, txtest::kUuAlphabet) + "after\n");
  ASSERT_NE(o.stream, nullptr);
  std::string buf(100, '\0');
  uint32_t got = 0;
  EXPECT_EQ(UueRead(o.stream, buf.data(), 100, &got), 0u);
  EXPECT_EQ(got, 45u);
  EXPECT_EQ(buf.substr(0, 45), data);
  // Reading at the end is no error: the call answers 0 and stores a count of 0.
  EXPECT_EQ(UueRead(o.stream, buf.data(), 100, &got), 0u);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(Tell(o.stream), 45u);

  // Whence 2 counts back from the last byte, not from the end: offset 0 lands on 45 - 1 - 0 = 44,
  // and one byte is left to read.
  EXPECT_EQ(UueSeek(o.stream, 2, 0), 0u);
  EXPECT_EQ(Tell(o.stream), 44u);
  EXPECT_EQ(UueRead(o.stream, buf.data(), 10, &got), 0u);
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(buf[0], data[44]);

  // Reading can leave the position at 45, one behind the last byte, but a seek may not go there;
  // 44 is the highest target it accepts.
  EXPECT_EQ(UueSeek(o.stream, 0, 45), kResultUueRefused);
  EXPECT_EQ(UueSeek(o.stream, 0, 44), 0u);
  EXPECT_EQ(UueSeek(o.stream, 0, 10), 0u);
  // From position 10 this asks for 10 - 50 = -40. The refusal must leave the position at 10, which
  // the Tell below checks.
  EXPECT_EQ(UueSeek(o.stream, 1, -50), kResultUueRefused);
  EXPECT_EQ(Tell(o.stream), 10u);
  // Counted back from 44, an offset of 45 gives -1 and is refused, while 44 gives 0, the first
  // byte.
  EXPECT_EQ(UueSeek(o.stream, 2, 45), kResultUueRefused);
  EXPECT_EQ(UueSeek(o.stream, 2, 44), 0u);
  EXPECT_EQ(Tell(o.stream), 0u);
}

TEST(AttachStream, PageSizedAttachments) {
  for (size_t n : {size_t{1}, size_t{4096}}) {
    SCOPED_TRACE(n);
    const std::string data = txtest::RandomData(n, 2);
    Opened o(txtest::BeginBlock("p", data, txtest::kUuAlphabet));
    ASSERT_NE(o.stream, nullptr);
    std::string buf(8192, '\0');
    uint32_t got = 0;
    EXPECT_EQ(UueRead(o.stream, buf.data(), 8192, &got), 0u);
    EXPECT_EQ(got, n);
    EXPECT_EQ(buf.substr(0, got), data);
    const auto* s = txf::StreamOf(o.stream);
    // DataEnd is the offset of the last byte, not a length: 0 for the attachment of one byte and
    // 4095 for the one of 4096.
    EXPECT_EQ(s->DataEnd, n - 1);
    EXPECT_EQ(s->PageCount, n == 4096 ? 3 : 2);  // the page after the last one loaded is indexed too
  }
}

TEST(AttachStream, Names) {
  struct Case {
    std::string Text;
    const char* Base;
    const char* Full;
  };
  const std::string uu = txtest::EncodedLines("abc", txtest::kUuAlphabet);
  // The base name is what follows the last separator, so "dir/" leaves nothing. A slash in first
  // place does not cut, and "/x" stays whole. The base64 message has no "begin " line, and both
  // its names are empty although a name is passed to the helper that builds it.
  const Case cases[] = {
      {"begin 644 docs\\report.txt\n" + uu + uu + "end\n", "report.txt", "docs\\report.txt"},
      {"begin 644 a/b:c/d.txt\n" + uu + uu + "end\n", "d.txt", "a/b:c/d.txt"},
      {"begin 644 /x\n" + uu + uu + "end\n", "/x", "/x"},
      {"begin 644 dir/\n" + uu + uu + "end\n", "", "dir/"},
      {txtest::Base64Message("chart.png", "abcdef"), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Full);
    Opened o(c.Text);
    ASSERT_NE(o.stream, nullptr);
    char name[300];
    // The filler leaves no zero byte in the buffer, so a name stored without its terminator would
    // not compare equal.
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(UueGetInfo(o.stream, kUueInfoBaseName, name), 0u);
    EXPECT_STREQ(name, c.Base);
    EXPECT_EQ(UueGetInfo(o.stream, kUueInfoFullName, name), 0u);
    EXPECT_STREQ(name, c.Full);
  }
}

TEST(AttachStream, OtherQueries) {
  Opened o(txtest::BeginBlock("q", "abc", txtest::kUuAlphabet));
  ASSERT_NE(o.stream, nullptr);
  uint32_t word = 0xCCCCCCCC;
  EXPECT_EQ(UueGetInfo(o.stream, kUueInfoKind, &word), 0u);
  EXPECT_EQ(word, 2u);
  // The kind query has overwritten word, so the pattern is set again. The queries below must
  // answer 0 and still leave it untouched.
  word = 0xCCCCCCCC;
  for (uint32_t q : {0u, 5u, 7u, 13u, 15u, 99u}) {
    EXPECT_EQ(UueGetInfo(o.stream, q, &word), 0u) << q;
    EXPECT_EQ(word, 0xCCCCCCCCu) << q;
  }
  EXPECT_EQ(UueGetInfo(o.stream, kUueInfoRefused, &word), kResultUueInfoRefused);
  // The stream is an I/O object of the host's form.
  auto* io = static_cast<HostIo*>(o.stream);
  // The handle can be used through the host's own I/O structure: reading and telling go through
  // its function pointers, while writing and opening are absent.
  EXPECT_EQ(io->Read, &UueRead);
  EXPECT_EQ(io->Write, nullptr);
  EXPECT_EQ(io->Open, nullptr);
  uint32_t at = 9;
  EXPECT_EQ(io->Tell(io, &at), 0u);
  EXPECT_EQ(at, 0u);
}

// Random seeks and reads deliver exactly the original bytes at every
// position asked, and refused seeks leave the position where it was.
TEST(AttachStream, RandomAccessGivesTheOriginalBytes) {
  enum Kind { kUu, kXx, kTable, kBase64, kYenc, kYencSet };
  const char* names[] = {"uu", "xx", "table", "base64", "yenc", "yenc set"};
  for (Kind kind : {kUu, kXx, kTable, kBase64, kYenc, kYencSet}) {
    for (size_t size : {size_t{0}, size_t{1}, size_t{45}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{300000}}) {
      SCOPED_TRACE(std::string(names[kind]) + " " + std::to_string(size));
      const std::string data = txtest::RandomData(size, static_cast<uint32_t>(size * 7 + kind));
      std::string text = "Some text before.\r\n\r\n";
      switch (kind) {
        case kUu: text += txtest::BeginBlock("f.bin", data, txtest::kUuAlphabet, "\r\n"); break;
        case kXx: text += txtest::BeginBlock("f.bin", data, txtest::kXxAlphabet, "\r\n"); break;
        case kTable: text += txtest::TableBlock("f.bin", data, txtest::kOwnAlphabet, "\r\n"); break;
        case kBase64: text = txtest::Base64Message("f.bin", data); break;
        case kYenc: text += txtest::YencBlock("f.bin", data); break;
        case kYencSet: {
          // Parts of 4000 bytes (pages begin inside them), out of order,
          // between lines of text.
          const std::vector<std::string> parts = txtest::YencParts("f.bin", data, 4000);
          for (size_t i = 0; i < parts.size(); ++i) {
            // The first part first, then the others two by two swapped.
            const size_t k = i == 0 ? 0 : i % 2 == 1 ? (i + 1 < parts.size() ? i + 1 : i) : i - 1;
            text += parts[k] + "-\r\n";
          }
          break;
        }
      }
      text += "And after.\r\n";
      Opened o(text);
      if (size == 0 && kind != kBase64 && kind != kYenc) {
        // A block of no data lines is no block: a "begin " line needs two encoded lines after it.
        EXPECT_EQ(o.stream, nullptr);
        continue;
      }
      ASSERT_NE(o.stream, nullptr);
      void* s = o.stream;
      EXPECT_EQ(UueSeek(s, 2, 0), size == 0 ? kResultUueRefused : 0u);
      if (size > 0) {
        EXPECT_EQ(Tell(s), size - 1);
      }
      EXPECT_EQ(UueSeek(s, 0, 0), size == 0 ? kResultUueRefused : 0u);

      std::mt19937 rng(static_cast<uint32_t>(size + kind));
      std::string buf;
      for (int op = 0; op < 300; ++op) {
        const uint32_t before = Tell(s);
        const uint32_t r = rng() % 10;
        if (r < 4) {
          const uint32_t whence = rng() % 3;
          const int32_t offset = static_cast<int32_t>(rng() % (size + 200)) - 100;
          int64_t target = whence == 0 ? offset : whence == 1 ? static_cast<int64_t>(before) + offset
                                                              : static_cast<int64_t>(size) - 1 - offset;
          const bool inside = target >= 0 && target < static_cast<int64_t>(size);
          const uint32_t answer = UueSeek(s, whence, offset);
          ASSERT_EQ(answer, inside ? 0u : kResultUueRefused) << "whence " << whence << " offset " << offset;
          ASSERT_EQ(Tell(s), inside ? static_cast<uint32_t>(target) : before);
        } else {
          const uint32_t want = rng() % 9000;
          buf.assign(want, '\0');
          uint32_t got = 0xFFFFFFFF;
          ASSERT_EQ(UueRead(s, buf.data(), want, &got), 0u);
          const uint32_t expect = before >= size ? 0 : std::min<uint32_t>(want, static_cast<uint32_t>(size) - before);
          ASSERT_EQ(got, expect) << "at " << before;
          ASSERT_EQ(buf.substr(0, got), data.substr(before, got)) << "at " << before;
          ASSERT_EQ(Tell(s), before + got);
        }
      }
      EXPECT_EQ(UueSeek(s, 0, 0), size == 0 ? kResultUueRefused : 0u);
      EXPECT_EQ(txtest::ReadRest(s), data);
    }
  }
}

TEST(AttachStream, LastLineWithoutTerminatorIsNoData) {
  const std::string data = txtest::RandomData(90, 3);
  std::string lines = txtest::EncodedLines(data, txtest::kUuAlphabet);
  // Drop the closing line and the terminator of the last data line.
  lines = lines.substr(0, lines.size() - 3);
  // Two lines of 45 bytes remain, the second without its terminator. The look-ahead of the "begin
  // " line still counts it as encoded, so the block is announced, but the stream delivers the
  // first line alone: 45 of 90 bytes.
  Opened o("begin 644 cut\n" + lines);
  ASSERT_NE(o.stream, nullptr);
  EXPECT_EQ(txtest::ReadRest(o.stream), data.substr(0, 45));
}

TEST(AttachStream, BlockNotFoundFromThePositionGivesNoData) {
  Opened o(txtest::BeginBlock("x", txtest::RandomData(100, 4), txtest::kUuAlphabet));
  ASSERT_FALSE(o.objects.empty());
  Announced inside = o.objects[0];
  inside.Position += 20;  // inside the block: its start is not met again
  void* s = txtest::OpenStream(o.doc.Proc(), inside);
  // Opening succeeds although the block cannot be found; the failure shows only as a stream
  // without data, whose seeks are refused.
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(txtest::ReadRest(s), "");
  EXPECT_EQ(UueSeek(s, 0, 0), kResultUueRefused);
  UueClose(s);
}

TEST(AttachStream, TheTextGoesOnWhereItWasAfterAStream) {
  const std::string text = "one\n" + txtest::BeginBlock("m.bin", txtest::RandomData(5000, 5), txtest::kUuAlphabet) + "two\nthree\n";
  Doc whole(text);
  whole.Host().StopAtEveryBreak();
  whole.ReadToEnd();

  Doc doc(text);
  doc.Host().StopAtEveryBreak();
  doc.ReadCall();  // "one"
  doc.ReadCall();  // the announcement
  // The text position is saved before the stream is opened and restored after it is closed, so
  // what the stream reads in between does not move the host's place in the text.
  VwStreamTell(0, doc.Proc());
  void* s = txtest::OpenStream(doc.Proc(), txtest::AnnouncedObjects(doc.Host())[0]);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(txtest::ReadRest(s).size(), 5000u);
  UueClose(s);
  EXPECT_EQ(VwStreamSeek(0, doc.Proc()), 0u);
  doc.ReadToEnd();
  // The reference document never opened a stream; equal recordings show that nothing was skipped,
  // repeated or classified differently.
  EXPECT_EQ(doc.Compact(), whole.Compact());
}

TEST(AttachStream, TwoAttachmentsOfAMessage) {
  const std::string a = txtest::RandomData(7000, 6);
  const std::string b = txtest::RandomData(123, 7);
  // The two blocks use different alphabets, so streams that shared decoding state would spoil each
  // other's bytes.
  const std::string text = "begin 644 a\n" + txtest::EncodedLines(a, txtest::kUuAlphabet) + "end\nmiddle\n" +
                           txtest::BeginBlock("b", b, txtest::kXxAlphabet);
  Doc doc(text);
  doc.ReadToEnd();
  const auto objects = txtest::AnnouncedObjects(doc.Host());
  ASSERT_EQ(objects.size(), 2u);
  // Both open at once, read in turns.
  void* sa = txtest::OpenStream(doc.Proc(), objects[0]);
  void* sb = txtest::OpenStream(doc.Proc(), objects[1]);
  std::string ga;
  std::string gb;
  char buf[1000];
  // The first stream is done after 7 rounds of 1000 bytes, the second after 13 rounds of 10, the
  // last giving 3. The remaining rounds read at the end and must append nothing.
  for (int i = 0; i < 20; ++i) {
    uint32_t got = 0;
    UueRead(sa, buf, sizeof buf, &got);
    ga.append(buf, got);
    UueRead(sb, buf, 10, &got);
    gb.append(buf, got);
  }
  EXPECT_EQ(ga, a);
  EXPECT_EQ(gb, b);
  UueClose(sa);
  UueClose(sb);
}

TEST(AttachStream, ReadAgainAfterTheEndOfAMailboxMessage) {
  // The next message's separator line ends the data and leaves MIME mode;
  // a page rebuilt afterwards is still read as a line of the part.
  const std::string data = txtest::RandomData(9000, 9);
  const std::string b64 = txtest::Base64(data);
  std::string text = "From a@example.org Mon Jan  5 10:00:00 2026\nMIME-Version: 1.0\n"
                     "Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n";
  // Each line of 76 characters holds 57 bytes: the 12000 characters make 157 full lines and a last
  // one of 68.
  for (size_t at = 0; at < b64.size(); at += 76) text += b64.substr(at, 76) + "\n";
  // The empty line in front is needed, since ReadLineAt looks for a mailbox separator only after a
  // line without bytes.
  text += "\nFrom b@example.org Mon Jan  5 10:00:00 2026\nSubject: next\n\nhello\n";
  for (const bool seekFirst : {false, true}) {
    SCOPED_TRACE(seekFirst ? "after a seek to the end" : "after a read to the end");
    Opened o(text);
    ASSERT_NE(o.stream, nullptr);
    if (seekFirst) {
      // Nothing has been read yet, so this seek has to find the end of the data by itself.
      EXPECT_EQ(UueSeek(o.stream, 2, 0), 0u);
      EXPECT_EQ(Tell(o.stream), data.size() - 1);
    } else {
      EXPECT_EQ(txtest::ReadRest(o.stream), data);
    }
    EXPECT_EQ(UueSeek(o.stream, 0, 0), 0u);
    EXPECT_EQ(txtest::ReadRest(o.stream), data);
    // 5000 is 87 lines of 57 bytes and 41 more, so reading resumes inside a line, at the third
    // byte of a base64 group.
    EXPECT_EQ(UueSeek(o.stream, 0, 5000), 0u);
    EXPECT_EQ(txtest::ReadRest(o.stream, 700), data.substr(5000));
  }
}

TEST(AttachStream, TheIndexIsNotReallocatedEverySixteenPages) {
  // Every reallocation copies the whole index: eight times the pages may
  // cost a few more of them, never one more for every sixteen pages.
  uint32_t allocations[2] = {};
  for (int i = 0; i < 2; ++i) {
    const std::string data = txtest::RandomData((i == 0 ? 250 : 2000) * txf::kPageSize, 10);
    Opened o(txtest::BeginBlock("big", data, txtest::kUuAlphabet));
    ASSERT_NE(o.stream, nullptr);
    // Counting begins after the open, so only what reading the data allocates is compared.
    txf::ScopedMemoryFaults counting;
    EXPECT_EQ(txtest::ReadRest(o.stream, 65536).size(), data.size());
    allocations[i] = txf::MemoryFaults::Allocations();
  }
  // Growth by sixteen pages at a time would cost about 109 more allocations for the 1750 extra
  // pages; doubling the index costs about three.
  EXPECT_LE(allocations[1] - allocations[0], 16u) << allocations[0] << " and " << allocations[1];
}

TEST(AttachStream, ExhaustedMemory) {
  const std::string data = txtest::RandomData(20000, 8);
  const std::string text = txtest::BeginBlock("big", data, txtest::kUuAlphabet);
  {
    // No memory for the stream: the host's failure answer is passed on.
    Doc doc(text);
    doc.ReadToEnd();
    // The faults start after the document has been read, so its own blocks are neither failed nor
    // counted as live.
    txf::ScopedMemoryFaults faults;
    txf::MemoryFaults::FailAllocation(1);
    uint32_t out = 0xABCD;
    const auto objects = txtest::AnnouncedObjects(doc.Host());
    // The answer comes from the host, which is told of the failure in the last recorded call; the
    // caller's out value stays as it was.
    EXPECT_EQ(VwDoSpecial(0, objects[0].Position, &out, objects[0].Kind, 0, 0, doc.Proc()), 7u);
    EXPECT_EQ(out, 0xABCDu);
    EXPECT_EQ(doc.Host().Calls().back().Id, static_cast<uint32_t>(kOutFailure));
    EXPECT_EQ(txf::MemoryFaults::LiveBlocks(), 0);
  }
  // Fail each allocation the stream makes in turn (index, page buffer,
  // index growth): no further data, never a missing block, nothing leaked.
  for (uint32_t k = 1; k <= 8; ++k) {
    SCOPED_TRACE(k);
    Doc doc(text);
    doc.ReadToEnd();
    txf::ScopedMemoryFaults faults;
    const auto objects = txtest::AnnouncedObjects(doc.Host());
    txf::MemoryFaults::FailAllocation(k + 1);  // after the stream's own block
    void* s = txtest::OpenStream(doc.Proc(), objects[0]);
    ASSERT_NE(s, nullptr);
    const std::string got = txtest::ReadRest(s, 1000);
    // Taken before the calls below, so that it tells only of the open and the reads.
    const bool failed = txf::MemoryFaults::Failures() > 0;
    // Whatever was delivered before the failure must be a true beginning of the data; it may be
    // empty.
    EXPECT_EQ(got, data.substr(0, got.size()));
    if (got.size() < data.size()) {
      // No further data, and no size that is not the real one.
      EXPECT_EQ(UueSeek(s, 2, 0), kResultUueRefused);
      EXPECT_EQ(UueSeek(s, 0, static_cast<int32_t>(data.size() - 1)), kResultUueRefused);
      uint32_t n = 5;
      char buf[10];
      EXPECT_EQ(UueRead(s, buf, sizeof buf, &n), 0u);
      EXPECT_EQ(n, 0u);
    }
    UueClose(s);
    EXPECT_EQ(txf::MemoryFaults::LiveBlocks(), 0);
    // Once a round passes without a failure, the stream makes fewer allocations than the one asked
    // to fail, and a higher k would test nothing new.
    if (!failed) break;
  }
}

TEST(AttachStream, WithoutAReaderEveryOperationIsRefused) {
  txf::ScopedMemoryFaults faults;
  txtest::FaultyIo io(txtest::BeginBlock("x", "abc", txtest::kUuAlphabet));
  void* proc = VwAllocProc();
  txtest::RecordingHost host;
  host.Attach(txtest::Api(), proc);
  // The next allocation is made to fail just before the text is opened, after the instance and the
  // host are set up, which leaves the instance without a reader.
  txf::MemoryFaults::FailAllocation(1);
  VwStreamOpen(io.Io(), kTypeAnsi8, "x.txt", nullptr, proc);
  uint32_t out = 0;
  ASSERT_EQ(VwDoSpecial(0, 0, &out, 2, 0, 0, proc), 0u);
  // The handle is handed out as a 32-bit value and is widened before it becomes a pointer again.
  void* s = reinterpret_cast<void*>(static_cast<uintptr_t>(out));
  char buf[4];
  uint32_t got = 77;
  uint32_t at = 77;
  // Unlike a stream that merely has no data, which answers 0 with a count of 0, this one refuses
  // the read and leaves the count untouched.
  EXPECT_EQ(UueRead(s, buf, 4, &got), kResultUueRefused);
  EXPECT_EQ(got, 77u);
  EXPECT_EQ(UueSeek(s, 0, 0), kResultUueRefused);
  EXPECT_EQ(UueTell(s, &at), kResultUueRefused);
  // Closing still succeeds and has to come before the instance is freed; here the instance's own
  // blocks are in the final count too.
  EXPECT_EQ(UueClose(s), 0u);
  VwStreamClose(0, proc);
  VwFreeProc(proc);
  EXPECT_EQ(txf::MemoryFaults::LiveBlocks(), 0);
}

// Up to count bytes from the stream's position into a buffer of count bytes
// with a guard behind it, which the read must leave as it was.
std::string GuardedRead(void* s, uint32_t count) {
  constexpr uint32_t kGuard = 16;
  std::vector<uint8_t> buf(count + kGuard, 0xA5);
  uint32_t got = 0;
  EXPECT_EQ(UueRead(s, buf.data(), count, &got), 0u);
  EXPECT_LE(got, count);
  for (uint32_t i = count; i < count + kGuard; ++i) {
    if (buf[i] != 0xA5) {
      ADD_FAILURE() << "a read of " << count << " wrote byte " << i - count << " behind it";
      break;
    }
  }
  return std::string(reinterpret_cast<const char*>(buf.data()), std::min(got, count));
}

// Base64 of data in lines of width characters (any width: a group may go on
// in the next line), each line ended by the next of eols in turn.
std::string Base64Lines(const std::string& data, size_t width, const std::vector<std::string>& eols) {
  const std::string b64 = txtest::Base64(data);
  std::string out;
  for (size_t at = 0, k = 0; at < b64.size(); at += width, ++k) out += b64.substr(at, width) + eols[k % eols.size()];
  return out;
}

// Whatever the lines, no read stores a byte behind the count it was given:
// neither straight into the host's buffer, where a read takes the rest of a
// page (the guard sees it), nor into the page buffer, where a read ends at
// the data's end (AddressSanitizer sees it).
TEST(AttachStream, ReadsNeverWriteBehindTheCount) {
  const std::string header = "MIME-Version: 1.0\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  // A stray character first leaves a group open at the end of every line,
  // so each line's last group is completed by the next line's first values.
  std::string stray = Base64Lines(std::string(4097, '\0'), 76, {"\r\n"});
  stray[0] = '*';
  std::string strayMixed = Base64Lines(std::string(8192, '\0'), 76, {"\n", "\n", "\r", "\r\n", "\n"});
  strayMixed[0] = '*';
  // Data that ends on a page's end with its last group short: the bytes of
  // that group are the last a read into the host's buffer may store.
  const std::string d1 = txtest::RandomData(8192, 21);
  const std::string d2 = txtest::RandomData(9001, 22);
  const std::string d3 = txtest::RandomData(4096, 23);
  const std::string d4 = txtest::RandomData(4097, 24);
  struct Case {
    const char* Name;
    std::string Text;
    std::string Data;
  };
  const Case cases[] = {
      {"base64, a stray character, CR LF", header + stray, std::string(4096, '\0')},
      {"base64, a stray character, LF with CR and CR LF among them", header + strayMixed, std::string(8191, '\0')},
      {"base64, lines of 75, CR LF", header + Base64Lines(d1, 75, {"\r\n"}), d1},
      {"base64, lines of 77, LF with CR and CR LF among them", header + Base64Lines(d2, 77, {"\n", "\n", "\r", "\n", "\r\n"}), d2},
      {"base64, lines of 73 in a multipart, CR LF",
       "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
       "Content-Transfer-Encoding: base64\r\n\r\n" + Base64Lines(d3, 73, {"\r\n"}) + "--b--\r\n",
       d3},
      {"base64, lines of 76, CR LF", header + Base64Lines(d3, 76, {"\r\n"}), d3},
      {"uuencode, CR LF, a short last line", txtest::BeginBlock("u", d3, txtest::kUuAlphabet, "\r\n"), d3},
      {"xxencode, LF", txtest::BeginBlock("x", d1, txtest::kXxAlphabet), d1},
      {"declared table, CR", txtest::TableBlock("t", d4, txtest::kOwnAlphabet, "\r"), d4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Opened o(c.Text);
    ASSERT_EQ(o.objects.size(), 1u);
    const auto size = static_cast<uint32_t>(c.Data.size());
    // Whole reads in chunks of each size, the last one cut by the end.
    for (uint32_t chunk : {1u, 3u, 57u, 58u, 4095u, 4096u, 4097u, 9000u}) {
      SCOPED_TRACE(chunk);
      void* s = txtest::OpenStream(o.doc.Proc(), o.objects[0]);
      ASSERT_NE(s, nullptr);
      std::string got;
      for (std::string part; !(part = GuardedRead(s, chunk)).empty();) got += part;
      EXPECT_EQ(got, c.Data);
      UueClose(s);
    }
    // Reads that end on a page's end or on the data's end, from around
    // every page end, on a stream read in order and on one sought at once.
    for (const bool inOrder : {true, false}) {
      void* s = txtest::OpenStream(o.doc.Proc(), o.objects[0]);
      ASSERT_NE(s, nullptr);
      if (inOrder) GuardedRead(s, size);
      for (uint32_t end = txf::kPageSize; end < size + txf::kPageSize; end += txf::kPageSize) {
        for (uint32_t back : {1u, 2u, 58u, 4096u}) {
          if (back > end || end - back >= size) continue;
          const uint32_t from = end - back;
          SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(end));
          ASSERT_EQ(UueSeek(s, 0, static_cast<int32_t>(from)), 0u);
          EXPECT_EQ(GuardedRead(s, back), c.Data.substr(from, back));
          ASSERT_EQ(UueSeek(s, 0, static_cast<int32_t>(from)), 0u);
          EXPECT_EQ(GuardedRead(s, size - from), c.Data.substr(from));
        }
      }
      UueClose(s);
    }
  }
}

}  // namespace
