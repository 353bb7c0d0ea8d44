// Line output: single bytes by file type, the double-byte pairs of each set,
// EUC and 7-bit JIS turned into Shift-JIS, backspace, tab and form feed, and
// a line whose Len says more than it holds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/proc.h"
#include "tests/support/harness.h"
#include "tests/support/lines.h"
#include "text/emit_line.h"

namespace {

using txtest::MakeLine;

// Gives the tests the filter's own state behind the document, so that they can call the line
// output directly instead of going through the read loop.
txf::Proc* P(txtest::Doc& doc) { return static_cast<txf::Proc*>(doc.Proc()); }

// The recording of one line shown in a stream of the given type.
std::string Show(uint32_t type, const std::string& bytes, char filler = '\0',
                 void (*show)(LineRecord*, txf::Proc*) = txf::EmitLine) {
  // The document has no text of its own, so the recording holds only what the one line put out. A
  // new document for each call also keeps one case from affecting the next.
  txtest::Doc doc("", type);
  LineRecord line = MakeLine(bytes, filler);
  show(&line, P(doc));
  return doc.Compact();
}

// Expected is the compact recording: printable text in quotes, C with the hex code for other
// characters, S1 for a tab and S4 for a form feed. "a\tb" thus reads "a" S1 "b". Bytes that hold a
// NUL are built with an explicit length, or the string would end there.
struct Case {
  const char* Name;
  uint32_t Type;
  std::string Bytes;
  std::string Expected;
};

// The range cases put the codes on both sides of each limit next to each other. For Shift-JIS,
// 0x80 stands alone, 0x81 and 0x9F take a second byte, 0xA0 and 0xDF stand alone, 0xE0 and 0xFC
// take one again, and 0xFD does not. EUC pairs lose their high bits and are then converted: A4 A2
// becomes JIS 24 22 and comes out as 82A0. A first byte with nothing behind it, or with a NUL
// there, puts out nothing, while a lone 0x8E is shown.
TEST(EmitLine, SingleAndDoubleByteSets) {
  const Case cases[] = {
      {"empty line", kTypeShiftJis, "", ""},
      {"ansi: high and control bytes as they are", kTypeAnsi8, "A\xE9\x1B\x7F\x01", R"("A" CE9 C1B C7F C1)"},
      {"latin2: high byte", kTypeLatin2, "\xE9", "CE9"},
      {"tab, form feed and NUL", kTypeAnsi8, std::string("a\tb\fc\0d", 7), R"("a" S1 "b" S4 "cd")"},
      {"ansi shows backspace", kTypeAnsi8, "a\bb", R"("a" C8 "b")"},
      {"ascii 8 bit hides backspace", kTypeAscii8, "a\bb", R"("ab")"},
      {"shift-jis hides backspace", kTypeShiftJis, "a\bb", R"("ab")"},
      {"euc hides backspace", kTypeJapaneseEuc, "a\bb", R"("ab")"},
      {"shift-jis pair", kTypeShiftJis, "\x82\xA0", "C82A0"},
      {"shift-jis ascii and katakana", kTypeShiftJis, "A\xB1", R"("A" CB1)"},
      {"shift-jis second byte untested", kTypeShiftJis, "\x82\x41", "C8241"},
      {"shift-jis range ends", kTypeShiftJis, "\x80\x81\x40\x9F\x40\xA0\xDF\xE0\x40\xFC\x40\xFD",
       "C80 C8140 C9F40 CA0 CDF CE040 CFC40 CFD"},
      {"gb range ends", kTypeChineseGb, "\xA0\xA1\xA1\xA9\xA1\xAA\xAF\xB0\xA1\xF7\xA1\xF8",
       "CA0 CA1A1 CA9A1 CAA CAF CB0A1 CF7A1 CF8"},
      {"hangul range ends", kTypeKoreanHangul, "\xA1\xA1\xAC\xA1\xAD\xB0\xA1\xC8\xA1\xC9\xCA\xA1\xFD\xA1\xFE",
       "CA1A1 CACA1 CAD CB0A1 CC8A1 CC9 CCAA1 CFDA1 CFE"},
      {"big 5 range ends", kTypeChineseBig5, "\xA1\x40\xC6\x40\xC7\xC8\xC9\x40\xF9\x40\xFA",
       "CA140 CC640 CC7 CC8 CC940 CF940 CFA"},
      {"euc pair", kTypeJapaneseEuc, "\xA4\xA2", "C82A0"},
      {"euc row 0x5F", kTypeJapaneseEuc, "\xDF\xA1", "CE040"},
      {"euc 0x8E alone", kTypeJapaneseEuc, "\x8E", "C8E"},
      {"euc 0x8E before ascii", kTypeJapaneseEuc, "\x8E" "A", R"(C8E "A")"},
      {"euc half-width katakana", kTypeJapaneseEuc, "\x8E\xB1\xA4\xA2\x8E\xDF", "CB1 C82A0 CDF"},
      {"shift-jis first byte last", kTypeShiftJis, "A\x82", R"("A")"},
      {"gb first byte last", kTypeChineseGb, "A\xB0", R"("A")"},
      {"hangul first byte last", kTypeKoreanHangul, "A\xB0", R"("A")"},
      {"big 5 first byte last", kTypeChineseBig5, "A\xA1", R"("A")"},
      {"euc first byte last", kTypeJapaneseEuc, "A\xA4", R"("A")"},
      {"first byte before NUL", kTypeShiftJis, std::string("\x82\0B", 3), R"("B")"},
      {"a pair swallows the byte after it", kTypeShiftJis, "\x82\x09" "A", R"(C8209 "A")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Show(c.Type, c.Bytes), c.Expected);
  }
}

// Escape sequences switch the mode and are not shown themselves; an unknown or incomplete one is
// shown, ESC included. In katakana mode 0x21 to 0x5F gain the high bit, so 0x31 comes out as B1,
// while 0x60 stays a grave accent. The first byte of a broken pair is dropped at a NUL or at the
// end of the line, but shown as a single character before a space.
TEST(EmitLine, SevenBitJis) {
  const Case cases[] = {
      {"ascii until an escape", kTypeJis7, "$B", R"("$B")"},
      {"two-byte mode by ESC $ B", kTypeJis7, "\x1B$B\x24\x22\x30\x21\x1B(BA", R"(C82A0 C889F "A")"},
      {"two-byte mode by ESC $ @", kTypeJis7, "\x1B$@\x5F\x21\x7E\x7E", "CE040 CEFFC"},
      {"ESC ( J back to single bytes", kTypeJis7, "\x1B$B\x24\x22\x1B(J\x24\x22", R"(C82A0 "$" C22)"},
      {"katakana mode", kTypeJis7, "\x1B(I\x21\x31\x5F\x60 \x1B(Bx", R"(CA1 CB1 CDF "` x")"},
      {"incomplete pair at the end", kTypeJis7, "a\x1B$B\x24", R"("a")"},
      {"pair cut by a NUL", kTypeJis7, std::string("\x1B$B\x24\0\x24\x22", 7), "C82A0"},
      {"pair cut by a space", kTypeJis7, "\x1B$B\x24 \x24\x22", R"("$ " C82A0)"},
      {"tab, form feed, backspace in two-byte mode", kTypeJis7, "\x1B$B\t\f\b\x24\x22", "S1 S4 C82A0"},
      {"unknown escape shown", kTypeJis7, "\x1B(Z", R"(C1B "(Z")"},
      {"escape cut by the end of the line", kTypeJis7, "\x1B$", R"(C1B "$")"},
      {"8-bit bytes singly", kTypeJis7, "\x82\xA0\x1B", "C82 CA0 C1B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Show(c.Type, c.Bytes), c.Expected);
  }
}

// Both lines go through one document, since Show would start afresh for each. The second holds the
// same two bytes that made a pair in the first, and must come out as "$" and C22; a mode carried
// over would give C82A0 again.
TEST(EmitLine, SevenBitJisStartsEveryLineWithSingleBytes) {
  txtest::Doc doc("", kTypeJis7);
  LineRecord first = MakeLine("\x1B$B\x24\x22");
  LineRecord second = MakeLine("\x24\x22");
  txf::EmitLine(&first, P(doc));
  txf::EmitLine(&second, P(doc));
  EXPECT_EQ(doc.Compact(), R"(C82A0 "$" C22)");
}

// A decoded line may leave stale bytes behind Len; a pair or an escape
// sequence never reaches into them.
TEST(EmitLine, LooksNoFurtherThanLen) {
  const Case cases[] = {
      {"shift-jis", kTypeShiftJis, "A\x82", R"("A")"},
      {"euc", kTypeJapaneseEuc, "A\xA4", R"("A")"},
      {"euc single shift", kTypeJapaneseEuc, "\x8E", "C8E"},
      {"jis pair", kTypeJis7, "\x1B$B\x24", ""},
      {"jis escape", kTypeJis7, "\x1B$", R"(C1B "$")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // 0xA2 could serve as the second byte of the Shift-JIS and EUC pairs: A4 A2 would come out as
    // C82A0.
    EXPECT_EQ(Show(c.Type, c.Bytes, '\xA2'), c.Expected);
    // A 'B' would complete ESC $ to the switch into two-byte mode, and the lone 0x24 to a pair.
    EXPECT_EQ(Show(c.Type, c.Bytes, 'B'), c.Expected);
  }
}

TEST(EmitLine, LenAboveTheTextIsCut) {
  // After lies behind the record, so output running past it would meet the 'z' bytes there and
  // show them in the recording.
  struct {
    LineRecord Line;
    char After[32];
  } record;
  std::memset(&record, 'z', sizeof record);
  // With no NUL in the text, only the size of the array can end the line.
  std::memset(record.Line.Text, 'a', sizeof record.Line.Text);
  record.Line.Text[sizeof record.Line.Text - 1] = '\x82';  // a first byte as the very last byte
  record.Line.Len = 4000;
  const std::string expected = "\"" + std::string(sizeof record.Line.Text - 1, 'a') + "\"";
  for (uint32_t type : {kTypeShiftJis, kTypeJis7}) {
    SCOPED_TRACE(type);
    txtest::Doc doc("", type);
    txf::EmitLine(&record.Line, P(doc));
    // The last byte fares differently by type: Shift-JIS drops it as a pair without its second
    // byte, 7-bit JIS shows it singly as C82. The plain output below leaves it out because it is
    // not printable ASCII.
    EXPECT_EQ(doc.Compact(), type == kTypeJis7 ? expected + " C82" : expected);
  }
  txtest::Doc doc("", kTypeAscii7);
  txf::EmitPlainLine(&record.Line, P(doc));
  EXPECT_EQ(doc.Compact(), expected);
}

// The stream's type plays no part here: even in a Shift-JIS stream, 82 A0 is two bytes outside
// printable ASCII and not a pair.
TEST(EmitPlainLine, PrintableAsciiTabsAndFormFeeds) {
  const Case cases[] = {
      {"text, tab and form feed", kTypeAscii7, "A\tB\fC ~", R"("A" S1 "B" S4 "C ~")"},
      {"everything else left out", kTypeAscii7, std::string("a\0\b\x1B\x7F\xE9\x82\xA0z", 9), R"("az")"},
      {"no pairs in a double-byte stream", kTypeShiftJis, "\x82\xA0", ""},
      {"empty line", kTypeAnsi7, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Show(c.Type, c.Bytes, '\0', txf::EmitPlainLine), c.Expected);
  }
}

// Two JIS rows share one first byte: odd rows take the second bytes 0x40 to 0x9E, leaving out 0x7F
// (21 5F gives 817E, 21 60 gives 8180), and even rows take 0x9F to 0xFC. After row 0x5E the first
// byte jumps from 0x9F to 0xE0, past the codes that stand for single-byte katakana.
TEST(JisToShiftJis, RowAndCellEnds) {
  struct {
    uint8_t J1, J2;
    uint16_t Expected;
  } const cases[] = {
      {0x21, 0x21, 0x8140}, {0x21, 0x5F, 0x817E}, {0x21, 0x60, 0x8180}, {0x21, 0x7E, 0x819E},
      {0x22, 0x21, 0x819F}, {0x22, 0x7E, 0x81FC}, {0x30, 0x21, 0x889F}, {0x5E, 0x7E, 0x9FFC},
      {0x5F, 0x21, 0xE040}, {0x74, 0x26, 0xEAA4}, {0x7E, 0x7E, 0xEFFC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.J1) << " " << int(c.J2));
    EXPECT_EQ(txf::JisToShiftJis(c.J1, c.J2), c.Expected);
  }
}

}  // namespace
