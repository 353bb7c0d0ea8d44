// MIME header lines and the string routines they share with the line
// reader: keywords in any case, boundary and name values with their limits,
// transfer encodings, and what empty and boundary lines open and close.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mail/keywords.h"
#include "mail/mime_body.h"
#include "mail/mime_header.h"
#include "tests/support/lines.h"

namespace txf {
namespace {

using namespace std::string_literals;
using txtest::MakeLine;
using txtest::ZeroState;

// Each input character sits at an edge of the capital range. @ is the code before A, [ the one
// after Z and the back quote the one before a, so a range test off by one would change them. \xC1
// is A with the top bit set and must stay, which fails if that bit is dropped before the test.
TEST(MimeStrings, LowerCopyLowersOnlyCapitalsAndKeepsToItsCapacity) {
  char out[16];
  std::memset(out, 'X', sizeof out);
  LowerCopy("AbZ@[`\x80\xC1", out, sizeof out);
  EXPECT_STREQ(out, "abz@[`\x80\xC1");

  // The capacity counts the final NUL: with 4, three letters and the NUL are stored and out[4]
  // keeps its X. The X fill makes a write behind the limit visible.
  std::memset(out, 'X', sizeof out);
  LowerCopy("ABCDEF", out, 4);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(out[4], 'X');

  // A capacity of 0 leaves no room even for the NUL, so the first byte must stay as it was.
  std::memset(out, 'X', sizeof out);
  LowerCopy("ABC", out, 0);
  EXPECT_EQ(out[0], 'X');
}

// KeywordMatch compares exactly and returns 0 for a match. "namE=" fails against "name=", so a
// caller that wants any case has to lower the line first. The case of "ab" with n = 3 differs from
// strncmp: both strings end before n characters, and that counts as no match. With n = 0 nothing
// is compared and the result is a match.
TEST(MimeStrings, KeywordMatch) {
  struct Case {
    const char* a;
    const char* b;
    uint16_t n;
    bool match;
  } cases[] = {
      {"name=", "name=\"x\"", 5, true}, {"name=", "namE=", 5, false}, {"abc", "abd", 3, false},
      {"abc", "abd", 2, true},          {"ab", "ab", 3, false},      {"ab", "ab", 2, true},
      {"", "x", 0, true},               {"\xE9", "\xE9", 1, true},
  };
  for (const Case& c : cases) {
    // Only zero or nonzero is checked; the sign of a mismatch is not part of what callers may rely
    // on here.
    EXPECT_EQ(KeywordMatch(c.a, c.b, c.n) == 0, c.match) << c.a << " / " << c.b << " / " << c.n;
  }
}

// FindText gives the offset of the first match, 2 for "name=" in "a name=x name=y". The length
// rules, not the NUL: in "abcdef" with length 4 the search for "ef" fails, although the characters
// are there. An empty pattern is found at 0, even in an empty text.
TEST(MimeStrings, FindText) {
  struct Case {
    const char* text;
    uint16_t textLength;
    const char* pattern;
    int16_t result;
    uint16_t position;
  } cases[] = {
      {"a name=x name=y", 15, "name=", 0, 2},
      {"abc", 3, "bc", 0, 1},
      {"abcdef", 4, "ef", -1, 0},
      {"ABC", 3, "b", -1, 0},
      {"ab", 2, "abc", -1, 0},
      {"abc", 3, "", 0, 0},
      {"", 0, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.pattern);
    // 0xBEEF lies outside every text used here, so it shows whether position was written. A failed
    // search must leave the caller's variable alone.
    uint16_t position = 0xBEEF;
    EXPECT_EQ(FindText(c.text, c.textLength, c.pattern, static_cast<uint16_t>(std::strlen(c.pattern)), &position),
              c.result);
    EXPECT_EQ(position, c.result == 0 ? c.position : 0xBEEF);
  }
}

// The fields the header parsing may change, in one line (of Flags the bits
// of blocks and bodies; the header state's own bits are tested on their own).
std::string Dump(const ScanState& scan, const LineRecord& last) {
  // The longest name, boundary and closing boundary expected in these tests have 79, 77 and 79
  // characters, so the line fits in 512 bytes. Each text is printed beside its stored length, so a
  // length that disagrees with the place of the final NUL shows up as a difference.
  char out[512];
  const unsigned flags = scan.Flags & (kFlagsBlockOpen | kFlagsTableLoaded | kFlagsQuotedBody);
  std::snprintf(out, sizeof out, "flags=%x kind=%d flags2=%x line=%x name='%s'(%d) bound='%s'(%d) close='%s'(%d)",
                flags, static_cast<int>(scan.EncKind), scan.Flags2, last.LineFlags, scan.Name, scan.NameLen,
                scan.Boundary, scan.BoundLen, scan.CloseBoundary, scan.CloseLen);
  return out;
}

// A scan state just after "mime-version:" (in the message header), run
// over the lines.
std::string RunHeader(const std::vector<std::string>& lines, EncodingKind kind, uint16_t flags2, char filler) {
  // One state is carried through all the lines, so a folded line or a boundary line meets what
  // earlier lines left behind. Each line goes to MimeHeaderLine, body text too; no body is decoded
  // here.
  ScanState scan = ZeroState();
  scan.Flags = kFlagsHeader;
  scan.Flags2 = flags2;
  scan.EncKind = kind;
  LineRecord line = MakeLine("");
  for (const std::string& text : lines) {
    // The record is built afresh for each line, so the LineFlags in the result belong to the last
    // line only.
    line = MakeLine(text, filler);
    MimeHeaderLine(&line, &scan);
  }
  return Dump(scan, line);
}

// The state as RunHeader was given it: kind 8 is kMimeText and flags2 100 is kFlags2Mime. A case
// that expects this text shows that its lines had no effect on the printed fields.
constexpr const char* kNothing = "flags=0 kind=8 flags2=100 line=0 name=''(0) bound=''(0) close=''(0)";
// The stored forms include the hyphens of the boundary line: two in front make XYZ 5 long, and two
// more behind make the closing form 7 long.
constexpr const char* kXyz = "bound='--XYZ'(5) close='--XYZ--'(7)";

// In flags2, 300 is kFlags2Mime with kFlags2Boundary, 200, added once a boundary is taken. The
// empty value is such a case: "boundary=" followed by an unfolded line still gives 300, with "--"
// of length 2 and "----" of length 4. In the case with escapes, X%59 gives XY, as 0x59 is Y, and
// the second section adds Z.
TEST(MimeHeader, FieldsAndParameters) {
  // Longer than both limits, 75 for a boundary and 79 for a name. A boundary cut at 75 is stored
  // with 77 characters and its closing form with 79. In sections of 60 and 40 the limit holds for
  // the joined value, so 15 characters of the second section remain.
  const std::string hundred(100, 'n');
  struct Case {
    const char* name;
    // The lines are fed in order to one state. A line that begins with a blank or tab continues
    // the field before it, which is why the same parameter counts behind Content-Type and is
    // ignored behind Subject.
    std::vector<std::string> lines;
    std::string expected;
  } cases[] = {
      {"quoted boundary, keyword in any case",
       {"CONTENT-Type: multipart/mixed; BOUNDARY=\"XyZ\""},
       "flags=0 kind=8 flags2=300 line=0 name=''(0) bound='--XyZ'(5) close='--XyZ--'(7)"},
      {"unquoted boundary", {"Content-Type: multipart/mixed; boundary=XYZ"},
       std::string("flags=0 kind=8 flags2=300 line=0 name=''(0) ") + kXyz},
      {"unquoted boundary ends at a semicolon", {"Content-Type: multipart/mixed; boundary=XYZ;x=1"},
       std::string("flags=0 kind=8 flags2=300 line=0 name=''(0) ") + kXyz},
      {"unquoted boundary ends at a blank", {"Content-Type: multipart/mixed; boundary=XYZ (mixed)"},
       std::string("flags=0 kind=8 flags2=300 line=0 name=''(0) ") + kXyz},
      {"boundary without a closing quote runs to the end",
       {"Content-Type: multipart/mixed; boundary=\"XYZ; x=1"},
       "flags=0 kind=8 flags2=300 line=0 name=''(0) bound='--XYZ; x=1'(10) close='--XYZ; x=1--'(12)"},
      {"boundary cut after 75 characters",
       {"Content-Type: multipart/mixed; boundary=\"" + hundred + "\""},
       "flags=0 kind=8 flags2=300 line=0 name=''(0) bound='--" + hundred.substr(0, 75) + "'(77) close='--" +
           hundred.substr(0, 75) + "--'(79)"},
      {"boundary wins over a name",
       {"Content-Type: multipart/mixed; name=\"a.txt\"; boundary=\"XYZ\""},
       std::string("flags=0 kind=8 flags2=300 line=0 name=''(0) ") + kXyz},
      {"name in the content type",
       {"Content-Type: image/jpeg; name=\"Photo.JPG\""},
       "flags=0 kind=8 flags2=100 line=0 name='Photo.JPG'(9) bound=''(0) close=''(0)"},
      {"filename in the disposition",
       {"content-disposition: attachment; FILENAME=\"Report.pdf\""},
       "flags=0 kind=8 flags2=100 line=0 name='Report.pdf'(10) bound=''(0) close=''(0)"},
      {"name cut after 79 characters",
       {"Content-Disposition: attachment; filename=\"" + hundred + "\""},
       "flags=0 kind=8 flags2=100 line=0 name='" + hundred.substr(0, 79) + "'(79) bound=''(0) close=''(0)"},
      {"a later name replaces an earlier one",
       {"Content-Type: text/plain; name=\"first.txt\"", "Content-Disposition: inline; filename=\"b\""},
       "flags=0 kind=8 flags2=100 line=0 name='b'(1) bound=''(0) close=''(0)"},
      {"keyword not at the start", {" Content-Type: multipart/mixed; boundary=\"XYZ\""}, kNothing},
      {"parameter on a folded line", {"Content-Type: multipart/mixed;", "\tboundary=\"XYZ\""},
       std::string("flags=0 kind=8 flags2=300 line=0 name=''(0) ") + kXyz},
      {"parameter on a line folded twice", {"Content-Type: multipart/mixed;", " x=y;", "  boundary=XYZ"},
       std::string("flags=0 kind=8 flags2=300 line=0 name=''(0) ") + kXyz},
      {"name on a folded disposition line", {"Content-Disposition: attachment;", " filename=\"r.pdf\""},
       "flags=0 kind=8 flags2=100 line=0 name='r.pdf'(5) bound=''(0) close=''(0)"},
      {"a folded line of another field holds no parameter", {"Subject: x", " boundary=\"XYZ\"; name=a"}, kNothing},
      {"unquoted name", {"Content-Type: application/x-msdownload; name=clam.exe"},
       "flags=0 kind=8 flags2=100 line=0 name='clam.exe'(8) bound=''(0) close=''(0)"},
      {"a parameter that only ends in name= comes after one that is name=",
       {"Content-Type: a; x-name=no; name=yes"},
       "flags=0 kind=8 flags2=100 line=0 name='yes'(3) bound=''(0) close=''(0)"},
      {"NUL ends the line's text", {"Content-Type: a\0; boundary=\"XYZ\""s}, kNothing},
      {"value ends at a NUL",
       {"Content-Type: a; name=\"ab\0cd\""s},
       "flags=0 kind=8 flags2=100 line=0 name='ab'(2) bound=''(0) close=''(0)"},
      {"keyword longer than the line", {"content-typ"}, kNothing},
      {"blanks and a tab behind the =", {"Content-Type: multipart/mixed; boundary= \t\"XYZ\""},
       std::string("flags=0 kind=8 flags2=300 line=0 name=''(0) ") + kXyz},
      {"the value on the folded line behind the =", {"Content-Type: multipart/mixed; boundary=", "  \"XYZ\"; x=y"},
       std::string("flags=0 kind=8 flags2=300 line=0 name=''(0) ") + kXyz},
      {"the name on the folded line behind the =", {"Content-Disposition: attachment; filename= ", "\tr.pdf"},
       "flags=0 kind=8 flags2=100 line=0 name='r.pdf'(5) bound=''(0) close=''(0)"},
      {"a parameter of its own on the folded line behind the =",
       {"Content-Type: multipart/mixed; name=", " boundary=XYZ"},
       std::string("flags=0 kind=8 flags2=300 line=0 name=''(0) ") + kXyz},
      {"an empty value with no folded line behind it", {"Content-Type: multipart/mixed; boundary=", "Subject: \"XYZ\""},
       "flags=0 kind=8 flags2=300 line=0 name=''(0) bound='--'(2) close='----'(4)"},
      {"sections with a charset and escapes", {"Content-Type: multipart/mixed; boundary*0*=us-ascii''X%59;", " boundary*1=Z"},
       std::string("flags=0 kind=8 flags2=300 line=0 name=''(0) ") + kXyz},
      {"sections cut after 75 characters as the plain form is",
       {"Content-Type: multipart/mixed; boundary*0=" + hundred.substr(0, 60) + "; boundary*1=" + hundred.substr(60)},
       "flags=0 kind=8 flags2=300 line=0 name=''(0) bound='--" + hundred.substr(0, 75) + "'(77) close='--" +
           hundred.substr(0, 75) + "--'(79)"},
      {"a later section without a first one is no boundary", {"Content-Type: multipart/mixed; boundary*1=XYZ"},
       kNothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The filler stands behind the line's text. A quote there would open or close a value for code
    // that reads past Len, for example behind a bare "boundary=", so both fillers must give the
    // same result.
    for (char filler : {'\0', '"'}) {
      EXPECT_EQ(RunHeader(c.lines, EncodingKind::kMimeText, kFlags2Mime, filler), c.expected);
    }
  }
}

// The value is matched in any case and with blanks and tabs before it skipped. What is not one of
// the two known encodings, including the shortened "base6" and an empty value, gives kMimeText.
TEST(MimeHeader, TransferEncoding) {
  struct Case {
    const char* line;
    EncodingKind expected;
  } cases[] = {
      {"Content-Transfer-Encoding: \t BASE64", EncodingKind::kBase64},
      {"content-transfer-encoding:base64", EncodingKind::kBase64},
      {"Content-Transfer-Encoding: Quoted-Printable", EncodingKind::kQuoted},
      {"Content-Transfer-Encoding: 7bit", EncodingKind::kMimeText},
      {"Content-Transfer-Encoding: base6", EncodingKind::kMimeText},
      {"Content-Transfer-Encoding:", EncodingKind::kMimeText},
      {"Content-Transfer-Encoding: \t ", EncodingKind::kMimeText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    for (char filler : {'\0', 'b'}) {
      ScanState scan = ZeroState();
      scan.Flags = kFlagsHeader;
      // Starting from kNone, which no case expects, proves that the line itself set the kind, also
      // where the result is kMimeText.
      scan.EncKind = EncodingKind::kNone;
      LineRecord line = MakeLine(c.line, filler);
      MimeHeaderLine(&line, &scan);
      EXPECT_EQ(scan.EncKind, c.expected);
    }
  }
}

// Besides the values above, kind 6 is kBase64 and 7 is kQuoted, and line=1 marks the empty line at
// which a base64 block starts. In flags2, 1000 stands while the preamble runs and 4000 from the
// first boundary line on. So the header line, the empty line and "--XYZ" take flags2 from 100 over
// 300 and 1300 to 4300; the closing line then removes 100 and leaves 4200.
TEST(MimeHeader, EmptyLinesAndBoundaryLines) {
  const std::string type = "Content-Type: multipart/mixed; boundary=\"XYZ\"";
  struct Case {
    const char* name;
    // The encoding in force before the first line, as if a transfer encoding field had already
    // been read. This lets a case consist of the empty line alone.
    EncodingKind kind;
    uint16_t flags2;
    std::vector<std::string> lines;
    // A boundary line must also clear what the part before it set: after a named quoted-printable
    // part the next "--XYZ" leads back to an empty name, kind 8 and flags 0, so the empty line
    // that follows opens nothing.
    std::string expected;
  } cases[] = {
      {"base64 body starts a block", EncodingKind::kBase64, kFlags2Mime, {""},
       "flags=0 kind=6 flags2=100 line=1 name=''(0) bound=''(0) close=''(0)"},
      {"quoted-printable body opens", EncodingKind::kQuoted, kFlags2Mime, {""},
       "flags=40 kind=7 flags2=100 line=0 name=''(0) bound=''(0) close=''(0)"},
      {"other text opens nothing", EncodingKind::kMimeText, kFlags2Mime, {""}, kNothing},
      {"blanks are no empty line", EncodingKind::kBase64, kFlags2Mime, {"   "},
       "flags=0 kind=6 flags2=100 line=0 name=''(0) bound=''(0) close=''(0)"},
      {"a closing boundary before does not keep a part's body from opening", EncodingKind::kBase64,
       kFlags2Mime | kFlags2ClosedBase64, {""}, "flags=0 kind=6 flags2=8100 line=1 name=''(0) bound=''(0) close=''(0)"},
      {"first empty line starts the preamble", EncodingKind::kMimeText, kFlags2Mime, {type, ""},
       std::string("flags=0 kind=8 flags2=1300 line=0 name=''(0) ") + kXyz},
      {"a shorter line is no boundary", EncodingKind::kMimeText, kFlags2Mime, {type, "", "--XY"},
       std::string("flags=0 kind=8 flags2=1300 line=0 name=''(0) ") + kXyz},
      {"boundary lines match case exactly", EncodingKind::kMimeText, kFlags2Mime, {type, "", "--xyz"},
       std::string("flags=0 kind=8 flags2=1300 line=0 name=''(0) ") + kXyz},
      {"first boundary line ends the preamble", EncodingKind::kMimeText, kFlags2Mime, {type, "", "text", "--XYZ"},
       std::string("flags=0 kind=8 flags2=4300 line=0 name=''(0) ") + kXyz},
      {"no second preamble", EncodingKind::kMimeText, kFlags2Mime, {type, "", "--XYZ", "", "text", ""},
       std::string("flags=0 kind=8 flags2=4300 line=0 name=''(0) ") + kXyz},
      {"blanks behind a boundary line", EncodingKind::kMimeText, kFlags2Mime, {type, "", "--XYZ \t"},
       std::string("flags=0 kind=8 flags2=4300 line=0 name=''(0) ") + kXyz},
      {"text behind it is no boundary line", EncodingKind::kMimeText, kFlags2Mime, {type, "", "--XYZ tail"},
       std::string("flags=0 kind=8 flags2=1300 line=0 name=''(0) ") + kXyz},
      {"the closing line of the message ends MIME mode", EncodingKind::kMimeText, kFlags2Mime,
       {type, "", "--XYZ", "", "text", "--XYZ--"}, std::string("flags=0 kind=8 flags2=4200 line=0 name=''(0) ") + kXyz},
      {"the boundary line of the header's own boundary is a header line", EncodingKind::kMimeText, kFlags2Mime,
       {type, "--XYZ"}, std::string("flags=0 kind=8 flags2=300 line=0 name=''(0) ") + kXyz},
      {"a boundary line in a part's header begins the next part", EncodingKind::kMimeText, kFlags2Mime,
       {type, "", "--XYZ", "Content-Type: a; name=one", "Content-Transfer-Encoding: base64", "--XYZ"},
       std::string("flags=0 kind=8 flags2=4300 line=0 name=''(0) ") + kXyz},
      {"a closing line in a part's header ends the message", EncodingKind::kMimeText, kFlags2Mime,
       {type, "", "--XYZ", "--XYZ--", "Content-Transfer-Encoding: base64", ""},
       std::string("flags=0 kind=8 flags2=4200 line=0 name=''(0) ") + kXyz},
      {"a part's name and encoding are its own", EncodingKind::kMimeText, kFlags2Mime,
       {type, "", "--XYZ", "Content-Type: a; name=one", "Content-Transfer-Encoding: quoted-printable", "", "body",
        "--XYZ", ""},
       std::string("flags=0 kind=8 flags2=4300 line=0 name=''(0) ") + kXyz},
      {"base64 part of a multipart message", EncodingKind::kMimeText, kFlags2Mime,
       {type, "", "--XYZ", "Content-Transfer-Encoding: base64", ""},
       std::string("flags=0 kind=6 flags2=4300 line=1 name=''(0) ") + kXyz},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Z is the character missing from "--XY": a comparison that ignored the line's length would
    // find all five characters of "--XYZ" and take the shorter line for the boundary.
    for (char filler : {'\0', 'Z'}) {
      EXPECT_EQ(RunHeader(c.lines, c.kind, c.flags2, filler), c.expected);
    }
  }
}

// Records a hostile caller may pass: a Len beyond the stored limit, and a
// boundary length beyond its field (a restored snapshot may hold any).
TEST(MimeHeader, LengthsBeyondTheirFieldsStayInside) {
  ScanState scan = ZeroState();
  scan.Flags = kFlagsHeader;
  scan.Flags2 = kFlags2Mime;
  LineRecord line;
  // The fill also covers the record's other fields, and Text gets no NUL. The name's opening quote
  // is never closed inside Text, so only the limits can end the value.
  std::memset(&line, '"', sizeof line);
  const std::string head = "Content-Type: x; name=\"";
  std::memcpy(line.Text, head.data(), head.size());
  std::memset(line.Text + head.size(), 'n', kLineTextSize - head.size());
  line.Len = 0xFFFF;
  MimeHeaderLine(&line, &scan);
  EXPECT_EQ(scan.NameLen, 79);
  // Building the string from the bare pointer also needs a NUL behind the 79th character.
  EXPECT_EQ(std::string(scan.Name), std::string(79, 'n'));

  // A restored snapshot may hold any nesting: the levels and the boundary
  // lengths are taken no further than their fields.
  ScanState odd = ZeroState();
  odd.Flags2 = kFlags2Mime | kFlags2Boundary;
  // All bits set gives any unsigned count or length read from these bytes its largest value.
  std::memset(odd.DecodeTable, 0xFF, sizeof odd.DecodeTable);
  // The boundary fields are filled to their last byte, without a NUL. They begin with x and not
  // with a hyphen, so neither line below can equal them.
  std::memset(odd.Boundary, 'x', sizeof odd.Boundary);
  odd.BoundLen = 200;
  std::memset(odd.CloseBoundary, 'x', sizeof odd.CloseBoundary);
  odd.CloseLen = 255;
  // One line has the form of a boundary line and the other that of a closing line, so both
  // comparisons are driven with the oversized lengths.
  for (const std::string& text : {"--" + std::string(100, 'x'), "--" + std::string(100, 'x') + "--"}) {
    LineRecord boundary = MakeLine(text);
    MimeHeaderLine(&boundary, &odd);
    // The same line then goes through the body path, which needs this flag. It comes second
    // because QuotedBodyLine decodes a line that is no boundary in place, and the header path
    // should see the text unchanged.
    odd.Flags = kFlagsQuotedBody;
    QuotedBodyLine(&boundary, &odd);
  }
  // Neither line was taken for a boundary: a closing line would have removed kFlags2Mime, and a
  // part's boundary line would have added kFlags2FirstBoundary.
  EXPECT_EQ(odd.Flags2, kFlags2Mime | kFlags2Boundary);
}

}  // namespace
}  // namespace txf
