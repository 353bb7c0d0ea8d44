// The UTF-16 reader through the read call: byte orders, line ends paired
// across chunks and calls, separators, chunk limits, the end of the data, an
// instance without a reader, and a snapshot resumed in another instance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/proc.h"
#include "platform/memory_fault.h"
#include "tests/support/harness.h"

namespace {

using txtest::Api;

// Feeds UTF-16 bytes to the filter through its entry points and compares the host's recording, in
// compact form, with the expected text. Le and Be build the input, Cases pairs it with break
// answers and a number of read calls, and ReadCase plays one case on a new instance. The same
// table runs with unlimited and with tiny reads, so results may not depend on how the bytes
// arrive. Break answers steer the flow: 0 lets a read call go on, 1 ends it. The remaining tests
// drive Doc objects for the missing reader and the snapshots.
std::string Le(const std::u16string& units) {
  std::string out;
  for (char16_t u : units) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

std::string Be(const std::u16string& units) {
  std::string out;
  for (char16_t u : units) {
    out += static_cast<char>(u >> 8);
    out += static_cast<char>(u & 0xFF);
  }
  return out;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct Case {
  const char* Name;
  std::string Bytes;
  // The type given to StreamOpen; a leading byte order mark makes the text Unicode even when this
  // says ASCII or ANSI.
  uint32_t Type;
  std::vector<uint32_t> Answers;  // then 1 for ever
  int Calls;
  std::string Expected;
};

// B1 is a line end, B2 the end of the data and B11 a forced break. With {0} and one call, the
// first break is passed over and the second, answered 1, ends the call.
std::vector<Case> Cases() {
  // A chunk holds 2049 characters, or 11 tabs, before a break is forced: 3000 x's give 2049, B11,
  // then 951. A tab counts towards the 2049, so 2048 x's and a tab fill the chunk.
  const std::string x2049(2049, 'x');
  return {
      {"little-endian, CR LF", Le(u"AB\r\nZ"), kTypeUnicode, {0}, 1, R"(M1,0 "AB" B1 "Z" B2)"},
      {"big-endian after FE FF", "\xFE\xFF" + Be(u"AB\r\nZ"), kTypeAscii7, {0}, 1, R"(M1,0 "AB" B1 "Z" B2)"},
      {"little-endian after FF FE", "\xFF\xFE" + Le(u"AB\r\nZ"), kTypeAnsi8, {0}, 1, R"(M1,0 "AB" B1 "Z" B2)"},
      {"unicode type with FE FF", "\xFE\xFF" + Be(u"A\u3042"), kTypeUnicode, {}, 1, R"(M1,0 "A" C3042 B2)"},
      {"CR ends a call, its LF starts the next", Le(u"A\r\nB"), kTypeUnicode, {}, 2,
       R"(M1,0 "A" B1 M1,0 "B" B2)"},
      {"LF ends a call, its CR starts the next", Le(u"A\n\rB"), kTypeUnicode, {}, 2,
       R"(M1,0 "A" B1 M1,0 "B" B2)"},
      {"LF CR is one line end", Le(u"A\n\rB"), kTypeUnicode, {0}, 1, R"(M1,0 "A" B1 "B" B2)"},
      {"CR CR is an empty line", Le(u"A\r\rB"), kTypeUnicode, {0, 0}, 1, R"(M1,0 "A" B1 B1 "B" B2)"},
      {"LF LF is an empty line", Le(u"A\n\nB"), kTypeUnicode, {0, 0}, 1, R"(M1,0 "A" B1 B1 "B" B2)"},
      {"a completed pair does not pair again", Le(u"A\r\n\nB\n\r\rC"), kTypeUnicode, {0, 0, 0, 0}, 1,
       R"(M1,0 "A" B1 B1 "B" B1 B1 "C" B2)"},
      {"a mark between CR and LF parts them", Le(u"A\r\uFEFF\nB"), kTypeUnicode, {0, 0}, 1,
       R"(M1,0 "A" B1 B1 "B" B2)"},
      {"separators and a mark inside the text", Le(u"A\u2028B\u2029C\uFEFFD"), kTypeUnicode, {0}, 1,
       R"(M1,0 "A" S5 "B" B1 "CD" B2)"},
      {"NUL, controls and surrogates are characters", Le(std::u16string(u"\0\x01\x7F\xD83D\xDE00", 5)),
       kTypeUnicode, {}, 1, "M1,0 C0 C1 C7F CD83D CDE00 B2"},
      {"odd last byte dropped", Le(u"A") + "B", kTypeUnicode, {}, 1, R"(M1,0 "A" B2)"},
      {"empty text repeats the end until answered 1", "", kTypeUnicode, {0, 0}, 1, "M1,0 B2 B2 B2"},
      {"the end repeats in the next call", Le(u"A"), kTypeUnicode, {}, 2, R"(M1,0 "A" B2 M1,0 B2)"},
      {"eleventh tab forces a break", Le(u"\t\t\t\t\t\t\t\t\t\t\tx"), kTypeUnicode, {0}, 1,
       "M1,0" + Repeat(" S1", 11) + R"( B11 "x" B2)"},
      {"ten tabs and a line end", Le(u"\t\t\t\t\t\t\t\t\t\t\n"), kTypeUnicode, {0}, 1,
       "M1,0" + Repeat(" S1", 10) + " B1 B2"},
      {"3000 characters without a line end", Le(std::u16string(3000, u'x')), kTypeUnicode, {0}, 1,
       "M1,0 \"" + x2049 + "\" B11 \"" + std::string(951, 'x') + "\" B2"},
      {"a line end after a forced break is type 1", Le(std::u16string(2049, u'x') + u"\r\nz"), kTypeUnicode,
       {0, 0}, 1, "M1,0 \"" + x2049 + "\" B11 B1 \"z\" B2"},
      {"a tab counts as a character", Le(std::u16string(2048, u'x') + u"\ty"), kTypeUnicode, {0}, 1,
       "M1,0 \"" + std::string(2048, 'x') + "\" S1 B11 \"y\" B2"},
      {"marks and line ends are not counted", Le(std::u16string(2048, u'x') + u"\uFEFF\r\n"), kTypeUnicode,
       {0}, 1, "M1,0 \"" + std::string(2048, 'x') + "\" B1 B2"},
  };
}

// Opens the bytes on an object that delivers at most maxPerRead bytes a Read
// (0: all it can), reads the calls and answers the recording.
std::string ReadCase(const Case& c, uint32_t maxPerRead) {
  txtest::FaultyIo io(c.Bytes);
  // Set before StreamOpen, so the reads made while opening are limited too.
  io.SetMaxPerRead(maxPerRead);
  txtest::RecordingHost host;
  void* proc = Api().AllocProc();
  host.Attach(Api(), proc);
  StreamInfo info{};
  Api().StreamOpen(io.Io(), c.Type, "u.txt", &info, proc);
  // Checked for each case, since the table also opens marked text under non-Unicode types.
  EXPECT_NE(static_cast<txf::Proc*>(proc)->Flags3 & txf::kFlags3Unicode, 0);
  host.SetBreakAnswers(c.Answers, 1);
  for (int i = 0; i < c.Calls; ++i) EXPECT_EQ(Api().StreamRead(0, proc), 0u);
  Api().StreamClose(0, proc);
  Api().FreeProc(proc);
  // The recording belongs to the host, so it can be printed after the instance is freed.
  return host.Compact();
}

TEST(UnicodeReader, Table) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ReadCase(c, 0), c.Expected);
  }
}

TEST(UnicodeReader, UnitsSplitAcrossRefills) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.Name);
    // One byte per read splits each unit in two; three bytes end in the middle of the second unit.
    EXPECT_EQ(ReadCase(c, 1), c.Expected);
    EXPECT_EQ(ReadCase(c, 3), c.Expected);
  }
}

TEST(UnicodeReader, WithoutAReaderTheTextReadsAsEmpty) {
  txf::ScopedMemoryFaults faults;
  txf::MemoryFaults::FailAllocation(2);  // the instance, then the reader
  txtest::Doc doc(Le(u"AB\r\n"), kTypeUnicode);
  // Without this check the test could pass the allocation failure by and fail later for an unclear
  // reason.
  ASSERT_EQ(static_cast<txf::Proc*>(doc.Proc())->StreamReader, 0u);
  ASSERT_EQ(static_cast<txf::Proc*>(doc.Proc())->Flags3, txf::kFlags3Unicode | txf::kFlags3LittleEndian);
  // The first call reports the end three times, answered 0, 0 and 1; the second reports it once.
  // AB is not shown.
  doc.Host().SetBreakAnswers({0, 0}, 1);
  EXPECT_TRUE(doc.ReadCall());
  EXPECT_TRUE(doc.ReadCall());
  EXPECT_EQ(doc.Compact(), "M1,0 B2 B2 B2 M1,0 B2");
}

// A snapshot after any read call, restored into another instance on the same
// text, reads on exactly as the uninterrupted run. Every CR LF of the text is
// split between two calls, so the pairing must travel in the snapshot.
TEST(UnicodeReader, SnapshotBetweenCallsResumesInAnotherInstance) {
  // The 2100 y's and the 12 tabs each exceed a chunk, so some snapshots fall after a forced break,
  // in the middle of a line.
  const std::string text = Le(u"first line\r\nsecond\r\n\r\nthird\tx\t\n\r" + std::u16string(2100, u'y') +
                              u"\r\n\t\t\t\t\t\t\t\t\t\t\t\t\u2029last\r");
  txtest::Doc whole(text, kTypeUnicode);
  whole.Host().StopAtEveryBreak();
  std::vector<size_t> ends;  // recording size after each call
  for (bool done = false; !done;) {
    done = whole.ReadCall();
    ends.push_back(whole.Host().Calls().size());
  }
  ASSERT_GT(ends.size(), 8u);

  // The last call is left out, as nothing follows it to compare.
  for (size_t k = 0; k + 1 < ends.size(); ++k) {
    SCOPED_TRACE("snapshot after call " + std::to_string(k + 1));
    txtest::Doc first(text, kTypeUnicode);
    first.Host().StopAtEveryBreak();
    for (size_t i = 0; i <= k; ++i) first.ReadCall();
    unsigned char save[kSaveAreaSize];
    // The answer is not used; the call is made for what it does to the instance, which GetData
    // then copies.
    Api().StreamTell(0, first.Proc());
    Api().GetData(save, first.Proc());

    txtest::Doc second(text, kTypeUnicode);
    second.Host().StopAtEveryBreak();
    // Must come before the seek: StreamSeek is given no position, so it has to find it in the
    // restored data.
    Api().SetData(save, second.Proc());
    ASSERT_EQ(Api().StreamSeek(0, second.Proc()), 0u);
    ASSERT_GT(second.ReadToEnd(), 0);
    // The second host recorded only what came after the snapshot, so the full run is cut at the
    // same place. For k = 0 that is index 12: one mode call, the ten characters of "first line"
    // and its break come before it.
    EXPECT_EQ(second.Compact(), whole.Host().Compact(ends[k], ends.back()));
  }
}

}  // namespace
