// Exhausted memory at every allocation of a document's life: allocation k
// fails (alone, or with every one after it) for k = 1, 2, ... until a run
// makes no allocation fail. Every run ends cleanly, frees every block it
// took, never uses a missing one, and gives the results the filter defines
// for exhausted memory.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/memory_fault.h"
#include "tests/support/attachments.h"
#include "tests/support/encode.h"
#include "tests/support/faulty_io.h"
#include "tests/support/harness.h"

namespace {

using txf::MemoryFaults;

struct Scenario {
  const char* Name;
  uint32_t Type;
  std::vector<std::string> Files;  // the text first, then its part files
  std::vector<std::string> Names;  // the names of the files
};

// What one run of a document's life gave.
struct Outcome {
  std::string Recording;
  std::vector<txtest::Announced> Objects;
  std::vector<std::string> Attachments;  // bytes read sequentially, per object
};

// The encoded lines of data in three part files; the first holds the
// "begin " line, the last the "end" line.
std::vector<std::string> ThreeParts(const std::string& data) {
  const std::string lines = txtest::EncodedLines(data, txtest::kUuAlphabet);
  const size_t a = lines.find('\n', lines.size() / 3) + 1;
  const size_t b = lines.find('\n', 2 * lines.size() / 3) + 1;
  return {"Part 1\nbegin 644 set.bin\n" + lines.substr(0, a), "Subject: part 2\n\n" + lines.substr(a, b - a),
          lines.substr(b) + "end\n"};
}

// The parts of a yEnc set in three files, the second and third part
// swapped, so that the parts are searched for and listed.
std::vector<std::string> YencFiles(const std::string& data) {
  const std::vector<std::string> parts = txtest::YencParts("y.bin", data, 24000);
  return {"Subject: 1/3\n\n" + parts[0], parts[2], parts[1]};
}

std::vector<Scenario> Scenarios() {
  const std::string small = txtest::RandomData(5000, 1);
  const std::string big = txtest::RandomData(70000, 2);  // 18 pages: the index grows
  return {
      {"plain text", kTypeAnsi8, {"one\ntwo\r\nthree"}, {"notes.txt"}},
      {"utf-16", kTypeUnicode, {std::string("\xFF\xFE" "a\0\r\0\n\0b\0", 10)}, {"u.txt"}},
      {"mail with two uuencoded files",
       kTypeTextMail,
       {"From: a@example.org\nSubject: files\n\n" + txtest::BeginBlock("a.bin", small, txtest::kUuAlphabet) +
        "between\n" + txtest::BeginBlock("b.bin", big, txtest::kXxAlphabet)},
       {"mail.txt"}},
      {"MIME message", kTypeTextMail, {txtest::Base64Message("img.png", big)}, {"msg.eml"}},
      {"declared table", kTypeAnsi8, {txtest::TableBlock("own.dat", small, txtest::kOwnAlphabet)}, {"t.txt"}},
      {"multi-part set", kTypeAnsi8, ThreeParts(big), {"set.001", "set.002", "set.003"}},
      {"yEnc set out of order", kTypeAnsi8, YencFiles(big), {"post.001", "post.002", "post.003"}},
  };
}

uint32_t Tell(void* s) {
  uint32_t at = 0xDEADBEEF;
  EXPECT_EQ(UueTell(s, &at), kResultOk);
  return at;
}

// Reads n bytes at the stream's position; every byte delivered must be the
// byte of the data at that position.
void ReadAndCompare(void* s, const std::string& data, uint32_t n) {
  const uint32_t at = Tell(s);
  std::string buf(n, '\0');
  uint32_t got = 0;
  ASSERT_EQ(UueRead(s, buf.data(), n, &got), kResultOk);
  ASSERT_LE(got, n);
  ASSERT_LE(at + got, data.size()) << "delivered behind the data at " << at;
  EXPECT_EQ(buf.substr(0, got), data.substr(at, got)) << "at " << at;
  EXPECT_EQ(Tell(s), at + got);
}

// One life of a document: open, read to the end, open each announced
// object, read it whole and then by seeks, close everything.
Outcome LiveDocument(const Scenario& sc, const Outcome* reference) {
  Outcome out;
  txtest::MemorySet set;
  for (size_t i = 0; i < sc.Files.size(); ++i) set.Add(sc.Names[i], sc.Files[i]);
  void* proc = VwAllocProc();
  if (proc == nullptr) {
    EXPECT_GT(MemoryFaults::Failures(), 0u) << "no instance with memory to spare";
    return out;
  }
  txtest::RecordingHost host;
  host.Attach(txtest::Api(), proc);
  host.StopAtEveryBreak();
  StreamInfo info{};
  EXPECT_EQ(VwStreamOpen(set.Root(sc.Names[0])->Io(), sc.Type, sc.Names[0].c_str(), &info, proc), kResultOk);
  bool ended = false;
  for (int call = 0; call < 100000 && !ended; ++call) {
    const size_t before = host.Calls().size();
    VwStreamRead(0, proc);
    for (size_t i = before; i < host.Calls().size(); ++i) {
      ended = ended || (host.Calls()[i].Id == kOutBreak && host.Calls()[i].Args[0] == kBreakEnd);
    }
  }
  EXPECT_TRUE(ended);
  out.Recording = host.Compact();
  // Without memory for its reader the text reads as an empty stream.
  const bool empty = reference != nullptr && out.Recording != reference->Recording;
  if (empty) {
    EXPECT_EQ(out.Recording, "M1,0 B2");
    EXPECT_EQ(VwStreamSeek(0, proc), kResultSeekFailed);
    EXPECT_EQ(VwStreamTell(0, proc), kResultOk);
    // A stream made then refuses every operation.
    uint32_t address = 0;
    if (!reference->Objects.empty() &&
        VwDoSpecial(0, reference->Objects[0].Position, &address, reference->Objects[0].Kind, 0, 0, proc) == 0) {
      void* s = reinterpret_cast<void*>(static_cast<uintptr_t>(address));
      char buf[4];
      uint32_t n = 77;
      EXPECT_EQ(UueRead(s, buf, sizeof buf, &n), kResultUueRefused);
      EXPECT_EQ(UueSeek(s, 0, 0), kResultUueRefused);
      EXPECT_EQ(UueTell(s, &n), kResultUueRefused);
      EXPECT_EQ(n, 77u);
      UueClose(s);
    }
  }
  const std::vector<txtest::Announced> objects = txtest::AnnouncedObjects(host);
  out.Objects = objects;
  for (size_t i = 0; i < objects.size(); ++i) {
    SCOPED_TRACE(objects[i].Name);
    const uint32_t failuresBefore = MemoryFaults::Failures();
    host.SetFailureAnswer(0x5EED);
    uint32_t address = 0;
    const uint32_t r = VwDoSpecial(0, objects[i].Position, &address, objects[i].Kind, 0, 0, proc);
    if (r != 0) {
      // No memory for the stream: the host's failure answer, nothing stored.
      EXPECT_EQ(r, 0x5EEDu);
      EXPECT_EQ(host.Calls().back().Id, static_cast<uint32_t>(kOutFailure));
      EXPECT_EQ(address, 0u);
      out.Attachments.push_back("<no stream>");
      continue;
    }
    void* s = reinterpret_cast<void*>(static_cast<uintptr_t>(address));
    const std::string got = txtest::ReadRest(s, 5000);
    out.Attachments.push_back(got);
    if (reference != nullptr) {
      const std::string& whole = reference->Attachments[i];
      EXPECT_TRUE(whole.compare(0, got.size(), got) == 0) << "wrong bytes";
      const bool failedInStream = MemoryFaults::Failures() > failuresBefore;
      if (got.size() < whole.size() && failedInStream) {
        // No further data anywhere, and no end that is not the real one.
        EXPECT_EQ(UueSeek(s, 2, 0), kResultUueRefused);
        EXPECT_EQ(UueSeek(s, 0, static_cast<int32_t>(whole.size())), kResultUueRefused);
        for (const size_t at : {size_t{0}, got.size()}) {
          if (UueSeek(s, 0, static_cast<int32_t>(at)) != kResultOk) continue;
          char buf[8];
          uint32_t n = 77;
          EXPECT_EQ(UueRead(s, buf, sizeof buf, &n), kResultOk);
          EXPECT_EQ(n, 0u) << "at " << at;
        }
      } else if (got.size() < whole.size()) {
        // Only a missing name copy shortens the data without a failure in
        // the stream: the data then ends with the text's own file.
        EXPECT_GT(sc.Files.size(), 1u);
        EXPECT_EQ(set.OpenRequests().size(), 0u);
      }
      // Seeks into the data and reads there.
      if (!got.empty() && UueSeek(s, 0, static_cast<int32_t>(got.size() / 2)) == kResultOk) {
        ReadAndCompare(s, whole, 6000);
      }
      if (UueSeek(s, 2, 0) == kResultOk) ReadAndCompare(s, whole, 10);
      if (UueSeek(s, 0, 1) == kResultOk) ReadAndCompare(s, whole, 9000);
    }
    EXPECT_EQ(UueClose(s), kResultOk);
  }
  EXPECT_EQ(set.OpenCount(), 0);
  VwStreamClose(0, proc);
  VwFreeProc(proc);
  return out;
}

TEST(MemorySweep, EveryAllocationOfADocumentsLifeMayFail) {
  for (const Scenario& sc : Scenarios()) {
    SCOPED_TRACE(sc.Name);
    const Outcome reference = LiveDocument(sc, nullptr);
    ASSERT_NE(reference.Recording, "M1,0 B2");
    for (const std::string& a : reference.Attachments) ASSERT_GT(a.size(), 1000u) << "the scenario holds no data";
    for (const bool persistent : {false, true}) {
      SCOPED_TRACE(persistent ? "every allocation from k on fails" : "allocation k fails");
      bool completed = false;
      for (uint32_t k = 1; k < 500 && !completed; ++k) {
        SCOPED_TRACE(k);
        txf::ScopedMemoryFaults faults;
        MemoryFaults::FailAllocation(k, persistent);
        LiveDocument(sc, &reference);
        completed = MemoryFaults::Failures() == 0;
        EXPECT_EQ(MemoryFaults::LiveBlocks(), 0);
        EXPECT_EQ(MemoryFaults::LockedBlocks(), 0);
        if (::testing::Test::HasFailure()) return;
      }
      EXPECT_TRUE(completed);
    }
  }
}

}  // namespace
