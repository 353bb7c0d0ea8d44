// The read loop end to end: what the host sees of plain text, mail headers,
// MIME messages and encoded blocks, chunk by chunk under its stop answers.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/proc.h"
#include "tests/support/encode.h"
#include "tests/support/harness.h"

namespace {

using txf::Proc;

// The harness hands out the filter's state as an untyped pointer. This gives a typed reference
// into that same state, so tests can check fields no host call reports.
Proc& P(void* proc) { return *static_cast<Proc*>(proc); }

// Upper-case digits with no prefix and no leading zeros, the form of the recording's "Y" entries:
// 0x13300 gives "13300". Eight digits and the closing zero are the longest result, so 16 bytes are
// enough.
std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", v);
  return buf;
}

// The calls of one object announcement.
// The name is given as the recording prints it (escaped).
std::string Announcement(const std::string& name, uint32_t pos, uint32_t kind, uint32_t index, uint32_t type,
                         const std::string& label) {
  // Position, kind and index are written in decimal, the type in hex. The name goes in twice and
  // is not escaped here, so a caller passes "\\xE9" for a byte E9. An empty label drops the quoted
  // text after the type altogether instead of leaving an empty pair of quotes.
  return "N\"" + name + "\" K193,256," + std::to_string(pos) + "," + std::to_string(kind) + " K194,0,0,0 T+8003000C/" +
         std::to_string(index) + "{\"" + name + "\"} M0,255 K8,2,1,0 Y" + Hex(type) +
         (label.empty() ? "" : " \"" + label + "\"") + " K8,2,0,0 M1,0 T-8003000C/" + std::to_string(index);
}

// Each read call's recording, the calls separated by " | ".
std::string ReadCalls(txtest::Doc& doc, int maxCalls = 50) {
  // The limit on calls turns a reader that does not reach its end into a failed comparison instead
  // of a test that hangs.
  std::string out;
  for (int i = 0; i < maxCalls; ++i) {
    // The host keeps one growing list of calls. Its length before the read marks where this call's
    // own recording starts.
    const size_t from = doc.Host().Calls().size();
    const bool end = doc.ReadCall();
    // Added before the end is tested, so the call that reports the end is part of the result too.
    out += (out.empty() ? "" : " | ") + doc.Host().Compact(from, doc.Host().Calls().size());
    if (end) break;
  }
  return out;
}

// One row of a table test. Text is a std::string, not a C string, so rows can be put together from
// the block helpers.
struct Case {
  const char* Name;
  std::string Text;
  uint32_t Type;
  std::vector<uint32_t> Answers;  // OutBreak answers, then 0
  std::string Expected;           // read calls until the end, " | " between calls
};

// Every case gets a fresh document and host, so no block, header or stop state carries over. The
// check does not abort on failure: later cases still run, and the failing one prints the host's
// full dump.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    txtest::Doc doc(c.Text, c.Type);
    // Set before the first read, because the answers are used up in order from the first break on.
    doc.Host().SetBreakAnswers(c.Answers, 0);
    EXPECT_EQ(ReadCalls(doc), c.Expected) << doc.Host().Dump();
  }
}

// Five characters, so six bytes with a line feed; the block positions expected below count on
// that.
const std::string kUu3 = "#86)C";  // "abc"

TEST(ReadLoop, PlainTextAndStopAnswers) {
  // A non-zero answer ends the read call, and the next call opens with M1,0 again. Of 0x10001 the
  // low half is 1 and stops; of 0x10000 it is 0 and does not. The long line shows the limit: 1023
  // characters come as 1022, a forced break B11, and the one left over, all in the same call.
  RunCases({
      {"two lines", "a\r\nb\r\n", kTypeAnsi8, {}, "M1,0 \"a\" B1 \"b\" B1 B2"},
      {"stop after the first", "a\r\nb\r\n", kTypeAnsi8, {1}, "M1,0 \"a\" B1 | M1,0 \"b\" B1 B2"},
      {"stop at every break", "a\r\nb\r\n", kTypeAnsi8, {1, 1, 1}, "M1,0 \"a\" B1 | M1,0 \"b\" B1 | M1,0 B2"},
      {"only the low half counts", "a\nb", kTypeAnsi8, {0x10001, 0x10000}, "M1,0 \"a\" B1 | M1,0 \"b\" B2"},
      {"no terminator", "a", kTypeAnsi8, {}, "M1,0 \"a\" B2"},
      {"empty", "", kTypeAnsi8, {}, "M1,0 B2"},
      {"long line", std::string(1023, 'x'), kTypeAnsi8, {},
       "M1,0 \"" + std::string(1022, 'x') + "\" B11 \"x\" B2"},
      {"7-bit types drop 8-bit bytes", "caf\xE9\t!", kTypeAscii7, {}, "M1,0 \"caf\" S1 \"!\" B2"},
      {"8-bit types keep them", "caf\xE9", kTypeAnsi8, {}, "M1,0 \"caf\" CE9 B2"},
  });
}

TEST(ReadLoop, EndOfStreamIsReportedAgainAndAgain) {
  txtest::Doc doc("a\r\nb\r\n", kTypeAnsi8);
  doc.ReadCall();
  // Drops what the first call recorded, so the comparison covers just the two calls made after the
  // text had already ended.
  doc.Host().Clear();
  doc.ReadCall();
  doc.ReadCall();
  EXPECT_EQ(doc.Compact(), "M1,0 B2 M1,0 B2");
}

TEST(ReadLoop, EncodedBlocks) {
  // Shared by the cases whose begin line opens the text: position 0, kind 2, first object.
  const std::string announce = Announcement("a.zip", 0, 2, 0, 0x13300, "a.zip");
  // Two encoded lines must follow the begin line before it counts as a block; with one, all the
  // lines are shown as text. Inside a block a line that is not encoded is shown, and hiding then
  // goes on without a second announcement. In the stop case the hidden lines use up no answer: the
  // two 1s go to the breaks after the announcement and after "z". The last name is written as two
  // literals because "\x01e" would be read as one escape.
  RunCases({
      {"uuencoded block", "begin 644 a.zip\r\n" + kUu3 + "\r\n" + kUu3 + "\r\nend\r\nafter\r\n", kTypeAnsi8, {},
       "M1,0 " + announce + " B1 \"after\" B1 B2"},
      {"block open at the end", "begin 644 a.zip\n" + kUu3 + "\n" + kUu3 + "\n", kTypeAnsi8, {},
       "M1,0 " + announce + " B1 B2"},
      {"prose inside a block", "begin 644 a.zip\n" + kUu3 + "\n" + kUu3 + "\nprose\n" + kUu3 + "\nend\n", kTypeAnsi8, {},
       "M1,0 " + announce + " B1 \"prose\" B1 B2"},
      {"empty line inside a block", "begin 644 a.zip\n" + kUu3 + "\n" + kUu3 + "\n\n" + kUu3 + "\nend\n", kTypeAnsi8, {},
       "M1,0 " + announce + " B1 B1 B2"},
      {"hidden lines give no chance to stop", "begin 644 a.zip\n" + kUu3 + "\n" + kUu3 + "\nend\nz\n", kTypeAnsi8,
       {1, 1}, "M1,0 " + announce + " B1 | M1,0 \"z\" B1 | M1,0 B2"},
      {"one encoded line is no block", "begin 644 a.zip\n" + kUu3 + "\nend\n", kTypeAnsi8, {},
       "M1,0 \"begin 644 a.zip\" B1 \"" + kUu3 + "\" B1 \"end\" B1 B2"},
      {"label shows printable ASCII only", "begin 644 \xE9t\x01" "e\n" + kUu3 + "\n" + kUu3 + "\nend\n",
       kTypeAnsi8, {}, "M1,0 " + Announcement("\\xE9t\\x01e", 0, 2, 0, 0x13300, "te") + " B1 B2"},
  });
}

TEST(ReadLoop, OpenBlockIsClosedAtTheEnd) {
  // The text stops without an end line, so reaching the end of the text is what has to close the
  // block.
  txtest::Doc doc("begin 644 a.zip\n" + kUu3 + "\n" + kUu3 + "\n");
  doc.ReadToEnd();
  EXPECT_EQ(P(doc.Proc()).Scan.EncKind, txf::EncodingKind::kNone);
  // Masked to these two flags, so the test says nothing about the others.
  EXPECT_EQ(P(doc.Proc()).Scan.Flags & (txf::kFlagsBlockOpen | txf::kFlagsTableLoaded), 0);
  EXPECT_EQ(P(doc.Proc()).BlockLinePos, 0xFFFFFFFFu);
  EXPECT_EQ(P(doc.Proc()).AuxPos, 0xFFFFFFFFu);
  // Closing the block does not take back its object: the count stays at one.
  EXPECT_EQ(P(doc.Proc()).ObjectCount, 1);
}

TEST(ReadLoop, TwoBlocksAreIndexedInOrder) {
  txtest::Doc doc("begin 644 one\n" + kUu3 + "\n" + kUu3 + "\nend\nbegin 644 two\n" + kUu3 + "\n" + kUu3 + "\nend\n");
  doc.ReadToEnd();
  // The second begin line is at 30: 14 bytes for "begin 644 one" with its line feed, twice 6 for
  // the encoded lines, and 4 for "end". The second block follows with no text between, yet has a
  // break and an index of its own.
  EXPECT_EQ(doc.Compact(), "M1,0 " + Announcement("one", 0, 2, 0, 0x13300, "one") + " B1 " +
                               Announcement("two", 30, 2, 1, 0x13300, "two") + " B1 B2");
}

// yEnc blocks are hidden and announced with their name= (blanks and all);
// a later part of a set announced before is hidden without an announcement.
TEST(ReadLoop, YencBlocks) {
  txtest::YencStyle lf;
  // Plain line feeds, to match the hand-written lines around the blocks.
  lf.Eol = "\n";
  const std::string data = txtest::RandomData(300, 4);
  const std::string block = txtest::YencBlock("my file.bin ", data, lf);
  const uint32_t kYenc = 9;
  // The same 300 bytes cut two ways: pieces of 100 give three parts for a.bin, pieces of 150 give
  // two for b.bin.
  const std::vector<std::string> a = txtest::YencParts("a.bin", data, 100, lf);
  const std::vector<std::string> b = txtest::YencParts("b.bin", data, 150, lf);
  // Good for every case whose text opens with a part of a.bin, whichever part that is, since the
  // position is 0 and the index 0.
  const std::string announceA = Announcement("a.bin", 0, kYenc, 0, 0x13303, "a.bin");
  // A line longer than the limit whose second piece begins like an end line.
  const std::string longLine = std::string(1022, 'x') + "=yend size=1";
  const std::string mime = "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
                           "Content-Type: text/plain\n\nsee\n" + block + "--b--\n";
  // The low half is the encoding kind, as outside a mail; the high half adds flags for the MIME
  // part. Together they make 0x43000009, which the recording prints in decimal.
  const uint32_t mimeKind = (0x100u | 0x200 | 0x4000) << 16 | kYenc;
  // Repeats the text that stands before the block in the mail above. The two must be changed
  // together, or the expected position is wrong.
  const size_t blockAt = std::string("MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
                                     "Content-Type: text/plain\n\nsee\n").size();
  // The block named y is expected at 35: its predecessor's =ybegin line takes 31 bytes with the
  // line feed and "abc" takes 4. Where two sets alternate, each is announced at its first part, so
  // b.bin lies at the size of a[0] and the three later parts leave no trace in the recording.
  RunCases({
      {"a block", "text\n" + block + "after\n", kTypeAnsi8, {},
       "M1,0 \"text\" B1 " + Announcement("my file.bin ", 5, kYenc, 0, 0x13303, "my file.bin ") +
           " B1 \"after\" B1 B2"},
      {"without line= it is text", "=ybegin size=3 name=x\n=yend\n", kTypeAnsi8, {},
       "M1,0 \"=ybegin size=3 name=x\" B1 \"=yend\" B1 B2"},
      {"a long line is data to its end", "=ybegin line=128 size=3 name=x\n" + longLine + "\n=yend\nz\n", kTypeAnsi8,
       {}, "M1,0 " + Announcement("x", 0, kYenc, 0, 0x13303, "x") + " B1 \"z\" B1 B2"},
      {"the next block ends one without its end line",
       "=ybegin line=128 size=3 name=x\nabc\n=ybegin line=128 size=3 name=y\nabc\n=yend\n", kTypeAnsi8, {},
       "M1,0 " + Announcement("x", 0, kYenc, 0, 0x13303, "x") + " B1 " +
           Announcement("y", 35, kYenc, 1, 0x13303, "y") + " B1 B2"},
      {"parts of a set in one text", a[0] + "between\n" + a[1] + a[2] + "after\n", kTypeAnsi8, {},
       "M1,0 " + announceA + " B1 \"between\" B1 \"after\" B1 B2"},
      {"a part without its first is announced", a[1] + a[2], kTypeAnsi8, {},
       "M1,0 " + announceA + " B1 B2"},
      {"two sets one part after another", a[0] + b[0] + a[1] + b[1] + a[2], kTypeAnsi8, {},
       "M1,0 " + announceA + " B1 " +
           Announcement("b.bin", static_cast<uint32_t>(a[0].size()), kYenc, 1, 0x13303, "b.bin") + " B1 B2"},
      {"in a text part of a mail", mime, kTypeTextMail, {},
       "M1,0 \"MIME-Version: 1.0\" B1 \"Content-Type: multipart/mixed; boundary=b\" B1 B1 \"--b\" B1 "
       "\"Content-Type: text/plain\" B1 B1 \"see\" B1 " +
           Announcement("my file.bin ", static_cast<uint32_t>(blockAt), mimeKind, 0, 0x13303, "my file.bin ") +
           " B1 \"--b--\" B1 B2"},
      // Quoted-printable writes the "=" of a yEnc line as "=3D": such a
      // line is text, shown decoded.
      {"not in a quoted-printable part",
       "MIME-Version: 1.0\nContent-Transfer-Encoding: quoted-printable\n\n=3Dybegin line=3D1 size=3D1 name=3Dq\n",
       kTypeTextMail, {},
       "M1,0 \"MIME-Version: 1.0\" B1 \"Content-Transfer-Encoding: quoted-printable\" B1 B1 "
       "\"=ybegin line=1 size=1 name=q\" B1 B2"},
  });
}

// Read in binary so that CR LF line ends and byte positions stay as they are in the file. A file
// that cannot be opened gives an empty string, not an error.
std::string Fixture(const char* name) {
  std::ifstream in(std::string(TXF_FIXTURE_DIR) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ReadLoop, DeclaredTables) {
  // The 64 characters are split into two lines of 32, the way a "table" declaration spreads its
  // alphabet.
  const std::string base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef\nghijklmnopqrstuvwxyz0123456789+/\n";
  {
    txtest::Doc doc("table\n" + base64Alphabet + "after\n");
    doc.ReadCall();
    EXPECT_EQ(doc.Compact(), "M1,0 B1 \"after\" B1 B2");
    // The declared alphabet is the one of base64 itself, so it is taken as that kind and the flag
    // for a loaded table stays clear. The three declaring lines are hidden and leave one break.
    EXPECT_EQ(P(doc.Proc()).Scan.EncKind, txf::EncodingKind::kBase64);
    EXPECT_EQ(P(doc.Proc()).Scan.Flags & txf::kFlagsTableLoaded, 0);
  }
  {
    // The block is announced from its "table" line (offset 35), from which
    // the attachment stream finds the alphabet again.
    txtest::Doc doc(Fixture("table_block.txt"));
    // Offset 35 is the first line's 33 characters, its line feed, and the line feed of the empty
    // line.
    doc.ReadToEnd();
    EXPECT_EQ(doc.Compact(), "M1,0 \"A file in an alphabet of its own:\" B1 B1 " +
                                 Announcement("own.dat", 35, 4, 0, 0x13300, "own.dat") + " B1 \"done\" B1 B2");
  }
}

TEST(ReadLoop, XxencodedBlockAnnouncesItsType) {
  txtest::Doc doc(Fixture("xx_block.txt"));
  doc.ReadToEnd();
  // The block lies at 20: 18 characters and a two-byte line end. Both the kind (3) and the type
  // (0x13301) differ from those of a uuencoded block.
  EXPECT_EQ(doc.Compact(), "M1,0 \"An xxencoded file:\" B1 " +
                               Announcement("pic.gif", 20, 3, 0, 0x13301, "pic.gif") +
                               " B1 \"after the block\" B1 B2");
}

TEST(ReadLoop, MailHeaderFields) {
  // Builds the tag around a field's value as the recording prints it. An empty value has no text
  // between the tags. It suits printable ASCII values; the cases with other bytes are written out,
  // because those bytes are recorded as C entries outside the quotes.
  const auto field = [](uint32_t kind, int index, const std::string& value) {
    return "T+A0010004/" + std::to_string(index) + "{" + std::to_string(kind) + ":\"" + value + "\"}" +
           (value.empty() ? "" : " \"" + value + "\"") + " T-A0010004/" + std::to_string(index);
  };
  // The tag index belongs to the field, not to the order of arrival: From is 0, Subject 1 and Date
  // 2, so a lone Subject still has 1. A second Date is plain text. Names must match in case and be
  // followed by a colon and a blank; one blank is dropped and the rest belongs to the value. An
  // empty line or one of just blanks or tabs ends the header.
  RunCases({
      {"the three fields", "From: Ann\nSubject: Hi: there\nDate: today\n\nFrom: Bob\n", kTypeTextMail, {},
       "M1,0 " + field(4, 0, "Ann") + " \"From: Ann\" B1 " + field(5, 1, "Hi: there") + " \"Subject: Hi: there\" B1 " +
           field(23, 2, "today") + " \"Date: today\" B1 B1 \"From: Bob\" B1 B2"},
      {"empty subject", "Subject: \n", kTypeAnsi8, {}, "M1,0 T+A0010004/1{5:\"\"} T-A0010004/1 \"Subject: \" B1 B2"},
      {"repeated date", "Date: a\nDate: b\n", kTypeAnsi8, {},
       "M1,0 " + field(23, 2, "a") + " \"Date: a\" B1 \"Date: b\" B1 B2"},
      {"case and missing blank", "FROM: x\nfrom: y\nFrom:z\n", kTypeAnsi8, {},
       "M1,0 \"FROM: x\" B1 \"from: y\" B1 \"From:z\" B1 B2"},
      {"blanks end the header", "   \nFrom: x\n", kTypeAnsi8, {}, "M1,0 \"   \" B1 \"From: x\" B1 B2"},
      {"a tab ends the header", "\t\nFrom: x\n", kTypeAnsi8, {}, "M1,0 S1 B1 \"From: x\" B1 B2"},
      {"first line empty", "\nFrom: x\n", kTypeAnsi8, {}, "M1,0 B1 \"From: x\" B1 B2"},
      {"prefixes are no fields", "Fr\nDat\nFrom: x\n", kTypeAnsi8, {},
       "M1,0 \"Fr\" B1 \"Dat\" B1 " + field(4, 0, "x") + " \"From: x\" B1 B2"},
      {"two blanks", "From:  x \n", kTypeAnsi8, {}, "M1,0 " + field(4, 0, " x ") + " \"From:  x \" B1 B2"},
      {"values in the character set", "From: \x82\xA0\n", kTypeShiftJis, {},
       "M1,0 T+A0010004/0{4:\"\\x82\\xA0\"} C82A0 T-A0010004/0 \"From: \" C82A0 B1 B2"},
      {"7-bit type shows the value whole", "From: \xE9\n", kTypeAscii7, {},
       "M1,0 T+A0010004/0{4:\"\\xE9\"} CE9 T-A0010004/0 \"From: \" B1 B2"},
  });
}

TEST(ReadLoop, FieldsInsideABlockAreStillReported) {
  // The Subject line is no encoded line, so it is shown with its field, while the end line after
  // it is still hidden as part of the block.
  txtest::Doc doc("begin 644 a\n" + kUu3 + "\n" + kUu3 + "\nSubject: s\nend\n");
  doc.ReadToEnd();
  EXPECT_EQ(doc.Compact(), "M1,0 " + Announcement("a", 0, 2, 0, 0x13300, "a") +
                               " B1 T+A0010004/1{5:\"s\"} \"s\" T-A0010004/1 \"Subject: s\" B1 B2");
}

TEST(ReadLoop, MimeMultipartMessage) {
  // The long recording is checked by searching for pieces of it, so a failure prints the whole of
  // it.
  txtest::Doc doc(Fixture("multipart.eml"), kTypeTextMail);
  doc.ReadToEnd();
  const std::string& got = doc.Compact();
  // The preamble line is shown inside a tag.
  EXPECT_NE(got.find("B1 T+A0010004/0{1:\"This is a multi-part message in MIME format.\"} \"This is a multi-part "
                     "message in MIME format.\" T-A0010004/0 B1"),
            std::string::npos)
      << got;
  // The quoted-printable body is shown decoded, the soft break as a byte 0 that shows nothing.
  EXPECT_NE(got.find("\"Caf\" CE9 \" prices rose by 5% this quarter, see the chart in the attach\" B1 \"ment.\" B1"),
            std::string::npos)
      << got;
  // The base64 part is announced from the empty line that ends its header, and its lines are hidden.
  const uint32_t kind = (0x100u | 0x200 | 0x4000) << 16 | 6;
  EXPECT_NE(got.find(Announcement("chart.png", 541, kind, 0, 0x13302, "chart.png") + " B1 B1 \"Epilogue line.\" B1 B2"),
            std::string::npos)
      << got;
  // The encoded lines must not turn up as text beside the announcement.
  EXPECT_EQ(got.find("KfiFEg"), std::string::npos);
}

// Each part is named by its own header: a part without a name has none,
// whatever the part before it was called.
TEST(ReadLoop, Base64PartWithoutNameHasNone) {
  const std::string head = "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\n";
  // Closes with the boundary line, so whatever is appended becomes the next part's header.
  const std::string part = "Content-Transfer-Encoding: base64\n\naGVsbG8=\n--b\n";
  {
    // The name stands before the first copy of the part alone; the second copy has just its
    // transfer encoding and must not inherit "first.bin".
    txtest::Doc doc(head + "Content-Type: a; name=\"first.bin\"\n" + part + part + "--b--\n");
    doc.ReadToEnd();
    const std::string got = doc.Compact();
    EXPECT_NE(got.find("T+8003000C/0{\"first.bin\"}"), std::string::npos) << got;
    EXPECT_NE(got.find("T+8003000C/1{\"\"}"), std::string::npos) << got;
  }
  {
    // The same part with no named one before it: the name is empty from the start, not just after
    // a reset.
    txtest::Doc doc(head + part);
    doc.ReadToEnd();
    EXPECT_NE(doc.Compact().find("N\"\" "), std::string::npos) << doc.Compact();
  }
}

std::string YencWithEmptyLine() {
  txtest::YencStyle style;
  // Longer than the 1022 characters shown in one piece, so the encoded lines go over the limit.
  style.Line = 1500;
  std::string block = txtest::YencBlock("y.bin", txtest::RandomData(4000, 5), style);
  // The inner search finds the end of the =ybegin line, the outer one the end of the first data
  // line. The empty line therefore goes in before the second data line; 4000 bytes at 1500 a line
  // leave data after it.
  const size_t second = block.find("\r\n", block.find("\r\n") + 2) + 2;
  return block.insert(second, "\r\n");
}

std::string YencSetText() {
  std::vector<std::string> parts = txtest::YencParts("s.bin", txtest::RandomData(3000, 6), 1000);
  // An empty line inside the hidden third part.
  parts[2].insert(parts[2].find("\r\n", parts[2].find("=ypart")) + 2, "\r\n");
  // The parts come in the order 1, 3, 2, under mail-like subject lines, so later parts are met out
  // of sequence.
  return "Subject: 1/3\n\n" + parts[0] + "\nSubject: 3/3\n\n" + parts[2] + "\n\n" + parts[1] + "end\n";
}

// Reading with a stop at every break and a snapshot after every call, then
// restoring any one snapshot into a second instance on the same text, gives
// exactly the rest of the uninterrupted reading.
TEST(ReadLoop, EverySnapshotResumesExactly) {
  const struct {
    const char* Name;
    std::string Text;
    uint32_t Type;
  } texts[] = {
      {"plain", Fixture("plain.txt"), kTypeAnsi8},
      {"mail headers", Fixture("mail_headers.txt"), kTypeTextMail},
      {"multipart", Fixture("multipart.eml"), kTypeTextMail},
      {"uuencoded", Fixture("uu_block.txt"), kTypeAnsi8},
      {"xxencoded", Fixture("xx_block.txt"), kTypeAnsi8},
      {"table", Fixture("table_block.txt"), kTypeAscii7},
      {"open block", Fixture("open_block.txt"), kTypeAnsi8},
      // Nested parts, a quoted-printable alternative and base64 groups that
      // run over the line ends.
      {"nested multipart",
       "Content-Type: multipart/mixed;\n boundary=out\nMIME-Version: 1.0\n\n--out\n"
       "Content-Type: multipart/alternative; boundary=in\n\n--in\nContent-Transfer-Encoding: quoted-printable\n\n"
       "a =3D b=\nc\n--in\nContent-Type: text/html; name=\"page.html\"\nContent-Transfer-Encoding: base64\n\n"
       "PHA+aGVsbG8s\nIHdvcmxkPC9\nwPg==\n--in--\n\n--out\nContent-Type: application/pdf; name=z.pdf\n"
       "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQK\nJeLjz9MK\n--out--\nafter\n",
       kTypeAnsi8},
      // yEnc: an empty line inside a block gives a break, so a snapshot
      // falls inside it; a line beyond the limit, and a hidden later part.
      {"yenc", "text\n" + YencWithEmptyLine() + "after\n", kTypeAnsi8},
      {"yenc set", YencSetText(), kTypeAnsi8},
      {"shift-jis", "\x82\xA0\x82\xA2\r\n\x88\x9F\r\n", kTypeShiftJis},
      {"utf-16", std::string("\xFF\xFE" "a\0\r\0\n\0b\0\r\0", 12), kTypeAnsi8},
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t.Name);
    txtest::Doc whole(t.Text, t.Type);
    // Every break ends a read call, which gives a snapshot at each point where reading can be
    // interrupted.
    whole.Host().StopAtEveryBreak();
    std::vector<std::vector<unsigned char>> snapshots;
    std::vector<size_t> marks;
    bool ended = false;
    for (int call = 0; call < 500 && !ended; ++call) {
      ended = whole.ReadCall();
      // The stream position is saved first, so that the copy of the save area taken next includes
      // it.
      VwStreamTell(0, whole.Proc());
      snapshots.emplace_back(kSaveAreaSize);
      VwGetData(snapshots.back().data(), whole.Proc());
      // How many host calls had been recorded when this snapshot was taken; what follows is what a
      // resumed reading has to repeat.
      marks.push_back(whole.Host().Calls().size());
    }
    ASSERT_TRUE(ended);
    // The last snapshot is left out because nothing is left to read after it. Adding one to k,
    // rather than taking one from the size, keeps the unsigned arithmetic from wrapping.
    for (size_t k = 0; k + 1 < snapshots.size(); ++k) {
      SCOPED_TRACE(k);
      txtest::Doc resumed(t.Text, t.Type);
      resumed.Host().StopAtEveryBreak();
      VwSetData(snapshots[k].data(), resumed.Proc());
      // The reverse of the saving order: the state has to be back in place before the stream is
      // moved to the position it holds.
      ASSERT_EQ(VwStreamSeek(0, resumed.Proc()), 0u);
      resumed.ReadToEnd(500);
      // The second instance records from its first call on, so its whole recording is set against
      // the first one's from the mark to the end.
      ASSERT_EQ(resumed.Compact(), whole.Host().Compact(marks[k], whole.Host().Calls().size()));
    }
  }
}

}  // namespace
