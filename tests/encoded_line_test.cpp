// Encoded lines: the decode tables and their choice, expected lengths,
// classification with and without a loaded table, decoding in place, names
// from "begin " lines, and records whose Len or trailing bytes lie.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/decode_tables.h"
#include "codec/encoded_line.h"
#include "scan/line_reader.h"
#include "tests/support/lines.h"

namespace txf {
namespace {

using txtest::MakeLine;
using txtest::StateWithTable;
using txtest::TextOf;
using txtest::ZeroState;

// Fillers behind the text: the reader's NULs, and stale bytes that would
// change the result if a routine read them.
constexpr char kFillers[] = {'\0', 'M', '='};

// A table of the text's own: the xxencode alphabet backwards.
const DecodeTableBytes kOwnTable = TableFromAlphabet(
    "zyxwvutsrqponmlkjihgfedcbaZYXWVUTSRQPONMLKJIHGFEDCBA9876543210-+");

std::string Repeat(char ch, size_t n) { return std::string(n, ch); }

// Uuencode has 65 valid entries because the grave accent and the blank both mean 0; the other two
// alphabets have one character for each value.
TEST(DecodeTables, AlphabetsAndTheGraveAccent) {
  struct Case {
    const char* name;
    const DecodeTableBytes& table;
    int valid;  // entries below 255
  } cases[] = {{"uuencode", kUuencodeTable, 65}, {"xxencode", kXxencodeTable, 64}, {"base64", kBase64Table, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int valid = 0;
    std::vector<int> seen(64, 0);
    for (uint8_t v : c.table) {
      if (v == kNotInAlphabet) continue;
      // Must stop the test, not just fail it: the value is used as an index into the 64 counters
      // below.
      ASSERT_LT(v, 64);
      ++valid;
      ++seen[v];
    }
    EXPECT_EQ(valid, c.valid);
    // Value 0 is left out because uuencode has it twice. The total checked above still settles it:
    // 65 - 63 leaves two characters for 0, and 64 - 63 leaves one.
    for (int v = 1; v < 64; ++v) EXPECT_EQ(seen[v], 1) << v;
  }
  EXPECT_EQ(kUuencodeTable['`'], kUuencodeTable[' ']);
}

// A declared table equal to one of the constant tables only sets the kind; the table itself is
// loaded later by LoadBlockTable. Any other is copied at once and flagged as loaded.
TEST(DecodeTables, DeclaredTableSelectsAConstantKindOrLoadsItself) {
  struct Case {
    const char* name;
    DecodeTableBytes declared;
    EncodingKind kind;
    bool loaded;  // DecodeTable now holds the declared table
  } cases[] = {
      {"base64", TableFromAlphabet(kBase64Alphabet), EncodingKind::kBase64, false},
      {"xxencode", TableFromAlphabet(kXxencodeAlphabet), EncodingKind::kXxencode, false},
      // Without the grave accent it is no constant table, so it is the text's own.
      {"uuencode alphabet", TableFromAlphabet(kUuencodeAlphabet), EncodingKind::kTable, true},
      {"uuencode with grave", kUuencodeTable, EncodingKind::kUuencode, false},
      {"own", kOwnTable, EncodingKind::kTable, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanState scan = ZeroState();
    // A value none of these tables holds at entry 0, so that an untouched table can be told from a
    // copied one.
    std::memset(scan.DecodeTable, 0x77, sizeof scan.DecodeTable);
    TakeDeclaredTable(&scan, c.declared.data());
    EXPECT_EQ(scan.EncKind, c.kind);
    EXPECT_EQ(scan.Flags, c.loaded ? kFlagsTableLoaded : 0);
    if (c.loaded) {
      EXPECT_EQ(std::memcmp(scan.DecodeTable, c.declared.data(), kTableSize), 0);
    } else {
      EXPECT_EQ(scan.DecodeTable[0], 0x77);
    }
  }
}

// Kinds without a constant table of their own, kTable and kUnset, fall back to uuencode's.
TEST(DecodeTables, BlockLoadsTheConstantTableOfItsKindUnlessOneIsLoaded) {
  struct Case {
    EncodingKind kind;
    const DecodeTableBytes& table;
  } cases[] = {
      {EncodingKind::kBase64, kBase64Table},     {EncodingKind::kXxencode, kXxencodeTable},
      {EncodingKind::kUuencode, kUuencodeTable}, {EncodingKind::kTable, kUuencodeTable},
      {EncodingKind::kUnset, kUuencodeTable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    ScanState scan = ZeroState();
    scan.EncKind = c.kind;
    LoadBlockTable(&scan);
    EXPECT_EQ(scan.Flags, kFlagsTableLoaded);
    EXPECT_EQ(std::memcmp(scan.DecodeTable, c.table.data(), kTableSize), 0);
  }
  // The kind says base64 while the loaded table is the text's own; the loaded one must stay, or a
  // block in a declared alphabet would be decoded with the wrong table.
  ScanState own = StateWithTable(kOwnTable.data(), EncodingKind::kBase64);
  LoadBlockTable(&own);
  EXPECT_EQ(std::memcmp(own.DecodeTable, kOwnTable.data(), kTableSize), 0);
}

// The length includes the count character. Padded lines hold whole groups, 1 + 4 * ceil(count /
// 3), so count 1 gives 5. Unpadded ones stop at the last character needed, 1 + ceil(4 * count /
// 3), so count 1 gives 3 and count 65 gives 88. The result 0 means that no line can have this
// count; it begins at 64 for padded lines and at 66 for unpadded ones.
TEST(EncodedLine, ExpectedLengths) {
  struct Case {
    uint16_t count, padded, length;
  } cases[] = {
      {0, 1, 1},  {1, 1, 5},  {3, 1, 5},  {45, 1, 61}, {63, 1, 85}, {64, 1, 0},  {255, 1, 0},
      {0, 0, 1},  {1, 0, 3},  {2, 0, 4},  {3, 0, 5},   {45, 0, 61}, {63, 0, 85}, {65, 0, 88},
      {66, 0, 0}, {255, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodedLineLength(c.count, c.padded), c.length) << c.count << (c.padded ? " padded" : " unpadded");
  }
}

// Since the last character goes untested, a line of one character passes whatever it is, and so
// does an empty one. A caller that relies on every character being valid cannot take a 1 from here
// as proof.
TEST(EncodedLine, AlphabetTestLeavesOutTheLastCharacter) {
  struct Case {
    const char* name;
    std::string text;
    uint16_t expected;
  } cases[] = {
      {"empty", "", 1},
      {"one invalid character", "a", 1},
      {"invalid last", "ABa", 1},
      {"invalid first", "aBC", 0},
      {"code 128 and above", "A\xC0" "B", 0},
      {"code 128 and above last", "AB\xC0", 1},
      {"NUL inside", std::string("A\0B", 3), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (char filler : kFillers) {
      LineRecord line = MakeLine(c.text, filler);
      EXPECT_EQ(LineInAlphabet(&line, kUuencodeTable.data()), c.expected);
    }
  }
}

// An xxencoded full line: count "h" (45) and 60 characters, among them small
// letters, which uuencode lacks.
const std::string kXxFull = "h" + Repeat('z', 30) + Repeat('+', 30);
// A full uuencoded line.
const std::string kUuFull = "M" + Repeat('!', 60);

// With no table loaded, the count character and the length must agree under uuencode (result 2) or
// xxencode (3). "M" is 0x4D - 0x20 = 45, which asks for 61 characters; 62 still pass, 63 do not.
// "-zz" is count 1 in xxencode and has the unpadded length 3, whereas "-" is 13 in uuencode and
// would ask for far more.
TEST(EncodedLine, ClassifyWithoutATable) {
  struct Case {
    const char* name;
    std::string text;
    uint16_t expected;
  } cases[] = {
      {"full uuencoded", kUuFull, 2},
      {"full uuencoded with one more character", kUuFull + "!", 2},
      {"two more is none", kUuFull + "!!", 0},
      {"grave accent alone", "`", 2},
      {"blank alone", " ", 2},
      {"unpadded count 1", "!80", 2},
      {"padded count 1", "!80  ", 2},
      {"padded xxencoded", kXxFull, 3},
      {"unpadded xxencoded count 1", "-zz", 3},
      {"padded count 1 but a small letter is no uuencode", "!8a0 ", 0},
      {"invalid character inside", "M" + Repeat('!', 30) + "\x7f" + Repeat('!', 29), 0},
      {"wrong length", "M" + Repeat('!', 59), 0},
      {"empty", "", 0},
      {"tab first", "\t" + Repeat('!', 4), 0},
      {"DEL first", "\x7f" "!!!!", 0},
      {"code 128 and above first", "\xcd" "!!!!", 0},
      {"first character outside both alphabets", "a", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (char filler : kFillers) {
      LineRecord line = MakeLine(c.text, filler);
      // A zeroed state for each call, so that nothing an earlier call may have left there can
      // decide the result.
      ScanState scan = ZeroState();
      EXPECT_EQ(ClassifyEncodedLine(&line, &scan), c.expected);
    }
  }
}

TEST(EncodedLine, ClassifyWithALoadedTable) {
  // In kOwnTable "z" is 0, "y" 1, "w" 3 and "M" 39; "!" lies outside.
  const std::string padded3 = "w" + Repeat('z', 4);  // count 3: padded and unpadded length 5
  // "M" is 39 in this table, not 45 as in uuencode, so the padded length is 1 + 4 * 13 = 53. The
  // uuencoded line of 61 characters therefore fails here on its length.
  const std::string full = "M" + Repeat('z', 52);    // count 39: padded length 53
  // A loaded table gives kind 4, or 5 for a line one character longer than its padded length. The
  // longer line is accepted only if it starts with "M" or the block already is of kind 5: "wzzzzz"
  // has 6 characters where 5 are expected, and counts as a line under kTableExtra but not under
  // kTable.
  struct Case {
    const char* name;
    EncodingKind kind;
    std::string text;
    uint16_t expected;
  } cases[] = {
      {"padded", EncodingKind::kTable, padded3, 4},
      {"padded with an invalid character", EncodingKind::kTable, "wz!zz", 0},
      {"unpadded count 1", EncodingKind::kTable, "yzz", 4},
      {"unpadded with an invalid character", EncodingKind::kTable, "y!z", 0},
      {"one more than padded after M", EncodingKind::kTable, full + "z", 5},
      {"one more than padded after M, invalid", EncodingKind::kTable, full.substr(0, 10) + "!" + full.substr(11) + "z", 0},
      {"one more than padded without M", EncodingKind::kTable, padded3 + "z", 0},
      {"one more than padded, kind 5", EncodingKind::kTableExtra, padded3 + "z", 5},
      {"uuencode characters are not this alphabet", EncodingKind::kTable, kUuFull, 0},
      // The count of a character outside the alphabet expects no length, so
      // the extra character of kind 5 cannot make a line of it.
      {"invalid count alone, kind 5", EncodingKind::kTableExtra, "!", 0},
      {"invalid count alone", EncodingKind::kTable, "!", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (char filler : kFillers) {
      LineRecord line = MakeLine(c.text, filler);
      ScanState scan = StateWithTable(kOwnTable.data(), c.kind);
      EXPECT_EQ(ClassifyEncodedLine(&line, &scan), c.expected);
    }
  }
  // A loaded constant table classifies as kind 4 and keeps the grave accent.
  LineRecord grave = MakeLine("`");
  ScanState uu = StateWithTable(kUuencodeTable.data(), EncodingKind::kUuencode);
  EXPECT_EQ(ClassifyEncodedLine(&grave, &uu), 4);
}

// The first character gives the number of bytes, and each four after it carry three. In "#86)C"
// the count is 3 and the values 24, 22, 9 and 35 join to 61 62 63, "abc". If the line ends early
// the count still holds: "#86" gives 'a', then 'o' from the low four bits of 22 with ones behind
// them, then 0xFF.
TEST(EncodedLine, Decode) {
  const std::string bytes45 = [] {
    std::string s;
    for (int i = 0; i < 45; ++i) s += static_cast<char>(i);
    return s;
  }();
  // The bytes 0 to 44 with zero values written as grave accents: 00 01 02 splits into 0, 0, 4 and
  // 2, hence the two grave accents, "$" and the double quote after the "M".
  const std::string line45 = "M``$\"`P0%!@<(\"0H+#`T.#Q`1$A,4%187&!D:&QP='A\\@(2(C)\"4F)R@I*BLL";
  struct Case {
    const char* name;
    const DecodeTableBytes& table;
    std::string text;
    std::string expected;
  } cases[] = {
      {"three bytes", kUuencodeTable, "#86)C", "abc"},
      {"padded count 1", kUuencodeTable, "!80  ", "a"},
      {"unpadded count 1", kUuencodeTable, "!80", "a"},
      {"unpadded count 2", kUuencodeTable, "\"86(", "ab"},
      {"grave accent alone", kUuencodeTable, "`", ""},
      {"full line with grave accents", kUuencodeTable, line45, bytes45},
      {"extra character ignored", kUuencodeTable, line45 + "Q", bytes45},
      // Groups beyond the line read NULs, outside the alphabet: all bits set.
      {"count promises more than the line holds", kUuencodeTable, "#86", "ao\xff"},
      {"count 45 and one group", kUuencodeTable, "M86)C", "abc" + std::string(42, '\xff')},
      {"code 128 and above counts as outside", kUuencodeTable, "!\xe0\xe0", "\xff"},
      // A count character outside the alphabet carries no bytes.
      {"count outside the alphabet", kUuencodeTable, "a86)C", ""},
      {"xxencode", kXxencodeTable, "-ME", "a"},
      {"own table", kOwnTable, "ybj", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (char filler : kFillers) {
      LineRecord line = MakeLine(c.text, filler);
      // The kind stays uuencode even where the xxencode table or the text's own is loaded, so the
      // right bytes can come only from the loaded table.
      ScanState scan = StateWithTable(c.table.data(), EncodingKind::kUuencode);
      EXPECT_EQ(DecodeEncodedLine(&line, &scan), c.expected.size());
      EXPECT_EQ(TextOf(line), c.expected);
      // The flag is set even when the line carries no bytes, as for a lone grave accent. It tells
      // such a line apart from one that was not decoded at all, for which the routine returns 0 as
      // well.
      EXPECT_EQ(line.LineFlags, kLineDecoded);
    }
  }
}

// Without a loaded table the line must stay as it was, text and flags alike, because decoding
// overwrites the text in place.
TEST(EncodedLine, DecodeNeedsATableAndAText) {
  LineRecord line = MakeLine("#86)C");
  ScanState none = ZeroState();
  EXPECT_EQ(DecodeEncodedLine(&line, &none), 0);
  EXPECT_EQ(TextOf(line), "#86)C");
  EXPECT_EQ(line.LineFlags, 0);

  // The filler 'M' would be read as a count of 45 if the routine looked at the first byte without
  // checking Len.
  LineRecord empty = MakeLine("", 'M');
  ScanState uu = StateWithTable(kUuencodeTable.data(), EncodingKind::kUuencode);
  EXPECT_EQ(DecodeEncodedLine(&empty, &uu), 0);
  EXPECT_EQ(empty.Len, 0);
  EXPECT_EQ(empty.LineFlags, 0);
}

// The name starts behind the second blank and ends at the next one. With no second blank the word
// after the directive is taken, so "begin 644" gives "644". Two blanks after the mode make the
// name empty, since the second blank ends it at once.
TEST(EncodedLine, BeginLineName) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"mode and name", "begin 644 report.txt", "report.txt"},
      {"name with a blank", "begin 644 my file.txt", "my"},
      {"blank behind the name", "begin 644 report.txt ", "report.txt"},
      {"blanks behind the name", "begin 644 report.txt  x", "report.txt"},
      {"no name", "begin 644", "644"},
      {"nothing behind the directive", "begin ", ""},
      {"directive alone", "begin", ""},
      {"empty mode", "begin  report.txt", "report.txt"},
      {"empty name", "begin 644  report.txt", ""},
      {"long name cut", "begin 644 " + Repeat('n', 300), Repeat('n', 255)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (char filler : kFillers) {
      LineRecord line = MakeLine(c.text, filler);
      char name[256];
      // The buffer starts without a NUL, so the comparison holds only if the routine ends the name
      // itself, the empty one and the one cut to 255 characters included.
      std::memset(name, 'X', sizeof name);
      BeginLineName(name, &line);
      EXPECT_EQ(std::string(name), c.expected);
    }
  }
}

// Records a hostile caller may pass: a Len beyond what the line reader ever
// stores and a text with no NUL in it act as a line of 1022 bytes.
TEST(EncodedLine, LenBeyondTheStoredLimitActsAsTheLimit) {
  // Fills the whole record, so the text holds no NUL, then lays head over the start without its
  // terminator. Flags and Len are set last because the fill has overwritten them too.
  const auto record = [](char fill, uint16_t len, const std::string& head = "") {
    LineRecord line;
    std::memset(&line, fill, sizeof line);
    std::memcpy(line.Text, head.data(), head.size());
    line.Len = len;
    line.LineFlags = 0;
    return line;
  };
  ScanState uu = StateWithTable(kUuencodeTable.data(), EncodingKind::kUuencode);
  // 1023 is the first length above the limit and 0xFFFF the largest the 16-bit field can hold.
  for (uint16_t len : {uint16_t{1023}, uint16_t{1024}, uint16_t{0xFFFF}}) {
    SCOPED_TRACE(len);
    LineRecord huge = record('M', len);
    LineRecord limit = record('M', kMaxLineBytes);
    EXPECT_EQ(LineInAlphabet(&huge, kXxencodeTable.data()), LineInAlphabet(&limit, kXxencodeTable.data()));
    // "M" asks for 61 characters, far fewer than the line has, so it is no encoded line. This
    // check has to come before the decoding, which replaces the text and Len of the same record.
    EXPECT_EQ(ClassifyEncodedLine(&huge, &uu), 0);
    // Decoding does not ask whether the line classifies: the count alone decides, and "M" stands
    // for 45 bytes.
    EXPECT_EQ(DecodeEncodedLine(&huge, &uu), 45);
    EXPECT_EQ(huge.Len, 45);

    char name[256];
    LineRecord begin = record('n', len, "begin 644 ");
    BeginLineName(name, &begin);
    EXPECT_EQ(std::string(name), Repeat('n', 255));
  }
  // Table values no table of ours holds (a restored snapshot can hold any):
  // a count above 63 carries no bytes.
  ScanState odd = ZeroState();
  // Every character now means 65. The unpadded length for that count is 88, which is why the line
  // has 88 characters: it classifies as kind 4, yet decoding it must give no bytes.
  std::memset(odd.DecodeTable, 65, sizeof odd.DecodeTable);
  odd.Flags = kFlagsTableLoaded;
  LineRecord line = MakeLine(Repeat('Q', 88));
  EXPECT_EQ(ClassifyEncodedLine(&line, &odd), 4);
  EXPECT_EQ(DecodeEncodedLine(&line, &odd), 0);
  EXPECT_EQ(line.Len, 0);
}

}  // namespace
}  // namespace txf
