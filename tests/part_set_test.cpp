// Multi-part attachment sets: the digit run of the text's name, the names of
// the parts, and the data followed from one part file into the next, in
// memory and on disk.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "attach/uue_stream.h"
#include "host/file_io.h"
#include "platform/memory_fault.h"
#include "tests/support/attachments.h"
#include "tests/support/encode.h"
#include "tests/support/faulty_io.h"
#include "tests/support/harness.h"
#include "tests/support/tools.h"

namespace {

using txtest::MemorySet;

// Replaces just the first occurrence of from, and returns text unchanged when from is absent, so a
// misspelled from would quietly leave a case equal to its original.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Builds by hand the kind of pattern FormatPartName takes: the characters of the digit run are
// overwritten with kPartMark, one mark per digit. The range must lie inside name, as s[i] is not
// checked. Marked("set.001", 4, 3) keeps "set." and marks the three digits.
std::string Marked(const std::string& name, size_t from, size_t count) {
  std::string s = name;
  for (size_t i = from; i < from + count; ++i) s[i] = static_cast<char>(txf::kPartMark);
  return s;
}

// The number of marks is the minimum width: three marks turn 2 into "002" and let 1000 widen the
// name to "set.1000". A pattern without marks yields an empty name, whatever the number.
TEST(PartNames, FormatPadsToTheRunAndWritesWiderNumbersWhole) {
  struct Case {
    std::string Pattern;
    uint16_t Number;
    const char* Name;
  };
  const Case cases[] = {
      {Marked("set.001", 4, 3), 2, "set.002"},   {Marked("set.001", 4, 3), 1000, "set.1000"},
      {Marked("x9.txt", 1, 1), 10, "x10.txt"},   {Marked("x099.txt", 1, 3), 100, "x100.txt"},
      {Marked("x007.txt", 1, 3), 8, "x008.txt"}, {Marked("a1b", 1, 1), 0, "a0b"},
      {Marked("set.001", 4, 3), 0, "set.000"},   {"no marks", 5, ""},
      {Marked(std::string(250, 'n') + "12345", 250, 5), 65535, "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn65535"},
      {Marked(std::string(254, 'n') + "9", 254, 1), 10, ""},  // would not fit a part name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The last case needs 254 letters, the two digits of 10 and a terminator, 257 bytes in all.
    // That is one more than this buffer holds, so an empty name is expected rather than a
    // shortened one.
    char out[256];
    txf::FormatPartName(out, c.Pattern.c_str(), c.Number);
    EXPECT_STREQ(out, c.Name);
  }
}

// A stream over a text of the set, for the routines that probe siblings.
struct SetProbe {
  // The reader is taken from the Proc of doc, so doc has to be constructed first and has to live
  // as long as stream. Everything else in stream stays zeroed, as no attachment is opened here.
  SetProbe(MemorySet& set, const std::string& name) : doc(set.Root(name)->Io(), kTypeAnsi8, name.c_str()) {
    stream.BaseReader = txf::StreamReaderOf(*static_cast<txf::Proc*>(doc.Proc()));
  }
  txtest::Doc doc;
  txf::UueStream stream{};
};

// MakePartPattern tries the digit runs from the right and settles on the first whose number plus
// one names an existing text. For "part2of5.txt" the 5 is tried first; without "part2of6.txt" the
// choice falls back to the 2, and with it the 5 wins even though "part3of5.txt" exists too. The
// directory is searched as well: "dir2/set.001" has no "set.002" beside it, so the run in "dir2"
// is used.
TEST(PartNames, PatternMarksTheRightmostRunWhoseNextNumberExists) {
  struct Case {
    const char* Name;
    std::vector<std::string> Siblings;
    // The value of the chosen run, which MakePartPattern returns; 0 means no run qualified.
    uint16_t Number;
    const char* Next;  // FormatPartName(pattern, Number + 1), "" for no pattern
  };
  const Case cases[] = {
      {"set.001", {"set.002"}, 1, "set.002"},
      {"part2of5.txt", {"part3of5.txt"}, 2, "part3of5.txt"},
      {"part2of5.txt", {"part2of6.txt", "part3of5.txt"}, 5, "part2of6.txt"},
      {"x9.txt", {"x10.txt"}, 9, "x10.txt"},
      {"x099.txt", {"x100.txt"}, 99, "x100.txt"},
      {"x007.txt", {"x008.txt"}, 7, "x008.txt"},
      {"123abc", {"124abc"}, 0, ""},       // a run at the very start is never used
      {"set.001", {}, 0, ""},              // no next part
      {"dir2/set.001", {"dir3/set.001"}, 2, "dir3/set.001"},
      {"plain.txt", {}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MemorySet set;
    set.Add(c.Name, "text");
    for (const std::string& s : c.Siblings) set.Add(s, "more");
    SetProbe probe(set, c.Name);
    char pattern[256];
    EXPECT_EQ(txf::MakePartPattern(pattern, c.Name, &probe.stream), c.Number);
    char next[256];
    // With no pattern this formats number 1, and the empty result shows that pattern was left
    // without marks. The cast is there because adding 1 to a uint16_t gives an int.
    txf::FormatPartName(next, pattern, static_cast<uint16_t>(c.Number + 1));
    EXPECT_STREQ(next, c.Next);
    EXPECT_EQ(set.OpenCount(), 0);  // every probe closed what it opened
  }
}

// A set of thousands of parts costs a few reallocations of the list, not
// one per part, and every name stays where it was put.
TEST(PartNames, TheListGrowsByDoublingAndKeepsEveryName) {
  txf::UueStream stream{};
  constexpr unsigned kNames = 3000;
  {
    // Opened in a block of its own so that just the calls to AddPartName are counted, and the
    // count is read before the scope ends.
    txf::ScopedMemoryFaults counting;
    for (unsigned i = 0; i < kNames; ++i) {
      ASSERT_TRUE(txf::AddPartName(("part." + std::to_string(i)).c_str(), &stream));
    }
    // Doubling fits this bound easily: even a list that began with room for 2 names would reach
    // 4096 at its twelfth allocation, while growth by one name at a time would need thousands.
    EXPECT_LE(txf::MemoryFaults::Allocations(), 12u);
  }
  ASSERT_EQ(stream.PartCount, kNames);
  // PartName holds the name added last, apart from the copy in the list.
  EXPECT_STREQ(stream.PartName, "part.2999");
  const auto* names = static_cast<const char*>(txf::MemLock(stream.PartNames));
  // The names lie back to back in slots of kPartNameSize bytes, so name i is found by
  // multiplication. Checking the whole list shows that growing it moved the earlier names intact.
  for (unsigned i = 0; i < kNames; ++i) EXPECT_STREQ(names + i * txf::kPartNameSize, ("part." + std::to_string(i)).c_str());
  txf::MemUnlock(stream.PartNames);
  // No UueClose runs on this hand-made stream, so the test unlocks and frees the list itself.
  txf::MemFree(stream.PartNames);
}

// The encoded lines of data split over parts: the first holds the "begin "
// line, the last the "end" line (when withEnd).
std::vector<std::string> SplitBlock(const std::string& data, size_t parts, bool withEnd = true,
                                    const char* eol = "\n") {
  std::vector<std::string> lines;
  const std::string encoded = txtest::EncodedLines(data, txtest::kUuAlphabet, eol);
  for (size_t at = 0; at < encoded.size();) {
    // Relies on each encoded line, the last included, ending with eol. Otherwise find would return
    // npos, the sum would wrap round to a small number, and the loop would start over without end.
    const size_t end = encoded.find(eol, at) + std::strlen(eol);
    lines.push_back(encoded.substr(at, end - at));
    at = end;
  }
  std::vector<std::string> out(parts);
  out[0] = std::string("Part 1 of the file") + eol + "begin 644 big.bin" + eol;
  for (size_t i = 0; i < lines.size(); ++i) out[i * parts / lines.size()] += lines[i];
  // Later parts get mail headers and a blank line in front of their data, so a reader has to skip
  // text before it finds encoded lines again. Part 0 is left out, as it already has its own
  // opening and the "begin " line.
  for (size_t p = 1; p < parts; ++p) {
    out[p] = std::string("From: poster@example.org") + eol + "Subject: big.bin (" + std::to_string(p + 1) + "/" +
             std::to_string(parts) + ")" + eol + eol + out[p];
  }
  // Without withEnd just the "end" line is dropped; the lines made by EncodedLines all stay.
  if (withEnd) out[parts - 1] += std::string("end") + eol;
  return out;
}

// Adds the parts as stem.001, stem.002, ...
void AddParts(MemorySet& set, const std::string& stem, const std::vector<std::string>& parts) {
  // Files count from 1 and the vector from 0, so what the tests call part 0 is the file ending in
  // ".001".
  for (size_t i = 0; i < parts.size(); ++i) {
    char number[16];
    std::snprintf(number, sizeof number, ".%03u", static_cast<unsigned>(i + 1));
    set.Add(stem + number, parts[i]);
  }
}

// Reads the whole text in the constructor, so the attachments have been announced by the time
// objects is filled. The name given to doc is what the names of further parts are derived from.
// Streams are opened through doc.Proc(), so a test closes them while its SetDoc is still alive.
struct SetDoc {
  SetDoc(MemorySet& set, const std::string& name) : doc(set.Root(name)->Io(), kTypeAnsi8, name.c_str()) {
    doc.ReadToEnd();
    objects = txtest::AnnouncedObjects(doc.Host());
  }
  txtest::Doc doc;
  std::vector<txtest::Announced> objects;
};

TEST(PartSet, DataRunsOnThroughEveryPart) {
  const std::string data = txtest::RandomData(60000, 1);
  const auto parts = SplitBlock(data, 3);
  MemorySet set;
  AddParts(set, "big", parts);
  SetDoc d(set, "big.001");
  ASSERT_EQ(d.objects.size(), 1u);
  void* s = txtest::OpenStream(d.doc.Proc(), d.objects[0]);
  ASSERT_NE(s, nullptr);
  // Compared inside EXPECT_TRUE so that a mismatch does not print 60000 random bytes.
  EXPECT_TRUE(txtest::ReadRest(s) == data);
  // Origin 2 with offset 0 lands on the last byte, not behind it: UueTell reports 59999 for 60000
  // bytes.
  EXPECT_EQ(UueSeek(s, 2, 0), 0u);
  uint32_t at = 0;
  UueTell(s, &at);
  EXPECT_EQ(at, data.size() - 1);
  // Only names of the set were asked for.
  for (const std::string& name : set.OpenRequests()) EXPECT_TRUE(name.rfind("big.00", 0) == 0) << name;

  // Back into part 0 and through to the end again; then pages of every part in any order.
  std::mt19937 rng(5);
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(UueSeek(s, 0, static_cast<int32_t>(rng() % 4000)), 0u);
    // The expected rest is cut at the position the stream reports, so UueTell is tested along with
    // the seek.
    UueTell(s, &at);
    EXPECT_TRUE(txtest::ReadRest(s, 777) == data.substr(at)) << "from " << at;
  }
  for (int op = 0; op < 200; ++op) {
    const uint32_t pos = rng() % data.size();
    ASSERT_EQ(UueSeek(s, 0, static_cast<int32_t>(pos)), 0u);
    char buf[5000];
    uint32_t got = 0;
    const uint32_t want = 1 + rng() % sizeof buf;
    UueRead(s, buf, want, &got);
    // A read is shortened only by the end of the data, not by a boundary between parts. At
    // position 59990 a request for 100 bytes must deliver 10; one that starts in one part and ends
    // in the next must be filled completely.
    ASSERT_EQ(got, std::min<uint32_t>(want, static_cast<uint32_t>(data.size()) - pos));
    ASSERT_EQ(std::string(buf, got), data.substr(pos, got)) << "at " << pos;
  }
  UueClose(s);
  EXPECT_EQ(set.OpenCount(), 0);
}

TEST(PartSet, ReadingForwardRebuildsAPageOfAnEarlierPartWithTheSameBytes) {
  // The first reading is interrupted by seeks back into part 1 while the
  // data is entered for the first time.
  const std::string data = txtest::RandomData(50000, 2);
  const auto parts = SplitBlock(data, 3);
  MemorySet set;
  AddParts(set, "p", parts);
  SetDoc d(set, "p.001");
  void* s = txtest::OpenStream(d.doc.Proc(), d.objects[0]);
  ASSERT_NE(s, nullptr);
  std::string got;
  char buf[4096];
  for (;;) {
    uint32_t n = 0;
    // The size before this read is kept, so the look back goes to half of it: with 8192 bytes read
    // so far, the page at 4096 is visited. Once the reading is in later parts, that position can
    // lie in an earlier one.
    const uint32_t at = static_cast<uint32_t>(got.size());
    UueRead(s, buf, sizeof buf, &n);
    if (n == 0) break;
    got.append(buf, n);
    // Look back at an earlier page, then go on where we were.
    ASSERT_EQ(UueSeek(s, 0, static_cast<int32_t>(at / 2)), 0u);
    UueRead(s, buf, 100, &n);
    ASSERT_EQ(std::string(buf, n), data.substr(at / 2, n));
    // Leaves before the seek below, which would otherwise aim at data.size(), one past the last
    // byte.
    if (got.size() >= data.size()) break;
    ASSERT_EQ(UueSeek(s, 0, static_cast<int32_t>(got.size())), 0u);
  }
  EXPECT_TRUE(got == data);
  UueClose(s);
  EXPECT_EQ(set.OpenCount(), 0);
}

TEST(PartSet, WhereTheDataEnds) {
  const std::string data = txtest::RandomData(30000, 3);
  struct Case {
    const char* Name;
    bool ThirdPresent;
    std::string ThirdText;
    bool WithEnd;
    size_t Expected;  // bytes delivered
  };
  const auto parts = SplitBlock(data, 3, true);
  const auto noEnd = SplitBlock(data, 3, false);
  // Where the second part stops depends on how SplitBlock spread the lines, so the count is
  // measured by decoding a set that has no third file.
  const size_t firstTwo = [&] {
    // The bytes of the first two parts: decode a set of just those.
    MemorySet set;
    set.Add("q.001", parts[0]);
    set.Add("q.002", parts[1]);
    SetDoc d(set, "q.001");
    void* s = txtest::OpenStream(d.doc.Proc(), d.objects[0]);
    const size_t n = txtest::ReadRest(s).size();
    UueClose(s);
    return n;
  }();
  ASSERT_GT(firstTwo, 10000u);
  // Were the first two parts to yield everything, the cases without a usable third part could not
  // be told from a complete set.
  ASSERT_LT(firstTwo, data.size());
  const Case cases[] = {
      {"end line in the last part", true, parts[2], true, data.size()},
      {"no end line: the data ends with the last part", true, noEnd[2], false, data.size()},
      {"next part missing", false, "", true, firstTwo},
      {"next part holds no encoded lines", true, "Just some prose.\nNothing else.\n", true, firstTwo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MemorySet set;
    set.Add("q.001", parts[0]);
    set.Add("q.002", parts[1]);
    if (c.ThirdPresent) set.Add("q.003", c.ThirdText);
    SetDoc d(set, "q.001");
    void* s = txtest::OpenStream(d.doc.Proc(), d.objects[0]);
    ASSERT_NE(s, nullptr);
    const std::string got = txtest::ReadRest(s);
    EXPECT_EQ(got.size(), c.Expected);
    // The length firstTwo came from the same decoder, so the bytes are checked against the source
    // data as well.
    EXPECT_TRUE(got == data.substr(0, got.size()));
    UueClose(s);
    EXPECT_EQ(set.OpenCount(), 0);
  }
}

TEST(PartSet, APartThatCannotBeOpenedAgainEndsTheData) {
  const std::string data = txtest::RandomData(30000, 4);
  const auto parts = SplitBlock(data, 3);
  MemorySet set;
  AddParts(set, "r", parts);
  SetDoc d(set, "r.001");
  void* s = txtest::OpenStream(d.doc.Proc(), d.objects[0]);
  ASSERT_TRUE(txtest::ReadRest(s) == data);
  // Set only after a full reading, when all parts have been found and read once. What fails is
  // therefore the reopening of a known part, not the search for it.
  set.FailOpen("r.002");
  // The seek still reports success; the failure shows in the read that follows, which delivers
  // nothing.
  ASSERT_EQ(UueSeek(s, 0, 15000), 0u);  // a page of the second part
  const std::string rest = txtest::ReadRest(s);
  EXPECT_TRUE(rest.empty()) << rest.size();
  // The failed open does not spoil the stream: a seek back to data in the first file makes it
  // deliver again.
  ASSERT_EQ(UueSeek(s, 0, 10), 0u);  // part 0 still reads
  char buf[10];
  uint32_t got = 0;
  UueRead(s, buf, 10, &got);
  EXPECT_EQ(std::string(buf, got), data.substr(10, 10));
  UueClose(s);
  EXPECT_EQ(set.OpenCount(), 0);
}

TEST(PartSet, ClosingInALaterPartLeavesTheTextReadable) {
  const std::string data = txtest::RandomData(30000, 5);
  const auto parts = SplitBlock(data, 3);
  MemorySet set;
  AddParts(set, "t", parts);
  txtest::Doc doc(set.Root("t.001")->Io(), kTypeAnsi8, "t.001");
  doc.Host().StopAtEveryBreak();
  doc.ReadCall();
  doc.ReadCall();
  // Has to come before the stream is opened, since the seek after UueClose returns the text to the
  // position noted here.
  VwStreamTell(0, doc.Proc());
  void* s = txtest::OpenStream(doc.Proc(), txtest::AnnouncedObjects(doc.Host())[0]);
  // Lies in the last third of the 30000 bytes, so the stream is closed while it stands in the
  // third file.
  ASSERT_EQ(UueSeek(s, 0, 29000), 0u);
  char buf[10];
  uint32_t got = 0;
  UueRead(s, buf, 10, &got);
  // One part file is open at a time, even after passing through the second to reach the third. The
  // root text is not in this count, which drops to 0 below while doc is still in use.
  EXPECT_EQ(set.OpenCount(), 1);
  UueClose(s);
  EXPECT_EQ(set.OpenCount(), 0);
  EXPECT_EQ(VwStreamSeek(0, doc.Proc()), 0u);
  doc.Host().Clear();
  doc.ReadToEnd();
  EXPECT_NE(doc.Compact().find("B2"), std::string::npos);
}

// A MIME part ends with the file it is in, even when a file with the next
// number exists and its lines read as base64: a bounce cut inside its
// attachment is not continued with the next mail. A uuencoded block cut the
// same way goes on in the next file, as a posting in parts does.
TEST(PartSet, AMimePartEndsWithItsFile) {
  // 57 bytes fill one base64 line of 76 characters, so 2280 bytes make 40 full lines without
  // padding. Nothing in the encoded text itself marks an end; the data just stops with the file.
  const std::string data = txtest::RandomData(57 * 40, 11);
  const std::string b64 = txtest::Base64(data);
  std::string cut;
  for (size_t at = 0; at < b64.size(); at += 76) cut += b64.substr(at, 76) + "\n";
  const std::string bounce =
      "From: MAILER-DAEMON@example.org\nSubject: Undelivered\nMIME-Version: 1.0\n"
      "Content-Type: multipart/report; boundary=\"r\"\n\n--r\nContent-Type: text/plain\n\nQuota exceeded.\n--r\n"
      "Content-Type: application/pdf; name=\"a.pdf\"\nContent-Transfer-Encoding: base64\n\n" + cut;
  const std::string next = "From: b@example.org\nSubject: Another mail\n\nQUJDREVGR0hJSktMTU5PUFFSU1RVVldY\nWVo=\n";
  const std::string uu = "begin 644 u.bin\n" + txtest::EncodedLines(data, txtest::kUuAlphabet);
  const std::string uuCut = uu.substr(0, uu.size() - 2);  // no closing line of count 0, no "end"
  const std::string uuRest = "Subject: u.bin (2/2)\n\n" + txtest::EncodedLines(txtest::RandomData(45, 12), txtest::kUuAlphabet) + "end\n";
  const struct {
    const char* Name;
    std::string First, Second;
    size_t Expected;
  } cases[] = {
      {"a base64 part", bounce, next, data.size()},
      {"a base64 part without a MIME-Version field", Replaced(bounce, "MIME-Version: 1.0\n", ""), next, data.size()},
      {"a uuencoded block", uuCut, uuRest, data.size() + 45},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    MemorySet set;
    // The names differ in one digit run, 4 and 5, so by name alone the second file qualifies as
    // the next part in all the cases. What decides is the kind of encoding.
    set.Add("quota-4.msg", c.First);
    set.Add("quota-5.msg", c.Second);
    SetDoc d(set, "quota-4.msg");
    ASSERT_EQ(d.objects.size(), 1u);
    void* s = txtest::OpenStream(d.doc.Proc(), d.objects[0]);
    ASSERT_NE(s, nullptr);
    const std::string got = txtest::ReadRest(s);
    EXPECT_EQ(got.size(), c.Expected);
    // Covers the 2280 bytes of the first file; the 45 bytes that the uuencoded case takes from the
    // second are checked by the size alone.
    EXPECT_TRUE(got.compare(0, data.size(), data) == 0);
    UueClose(s);
    EXPECT_EQ(set.OpenCount(), 0);
  }
}

TEST(PartSet, WithoutANameTheBlockEndsWithItsFile) {
  const std::string data = txtest::RandomData(20000, 6);
  const auto parts = SplitBlock(data, 2);
  MemorySet set;
  AddParts(set, "u", parts);
  // The text is opened without a name although "u.002" is in the set. With nothing to derive a
  // next name from, no file may even be asked for, and the data stops at the end of the first.
  txtest::Doc doc(set.Root("u.001")->Io(), kTypeAnsi8, nullptr);
  doc.ReadToEnd();
  void* s = txtest::OpenStream(doc.Proc(), txtest::AnnouncedObjects(doc.Host())[0]);
  const std::string got = txtest::ReadRest(s);
  EXPECT_LT(got.size(), data.size());
  EXPECT_TRUE(got == data.substr(0, got.size()));
  EXPECT_TRUE(set.OpenRequests().empty());
  UueClose(s);
}

TEST(PartSet, RealUuencodeOutputSplitIntoFilesOnDisk) {
  // A missing tool fails the test instead of skipping it.
  ASSERT_TRUE(txtest::HaveTool("uuencode")) << "sharutils is not installed";
  txtest::ScratchDir dir;
  const std::string data = txtest::RandomData(100000, 7);
  txtest::WriteFile(dir / "in.bin", data);
  // The argument is the name written to the "begin " line; the data comes from standard input.
  ASSERT_TRUE(txtest::Run("cd '" + dir.Path() + "' && uuencode archive.zip < in.bin > all.uu"));
  const std::string all = txtest::ReadFile(dir / "all.uu");
  // Split at line ends into three pieces.
  std::vector<std::string> pieces;
  size_t at = 0;
  for (int p = 1; p <= 2; ++p) {
    // Searches from one third and then two thirds of the text for the next newline and cuts behind
    // it, so no encoded line is divided between two files.
    const size_t cut = all.find('\n', all.size() * p / 3) + 1;
    pieces.push_back(all.substr(at, cut - at));
    at = cut;
  }
  pieces.push_back(all.substr(at));
  // The second naming makes the search pass over a run: "part1of4.txt" does not exist, so the 1 is
  // counted up instead of the 3.
  const std::vector<std::vector<std::string>> namings = {
      {"archive.001", "archive.002", "archive.003"},
      {"part1of3.txt", "part2of3.txt", "part3of3.txt"},
  };
  for (const auto& names : namings) {
    SCOPED_TRACE(names[0]);
    for (int p = 0; p < 3; ++p) {
      txtest::WriteFile(dir / names[p], (p > 0 ? "Subject: archive.zip part " + std::to_string(p + 1) + "\n\n" : "") + pieces[p]);
    }
    // A fresh FileIo for each naming keeps the requests checked below to this set; it is declared
    // before doc, so it outlives it.
    txhost::FileIo io;
    const std::string first = dir / names[0];
    ASSERT_TRUE(io.OpenFile(first));
    txtest::Doc doc(io.Io(), kTypeAnsi8, first.c_str());
    doc.ReadToEnd();
    const auto objects = txtest::AnnouncedObjects(doc.Host());
    ASSERT_EQ(objects.size(), 1u);
    void* s = txtest::OpenStream(doc.Proc(), objects[0]);
    EXPECT_TRUE(txtest::ReadRest(s, 65536) == data);
    UueClose(s);
    // Only names of the set were asked for, the next part among them.
    bool second = false;
    for (const std::string& asked : io.OpenRequests()) {
      EXPECT_EQ(asked.substr(0, dir.Path().size()), dir.Path());
      // The whole path has to match, so the directory of the first file must be carried over into
      // the name of the next part.
      second = second || asked == dir / names[1];
    }
    EXPECT_TRUE(second);
  }
}

}  // namespace
