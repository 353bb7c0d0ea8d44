// MIME body lines: the end of a quoted-printable body at its boundaries, the
// choice of decoder for a block line, base64 groups with their early end and
// 8-bit arithmetic, and quoted-printable escapes with the counted final NUL.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/base64.h"
#include "codec/decode_tables.h"
#include "codec/quoted_printable.h"
#include "mail/mime_body.h"
#include "mail/mime_header.h"
#include "tests/support/lines.h"

namespace txf {
namespace {

using namespace std::string_literals;
using txtest::MakeLine;
using txtest::StateWithTable;
using txtest::TextOf;
using txtest::ZeroState;

ScanState Base64State() { return StateWithTable(kBase64Table.data(), EncodingKind::kBase64); }

// A base64 line decoded alone, as a body of one line.
void DecodeBase64Alone(LineRecord* line, const ScanState* scan) {
  ScanState copy = *scan;
  DecodeMimeLine(line, &copy);
}
// The quoted-printable decoder in the form of the base64 one, which takes the
// scan state for its table.
void DecodeQuoted(LineRecord* line, const ScanState*) { DecodeQuotedLine(line); }

struct DecodeCase {
  const char* name;
  std::string text;
  std::string expected;
};

// Each case decoded in place, with each filler behind its text.
void ExpectDecodes(const std::vector<DecodeCase>& cases, void (*decode)(LineRecord*, const ScanState*),
                   std::initializer_list<char> fillers) {
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (char filler : fillers) {
      LineRecord line = MakeLine(c.text, filler);
      const ScanState scan = Base64State();
      decode(&line, &scan);
      EXPECT_EQ(TextOf(line), c.expected);
      EXPECT_EQ(line.LineFlags, kLineDecoded);
    }
  }
}

TEST(MimeBody, Base64Lines) {
  std::string bytes57;
  for (int i = 100; i < 157; ++i) bytes57 += static_cast<char>(i);
  const std::vector<DecodeCase> cases = {
      {"one group", "QUJD", "ABC"},
      {"full line of 76", "ZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1+f4CBgoOEhYaHiImKi4yNjo+QkZKTlJWWl5iZmpuc", bytes57},
      {"two padding signs", "QUJDQQ==", "ABCA"},
      {"one padding sign", "QUI=", "AB"},
      {"no padding, three left", "QUJDREU", "ABCDE"},
      {"no padding, two left", "QUJDRA", "ABCD"},
      {"a single character left gives nothing", "QUJDR", "ABC"},
      {"nothing after the first padding sign", "QQ==QUJD", "A"},
      {"a padding sign where no group ends is passed over", "QUJD=QUJD", "ABCABC"},
      {"padding sign alone", "=", ""},
      // Characters outside the alphabet are passed over.
      {"blank inside", "QU JD", "ABC"},
      {"code 128 and above", "\xC1QUJ", "AB"},
      {"stray sign", "Q*UJD", "ABC"},
  };
  ExpectDecodes(cases, DecodeBase64Alone, {'\0', 'A'});
}

TEST(MimeBody, QuotedPrintableLines) {
  // Expected with the final byte 0 that Len counts.
  const std::vector<DecodeCase> cases = {
      {"escapes", "=41=42=43", "ABC\0"s},
      {"escape then text", "=41b", "Ab\0"s},
      {"small hexadecimal stays", "=3d", "=3d\0"s},
      {"soft break gives byte 0 for the terminator", "100=", "100\0"s},
      {"one digit takes the terminator", "ab=4", "ab\x40"s},
      {"escaped escape sign", "==41", "=A\0"s},
      {"empty line", "", "\0"s},
      {"escape sign alone", "=", "\0"s},
      {"bytes 0 and 255", "=FF=00x", "\xFF\0x\0"s},
      // Codes 0 to 15 pass as digits with their own value.
      {"tab as a digit", "=\t5", "\x95\0"s},
      {"eight-bit text unchanged", "\xE9t\xE9", "\xE9t\xE9\0"s},
  };
  ExpectDecodes(cases, DecodeQuoted, {'\0', '0', 'A'});
}

TEST(MimeBody, DecodeMimeLineChoosesByKind) {
  struct Case {
    const char* name;
    bool loaded;
    EncodingKind kind;
    std::string text;
    uint16_t result;
    std::string expected;
    uint16_t flags;
  } cases[] = {
      {"base64", true, EncodingKind::kBase64, "QUJD", 1, "ABC", kLineDecoded},
      {"quoted-printable", true, EncodingKind::kQuoted, "=41", 1, "A\0"s, kLineDecoded},
      {"other kinds are left as they are", true, EncodingKind::kMimeText, "QUJD", 1, "QUJD", kLineDecoded},
      {"base64 needs no loaded table", false, EncodingKind::kBase64, "QUJD", 1, "ABC", kLineDecoded},
      {"no table loaded", false, EncodingKind::kQuoted, "=41", 0, "=41", 0},
      {"empty line", true, EncodingKind::kBase64, "", 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanState scan = StateWithTable(kBase64Table.data(), c.kind);
    if (!c.loaded) scan.Flags = 0;
    LineRecord line = MakeLine(c.text, 'Q');
    EXPECT_EQ(DecodeMimeLine(&line, &scan), c.result);
    EXPECT_EQ(TextOf(line), c.expected);
    EXPECT_EQ(line.LineFlags, c.flags);
  }
}

// A quoted-printable body ends at a boundary line of an open multipart, and
// the next part starts afresh; the closing line of the outermost multipart
// ends the message.
TEST(MimeBody, QuotedBodyEndsAtItsBoundaries) {
  const uint16_t after = kFlags2Mime | kFlags2Boundary | kFlags2FirstBoundary;
  struct Case {
    const char* name;
    bool boundaryKnown;
    std::string text;
    uint16_t flags;
    uint16_t flags2;
    EncodingKind kind;
    std::string expected;
  } cases[] = {
      {"closing boundary ends the message", true, "--XYZ--", 0, kFlags2Boundary, EncodingKind::kMimeText, "--XYZ--"},
      {"boundary ends the body; a part header follows", true, "--XYZ", kFlagsHeader, after, EncodingKind::kMimeText,
       "--XYZ"},
      {"blanks behind a boundary", true, "--XYZ \t", kFlagsHeader, after, EncodingKind::kMimeText, "--XYZ \t"},
      {"text behind it is no boundary", true, "--XYZ tail", kFlagsQuotedBody, kFlags2Mime | kFlags2Boundary,
       EncodingKind::kQuoted, "--XYZ tail\0"s},
      {"shorter line is decoded", true, "--XY", kFlagsQuotedBody, kFlags2Mime | kFlags2Boundary,
       EncodingKind::kQuoted, "--XY\0"s},
      {"other line is decoded", true, "=41", kFlagsQuotedBody, kFlags2Mime | kFlags2Boundary, EncodingKind::kQuoted,
       "A\0"s},
      {"without a known boundary", false, "--XYZ--", kFlagsQuotedBody, kFlags2Mime, EncodingKind::kQuoted,
       "--XYZ--\0"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanState scan = ZeroState();
    scan.Flags2 = kFlags2Mime;
    if (c.boundaryKnown) {
      scan.Flags = kFlagsHeader;
      LineRecord type = MakeLine("Content-Type: multipart/mixed; boundary=XYZ");
      MimeHeaderLine(&type, &scan);
    }
    scan.Flags = kFlagsQuotedBody;
    scan.EncKind = EncodingKind::kQuoted;
    LineRecord line = MakeLine(c.text);
    QuotedBodyLine(&line, &scan);
    EXPECT_EQ(scan.Flags, c.flags);
    EXPECT_EQ(scan.Flags2, c.flags2);
    EXPECT_EQ(TextOf(line), c.expected);
    EXPECT_EQ(scan.EncKind, c.kind);
  }
}

// A Len beyond the stored limit acts as a line of 1022 bytes, and the
// decoded form stays inside the text.
TEST(MimeBody, LenBeyondTheStoredLimitActsAsTheLimit) {
  struct Case {
    const char* name;
    char fill;
    void (*decode)(LineRecord*, const ScanState*);
    uint16_t len;
  } cases[] = {
      {"base64", 'A', DecodeBase64Alone, 766},  // 255 groups and a closing group of two
      {"quoted-printable", 'a', DecodeQuoted, 1023},
      {"quoted-printable escapes", '=', DecodeQuoted, 1022},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineRecord line;
    std::memset(&line, c.fill, sizeof line);
    line.Len = 0xFFFF;
    line.LineFlags = 0;
    ScanState scan = Base64State();
    c.decode(&line, &scan);
    EXPECT_EQ(line.Len, c.len);
    EXPECT_EQ(line.LineFlags, kLineDecoded);
  }
}

}  // namespace
}  // namespace txf
