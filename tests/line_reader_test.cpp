// The line reader: how lines are cut out of the byte stream, and how each is
// classified (MIME start, directives, block ends, encoded lines).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/reader.h"
#include "core/scan_state.h"
#include "scan/line_reader.h"
#include "tests/support/faulty_io.h"

namespace txf {
namespace {

// A scan state over bytes in memory.
class LineScan {
 public:
  // Member order matters here: io_ is built from the moved bytes before reader_, so io_.Io() is
  // ready when ReaderOpen is called. The destructor's body closes the reader while io_ still
  // exists.
  explicit LineScan(std::string bytes) : io_(std::move(bytes)), reader_(ReaderOpen(io_.Io())) {
    SetScanReader(scan_, reader_);
  }
  ~LineScan() { ReaderClose(reader_); }
  ScanState& Scan() { return scan_; }

  // One line as text|break type|line flags in hex.
  std::string Next() {
    LineRecord line;
    const uint16_t type = ReadLine(&line, &scan_);
    last_ = line;
    char tail[32];
    std::snprintf(tail, sizeof tail, "|%u|%X", type, line.LineFlags);
    return std::string(line.Text, line.Len) + tail;
  }
  // Every line up to the end of the stream, joined by " ; ".
  std::string All() {
    // The end is recognised by its break type 2 and is itself part of the result. The 10000 lines
    // are a bound against a reader that never reports the end; a text line holding "|2|" would
    // also stop the loop.
    std::string out;
    for (int i = 0; i < 10000; ++i) {
      const std::string line = Next();
      out += (out.empty() ? "" : " ; ") + line;
      if (line.find("|2|") != std::string::npos) break;
    }
    return out;
  }
  const LineRecord& Last() const { return last_; }

 private:
  txtest::FaultyIo io_;
  Reader* reader_;
  ScanState scan_{};
  LineRecord last_{};
};

TEST(LineReader, Terminators) {
  struct Case {
    const char* Name;
    std::string Bytes;
    const char* Lines;
  };
  // Two equal terminators are two line ends unless the other kind follows: LF LF CR is one
  // terminator, while LF LF before B ends A and then an empty line. Flag 20 is on a last line that
  // has bytes but no terminator, 40 on an end reached before any byte. Dropped NULs do not count
  // as bytes, so five of them read like an empty stream.
  const Case cases[] = {
      {"LF LF CR", "A\n\n\rB", "A|1|0 ; B|2|20"},
      {"LF LF then other", "A\n\nB", "A|1|0 ; |1|0 ; B|2|20"},
      {"CR CR LF", "A\r\r\nB", "A|1|0 ; B|2|20"},
      {"CR CR then other", "A\r\rB", "A|1|0 ; |1|0 ; B|2|20"},
      {"LF CR", "A\n\rB", "A|1|0 ; B|2|20"},
      {"CR LF", "A\r\nB\r\n", "A|1|0 ; B|1|0 ; |2|40"},
      {"LF alone", "A\nB\n", "A|1|0 ; B|1|0 ; |2|40"},
      {"CR alone", "A\rB", "A|1|0 ; B|2|20"},
      {"LF CR LF", "A\n\r\nB", "A|1|0 ; |1|0 ; B|2|20"},
      {"doubled at the end", "A\n\n", "A|1|0 ; |1|0 ; |2|40"},
      {"CR at the very end", "A\r", "A|1|0 ; |2|40"},
      {"NUL dropped", std::string("A\0B\n", 4), "AB|1|0 ; |2|40"},
      {"only NULs", std::string(5, '\0'), "|2|40"},
      {"empty stream", "", "|2|40"},
      {"control bytes kept", "\x01\x1F\x7F\xFF\n", "\x01\x1F\x7F\xFF|1|0 ; |2|40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    LineScan s(c.Bytes);
    EXPECT_EQ(s.All(), c.Lines);
  }
}

TEST(LineReader, LongLinesAreCutAt1022Bytes) {
  {
    LineScan s(std::string(1025, 'x') + "\r\n");
    EXPECT_EQ(s.Next(), std::string(1022, 'x') + "|11|0");
    // Two zero bytes follow the text, at 1022 and 1023, so a full line takes 1024 bytes of Text.
    EXPECT_EQ(s.Last().Text[1022], '\0');
    EXPECT_EQ(s.Last().Text[1023], '\0');
    EXPECT_EQ(s.Next(), "xxx|1|0");
  }
  {
    // The byte after the cut is not looked at: a terminator there ends an empty line.
    LineScan s(std::string(1022, 'y') + "\r\nz");
    EXPECT_EQ(s.Next(), std::string(1022, 'y') + "|11|0");
    EXPECT_EQ(s.All(), "|1|0 ; z|2|20");
  }
  {
    LineScan s(std::string(2044, 'w'));
    EXPECT_EQ(s.Next(), std::string(1022, 'w') + "|11|0");
    EXPECT_EQ(s.Next(), std::string(1022, 'w') + "|11|0");
    EXPECT_EQ(s.Next(), "|2|40");
  }
}

TEST(LineReader, LineRecordsItsPosition) {
  // Pos is the offset of a line's first byte, and terminators count: ab is at 0 and 1, CR LF at 2
  // and 3, so cd starts at 4. The empty line is the LF at 7, and ef starts at 8.
  LineScan s("ab\r\ncd\n\nef");
  std::vector<uint32_t> positions;
  for (int i = 0; i < 4; ++i) {
    s.Next();
    positions.push_back(s.Last().Pos);
  }
  EXPECT_EQ(positions, (std::vector<uint32_t>{0, 4, 7, 8}));
}

TEST(LineReader, MimeVersionStartsMimeModeInAnyCase) {
  struct Case {
    const char* Line;
    bool Mime;
  };
  const Case cases[] = {{"MIME-Version: 1.0", true}, {"mime-version:", true}, {"Mime-VERSION:1.0", true},
                        {"MIME", false},             {"MIME-Version 1.0", false}, {" MIME-Version: 1.0", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    LineScan s(std::string(c.Line) + "\n");
    // Leftover state is planted so that the checks see what the line resets. Both boundary flags
    // go, and the name is emptied through its first byte while NameLen stays at 9. The colon must
    // follow the word directly, and the word must open the line.
    s.Scan().Name[0] = 'n';
    s.Scan().NameLen = 9;
    s.Scan().Flags2 = kFlags2Boundary | kFlags2FirstBoundary;
    s.Next();
    if (c.Mime) {
      EXPECT_EQ(s.Scan().Flags2, kFlags2Mime);
      EXPECT_EQ(s.Scan().EncKind, EncodingKind::kMimeText);
      EXPECT_EQ(s.Scan().Name[0], '\0');
      EXPECT_EQ(s.Scan().NameLen, 9);
    } else {
      EXPECT_EQ(s.Scan().Flags2, kFlags2Boundary | kFlags2FirstBoundary);
    }
  }
}

const std::string kAlpha1 = "abcdefghijklmnopqrstuvwxyz012345";
const std::string kAlpha2 = "6789ABCDEFGHIJKLMNOPQRSTUVWXYZ!#";

TEST(LineReader, TableDirective) {
  struct Case {
    const char* Name;
    std::string Text;
    bool Table;
    const char* NextLine;  // what the following ReadLine gives
  };
  // A table counts when both following lines have exactly 32 ASCII characters and none occurs
  // twice. On success the two lines are consumed and "after" comes next; on refusal the first
  // alphabet line is read again as text. A nullptr skips that check.
  const Case cases[] = {
      {"alone", "table\n" + kAlpha1 + "\n" + kAlpha2 + "\nafter\n", true, "after|1|0"},
      {"with a blank and words", "table of mine\n" + kAlpha1 + "\n" + kAlpha2 + "\nafter\n", true, "after|1|0"},
      {"tables", "tables\n" + kAlpha1 + "\n" + kAlpha2 + "\n", false, nullptr},
      {"capital", "Table\n" + kAlpha1 + "\n" + kAlpha2 + "\n", false, nullptr},
      {"repeated character", "table\n" + kAlpha1 + "\n" + kAlpha2.substr(0, 31) + "a\n", false,
       "abcdefghijklmnopqrstuvwxyz012345|1|0"},
      {"31 characters", "table\n" + kAlpha1.substr(1) + "\n" + kAlpha2 + "\n", false,
       "bcdefghijklmnopqrstuvwxyz012345|1|0"},
      {"33 characters", "table\n" + kAlpha1 + "\n" + kAlpha2 + "$\n", false,
       "abcdefghijklmnopqrstuvwxyz012345|1|0"},
      {"non-ASCII character", "table\n" + kAlpha1 + "\n" + kAlpha2.substr(0, 31) + "\xE9\n", false,
       "abcdefghijklmnopqrstuvwxyz012345|1|0"},
      {"second line missing", "table\n" + kAlpha1, false, "abcdefghijklmnopqrstuvwxyz012345|2|20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    LineScan s(c.Text);
    s.Next();
    const LineRecord table = s.Last();
    if (c.Table) {
      // The record now holds 128 bytes indexed by character code instead of the directive's text,
      // with 255 for characters outside the alphabet. The casts are needed because a plain char
      // may be signed, and 255 would then compare as -1.
      EXPECT_EQ(table.Len, 128);
      EXPECT_EQ(table.LineFlags, kLineTable);
      EXPECT_EQ(static_cast<uint8_t>(table.Text['a']), 0);
      EXPECT_EQ(static_cast<uint8_t>(table.Text['#']), 63);
      EXPECT_EQ(static_cast<uint8_t>(table.Text['$']), 255);
    } else {
      EXPECT_EQ(table.LineFlags, 0);
      EXPECT_NE(table.Len, 128);
    }
    if (c.NextLine != nullptr) {
      EXPECT_EQ(s.Next(), c.NextLine);
    }
  }
}

TEST(LineReader, BeginDirectiveLooksAtTheNextTwoLines) {
  {
    // Two encoded lines after the directive confirm it: flag 1 is set and EncKind moves from kNone
    // to kUuencode. With a single data line, as in the next block, begin is plain text and EncKind
    // keeps its value.
    LineScan s("begin 644 a.zip\n#86)C\n#86)C\nend\n");
    s.Scan().EncKind = EncodingKind::kNone;
    EXPECT_EQ(s.Next(), "begin 644 a.zip|1|1");
    EXPECT_EQ(s.Scan().EncKind, EncodingKind::kUuencode);
    // ReadLine reports the directive without opening the block, so the data line below gets flag 0
    // and not the 8 it has inside one.
    EXPECT_EQ(s.Scan().Flags & kFlagsBlockOpen, 0);
    EXPECT_EQ(s.Next(), "#86)C|1|0");  // read again as a line of its own, outside a block
  }
  {
    LineScan s("begin 644 a.zip\n#86)C\nend\n");
    s.Scan().EncKind = EncodingKind::kQuoted;
    EXPECT_EQ(s.Next(), "begin 644 a.zip|1|0");
    EXPECT_EQ(s.Scan().EncKind, EncodingKind::kQuoted);
    EXPECT_EQ(s.Next(), "#86)C|1|0");
  }
  {
    LineScan s("begin\n#86)C\n#86)C\n");  // no blank: no directive
    EXPECT_EQ(s.Next(), "begin|1|0");
  }
}

TEST(LineReader, InsideABlockOnlyExactEndCloses) {
  struct Case {
    const char* Line;
    const char* Got;
  };
  const Case cases[] = {{"end", "end|1|2"}, {"end ", "end |1|0"}, {"END", "END|1|0"}, {"#86)C", "#86)C|1|8"},
                        {"prose", "prose|1|0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    LineScan s(std::string(c.Line) + "\n");
    s.Scan().Flags = kFlagsBlockOpen;
    EXPECT_EQ(s.Next(), c.Got);
  }
}

TEST(LineReader, DecodeModeDecodesEncodedLinesInPlace) {
  LineScan s("#86)C\n");
  s.Scan().Flags = kFlagsBlockOpen | kFlagsDecodeMode;
  LineRecord line;
  ReadLine(&line, &s.Scan());
  EXPECT_EQ(line.LineFlags, kLineEncoded);  // no table loaded: nothing decoded
  LineScan t("#86)C\n");
  t.Scan().Flags = kFlagsBlockOpen | kFlagsDecodeMode;
  // The uuencode alphabet: blank to "_" are 0 to 63.
  for (int c = 0; c < 128; ++c) t.Scan().DecodeTable[c] = c >= 0x20 && c < 0x60 ? c - 0x20 : 255;
  t.Scan().Flags |= kFlagsTableLoaded;
  ReadLine(&line, &t.Scan());
  EXPECT_EQ(line.LineFlags, kLineEncoded | kLineDecoded);
  // '#' is 35 - 32 = 3, the count of bytes; 8, 6, ) and C are 24, 22, 9 and 35, whose 24 bits are
  // 0x61 0x62 0x63. The result replaces the text, and Len drops from 5 to 3.
  EXPECT_EQ(std::string(line.Text, line.Len), "abc");
}

TEST(LineReader, BoundariesInAMimeBlock) {
  struct Case {
    const char* Line;
    uint16_t Flags;
    bool Closed;
  };
  // A line that begins with "--" is never base64 data: it ends the block
  // whatever boundary it carries.
  const Case cases[] = {{"--b1--", kLineBlockEnds, true}, {"--b1", kLineBlockEnds, false},
                        {"--b1 trailing", kLineBlockEnds, false}, {"", 0, false},
                        {"aGVsbG8=", kLineEncoded, false}, {"--B1", kLineBlockEnds, false},
                        {"-b1", kLineEncoded, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    LineScan s(std::string(c.Line) + "\n");
    ScanState& scan = s.Scan();
    scan.Flags = kFlagsBlockOpen;
    scan.Flags2 = kFlags2Mime | kFlags2Boundary;
    // Both boundaries are stored with their leading dashes, and the lengths leave out the final
    // NUL. A match with the closing form also sets kFlags2ClosedBase64; "--B1", which differs in
    // case, ends the block by its two dashes alone.
    std::strcpy(scan.Boundary, "--b1");
    scan.BoundLen = 4;
    std::strcpy(scan.CloseBoundary, "--b1--");
    scan.CloseLen = 6;
    s.Next();
    EXPECT_EQ(s.Last().LineFlags, c.Flags);
    EXPECT_EQ((scan.Flags2 & kFlags2ClosedBase64) != 0, c.Closed);
  }
}

TEST(LineReader, ChainsOfDirectiveLinesCostBoundedWork) {
  // Every "table" line looks ahead at two lines; a chain of them must neither
  // exhaust the stack nor take time that grows with the chain.
  std::string text;
  for (int i = 0; i < 60000; ++i) text += i % 3 == 2 ? "begin 644 x\n" : "table\n";
  LineScan s(text);
  // All would stop after 10000 lines, hence the loop over Next. Time is not measured: work that
  // grew with the chain would show as a very long run. The text ends in LF, so the end record is
  // not one of the 60000.
  int lines = 0;
  while (s.Next().find("|2|") == std::string::npos) ++lines;
  EXPECT_EQ(lines, 60000);
  // No block or table is left open (the text has no message header).
  EXPECT_EQ(s.Scan().Flags, kFlagsMessageBody);
}

TEST(LineReader, WithoutAReaderEveryLineIsTheEnd) {
  ScanState scan{};
  LineRecord line;
  // A stale value, so that the check below proves Pos is written even when there is nothing to
  // read.
  line.Pos = 99;
  EXPECT_EQ(ReadLine(&line, &scan), kBreakEnd);
  EXPECT_EQ(line.Len, 0);
  EXPECT_EQ(line.Pos, 0u);
  EXPECT_EQ(line.LineFlags, kLineEndBeforeBytes);
}

}  // namespace
}  // namespace txf
