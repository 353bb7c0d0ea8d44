// A host object that misbehaves under a whole document: a Read that fails at
// any offset reads as the end and a later read recovers; short reads, an
// object that moves its own position and a failing Tell change nothing; a
// failing Seek loses the place only until seeking works again; part files
// whose Open fails end the data before them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/attachments.h"
#include "tests/support/encode.h"
#include "tests/support/faulty_io.h"
#include "tests/support/harness.h"

namespace {

using txtest::FaultyIo;

struct Text {
  const char* Name;
  std::string Bytes;
  uint32_t Type;
  bool Directives;  // "begin " or "table" lines, whose look-ahead seeks back
};

std::string Lines(size_t bytes) {
  std::string s;
  for (int i = 0; s.size() < bytes; ++i) {
    s += "line " + std::to_string(i) + std::string(i * 7 % 60, 'x') + (i % 3 == 0 ? "\r\n" : "\n");
  }
  return s;
}

std::string Utf16(const std::string& ascii) {
  std::string s = "\xFF\xFE";
  for (char c : ascii) {
    s += c;
    s += '\0';
  }
  return s;
}

const std::vector<Text>& Texts() {
  static const std::vector<Text> texts = {
      {"plain", Lines(3000), kTypeAnsi8, false},
      {"mail", "From: a@example.org\nSubject: faults\nDate: today\n\n" + Lines(2500), kTypeTextMail, false},
      {"MIME", txtest::Base64Message("m.bin", txtest::RandomData(1700, 3)), kTypeTextMail, false},
      {"uuencoded", "before\n" + txtest::BeginBlock("u.bin", txtest::RandomData(1900, 4), txtest::kUuAlphabet) +
                        "after\n",
       kTypeAnsi8, true},
      {"utf-16", Utf16(Lines(1500)), kTypeAnsi8, false},
  };
  return texts;
}

// A reading with a stop at every break: the recording of each read call and
// a snapshot taken before the first call and after every call.
struct Reading {
  std::vector<std::string> Calls;
  std::vector<std::vector<unsigned char>> Snapshots;
  bool Ended = false;
  std::string Whole() const {
    std::string s;
    for (const std::string& c : Calls) s += (s.empty() || c.empty() ? "" : " ") + c;
    return s;
  }
};

std::vector<unsigned char> Snapshot(void* proc) {
  std::vector<unsigned char> save(kSaveAreaSize);
  VwStreamTell(0, proc);
  VwGetData(save.data(), proc);
  return save;
}

Reading ReadByCalls(txtest::Doc& doc, int maxCalls = 20000) {
  Reading r;
  doc.Host().StopAtEveryBreak();
  r.Snapshots.push_back(Snapshot(doc.Proc()));
  for (int i = 0; i < maxCalls && !r.Ended; ++i) {
    const size_t before = doc.Host().Calls().size();
    r.Ended = doc.ReadCall();
    r.Calls.push_back(doc.Host().Compact(before, doc.Host().Calls().size()));
    r.Snapshots.push_back(Snapshot(doc.Proc()));
  }
  return r;
}

// The rest of a reading after a snapshot is restored into the instance.
std::string ResumeAt(txtest::Doc& doc, const std::vector<unsigned char>& save) {
  VwSetData(save.data(), doc.Proc());
  EXPECT_EQ(VwStreamSeek(0, doc.Proc()), kResultOk);
  const size_t before = doc.Host().Calls().size();
  EXPECT_GT(doc.ReadToEnd(20000), 0);
  return doc.Host().Compact(before, doc.Host().Calls().size());
}

std::string Tail(const Reading& r, size_t from) {
  Reading tail;
  tail.Calls.assign(r.Calls.begin() + static_cast<std::ptrdiff_t>(from), r.Calls.end());
  return tail.Whole();
}

TEST(IoFaults, AReadFailingAtAnyOffsetReadsAsTheEndAndALaterReadRecovers) {
  for (const Text& t : Texts()) {
    SCOPED_TRACE(t.Name);
    txtest::Doc clean(t.Bytes, t.Type);
    const Reading reference = ReadByCalls(clean);
    ASSERT_TRUE(reference.Ended);
    for (uint32_t at = 0; at < t.Bytes.size(); ++at) {
      SCOPED_TRACE(at);
      // Armed after the open, which may have read the first window already
      // (to look for a byte-order mark): a failure there leaves no trace.
      txtest::Doc doc(t.Bytes, t.Type);
      doc.Io().FailReadsAt(at, 1);
      const Reading faulty = ReadByCalls(doc);
      ASSERT_TRUE(faulty.Ended);
      // The calls before the failure are those of the clean reading; from the
      // last snapshot before it the same object reads on like the clean one.
      size_t same = 0;
      while (same < faulty.Calls.size() && same < reference.Calls.size() &&
             faulty.Calls[same] == reference.Calls[same]) {
        ++same;
      }
      if (same == reference.Calls.size()) continue;
      ASSERT_EQ(ResumeAt(doc, faulty.Snapshots[same]), Tail(reference, same));
    }
  }
}

// Without any seek back over a window, a read that keeps failing ends the
// text exactly where the window it falls in begins.
TEST(IoFaults, AReadThatKeepsFailingEndsTheTextAtItsWindow) {
  for (const Text& t : Texts()) {
    if (t.Directives) continue;
    SCOPED_TRACE(t.Name);
    for (uint32_t at = 0; at < t.Bytes.size(); at += 97) {
      SCOPED_TRACE(at);
      FaultyIo io(t.Bytes);
      io.FailReadsAt(at);
      txtest::Doc doc(io.Io(), t.Type, "doc.txt");
      txtest::Doc cut(t.Bytes.substr(0, at / 2048 * 2048), t.Type);
      ASSERT_EQ(ReadByCalls(doc).Whole(), ReadByCalls(cut).Whole());
    }
  }
}

// Objects that deliver little at a time, move their own position or cannot
// tell it give the reading and the attachments of a well-behaved one.
TEST(IoFaults, ShortReadsMovingPositionsAndFailingTellsChangeNothing) {
  const struct {
    const char* Name;
    std::function<void(FaultyIo&)> Set;
  } behaviours[] = {
      {"one byte per read", [](FaultyIo& io) { io.SetMaxPerRead(1); }},
      {"7 bytes per read", [](FaultyIo& io) { io.SetMaxPerRead(7); }},
      {"1, 2, 3 ... bytes per read", [](FaultyIo& io) { io.SetShortReadPattern(true); }},
      {"moves 123 ahead after each read", [](FaultyIo& io) { io.MoveAfterRead(123); }},
      {"moves 5000 back after each read", [](FaultyIo& io) { io.MoveAfterRead(-5000); }},
      {"Tell fails", [](FaultyIo& io) { io.FailTell(true); }},
      {"Tell fails, short reads, moves", [](FaultyIo& io) {
         io.FailTell(true);
         io.SetShortReadPattern(true);
         io.MoveAfterRead(1);
       }},
  };
  for (const Text& t : Texts()) {
    SCOPED_TRACE(t.Name);
    txtest::Doc clean(t.Bytes, t.Type);
    const std::string reference = ReadByCalls(clean).Whole();
    const std::vector<txtest::Announced> objects = txtest::AnnouncedObjects(clean.Host());
    std::vector<std::string> data;
    for (const auto& o : objects) {
      void* s = txtest::OpenStream(clean.Proc(), o);
      data.push_back(txtest::ReadRest(s));
      UueClose(s);
    }
    for (const auto& b : behaviours) {
      SCOPED_TRACE(b.Name);
      FaultyIo io(t.Bytes);
      b.Set(io);
      txtest::Doc doc(io.Io(), t.Type, "doc.txt");
      EXPECT_EQ(ReadByCalls(doc).Whole(), reference);
      for (size_t i = 0; i < objects.size(); ++i) {
        void* s = txtest::OpenStream(doc.Proc(), objects[i]);
        EXPECT_TRUE(txtest::ReadRest(s, 777) == data[i]);
        ASSERT_EQ(UueSeek(s, 0, static_cast<int32_t>(data[i].size() / 3)), kResultOk);
        EXPECT_TRUE(txtest::ReadRest(s, 100) == data[i].substr(data[i].size() / 3));
        UueClose(s);
      }
    }
  }
}

// A failing Seek may lose the place, never more: the reading ends, and once
// the object seeks again a snapshot puts everything back.
TEST(IoFaults, AFailingSeekLosesThePlaceOnlyUntilSeekingWorksAgain) {
  for (const Text& t : Texts()) {
    SCOPED_TRACE(t.Name);
    txtest::Doc clean(t.Bytes, t.Type);
    const Reading reference = ReadByCalls(clean);
    FaultyIo io(t.Bytes);
    io.FailSeek(true);
    txtest::Doc doc(io.Io(), t.Type, "doc.txt");
    const Reading faulty = ReadByCalls(doc);
    EXPECT_TRUE(faulty.Ended);
    if (!t.Directives) {
      EXPECT_EQ(faulty.Whole(), reference.Whole()) << "a plain reading never seeks";
    }
    // A snapshot at the start needs a seek outside the window.
    VwSetData(faulty.Snapshots[0].data(), doc.Proc());
    EXPECT_EQ(VwStreamSeek(0, doc.Proc()), kResultSeekFailed);
    for (const auto& o : txtest::AnnouncedObjects(clean.Host())) {
      void* s = txtest::OpenStream(doc.Proc(), o);
      txtest::ReadRest(s);
      UueSeek(s, 2, 0);
      UueClose(s);
    }
    io.FailSeek(false);
    EXPECT_EQ(ResumeAt(doc, faulty.Snapshots[0]), reference.Whole());
  }
}

// An attachment read while the text's object fails once at an offset: no
// wrong byte; a stream opened afterwards delivers the whole data.
TEST(IoFaults, AnAttachmentReadThroughAFailingReadGivesNoWrongByte) {
  const Text& t = Texts()[3];
  txtest::Doc clean(t.Bytes, t.Type);
  const std::string data = txtest::FirstAttachment(clean);
  ASSERT_EQ(data.size(), 1900u);
  for (uint32_t at = 0; at < t.Bytes.size(); ++at) {
    SCOPED_TRACE(at);
    txtest::Doc doc(t.Bytes, t.Type);
    doc.ReadToEnd();
    const auto objects = txtest::AnnouncedObjects(doc.Host());
    ASSERT_EQ(objects.size(), 1u);
    doc.Io().FailReadsAt(at, 1);
    void* s = txtest::OpenStream(doc.Proc(), objects[0]);
    const std::string got = txtest::ReadRest(s, 500);
    EXPECT_TRUE(data.compare(0, got.size(), got) == 0);
    UueClose(s);
    s = txtest::OpenStream(doc.Proc(), objects[0]);
    EXPECT_TRUE(txtest::ReadRest(s) == data);
    UueClose(s);
  }
}

// Part files whose Open fails from the start: the data ends with the part
// before them, and nothing stays open.
TEST(IoFaults, PartFilesThatCannotBeOpenedEndTheDataBeforeThem) {
  const std::string data = txtest::RandomData(30000, 5);
  const std::string lines = txtest::EncodedLines(data, txtest::kUuAlphabet);
  const size_t a = lines.find('\n', lines.size() / 3) + 1;
  const size_t b = lines.find('\n', 2 * lines.size() / 3) + 1;
  const std::string parts[] = {"begin 644 d.bin\n" + lines.substr(0, a), lines.substr(a, b - a),
                               lines.substr(b) + "end\n"};
  // Full lines of 45 bytes, 62 characters each.
  const size_t firstPart = a / 62 * 45;
  const size_t firstTwo = b / 62 * 45;
  const struct {
    const char* Failing;
    size_t Delivered;
  } cases[] = {{"", data.size()}, {"d.003", firstTwo}, {"d.002", firstPart}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Failing);
    txtest::MemorySet set;
    set.Add("d.001", parts[0]);
    set.Add("d.002", parts[1]);
    set.Add("d.003", parts[2]);
    if (c.Failing[0] != '\0') set.FailOpen(c.Failing);
    {
      txtest::Doc doc(set.Root("d.001")->Io(), kTypeAnsi8, "d.001");
      doc.ReadToEnd();
      void* s = txtest::OpenStream(doc.Proc(), txtest::AnnouncedObjects(doc.Host()).at(0));
      const std::string got = txtest::ReadRest(s);
      EXPECT_EQ(got.size(), c.Delivered);
      EXPECT_TRUE(got == data.substr(0, got.size()));
      EXPECT_EQ(UueSeek(s, 0, static_cast<int32_t>(got.size())), kResultUueRefused);
      ASSERT_EQ(UueSeek(s, 2, 0), kResultOk);
      EXPECT_TRUE(txtest::ReadRest(s) == data.substr(got.size() - 1, 1));
      UueClose(s);
    }
    EXPECT_EQ(set.OpenCount(), 0);
  }
}

}  // namespace
