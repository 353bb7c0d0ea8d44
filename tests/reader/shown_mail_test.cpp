// The structure of mails from the lines the filter shows of them: every
// shown line of messages made with Python's EmailMessage (and of Python's
// own test messages) is classified as the walk over the message's own lines
// classifies the line it shows, with the text's bytes and without; then what
// is known of the lines the filter hid, on small mails made to show each way
// of hiding.
#include "reader/shown_mail.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>

#include "tests/mailtext/oracle.h"
#include "tests/reader/shown_lines.h"
#include "tests/support/encode.h"
#include "tests/support/tools.h"

namespace txview {
namespace {

using txmailtest::FilterLine;
using txmailtest::FilterLines;
using txmailtest::Shown;

// The lines of a text, cut at CR LF, LF or CR.
std::vector<std::string> RawLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

ReadBytesFn BytesOf(const std::string& text) {
  return [&text](uint64_t offset, char* buffer, size_t size) -> size_t {
    if (offset >= text.size()) return 0;
    const size_t n = std::min<size_t>(size, text.size() - offset);
    std::memcpy(buffer, text.data() + offset, n);
    return n;
  };
}

std::unique_ptr<ShownMail> Follower(Charsets& charsets, const std::string& text, bool withBytes) {
  return std::make_unique<ShownMail>(charsets, std::string(), withBytes ? BytesOf(text) : ReadBytesFn(), true);
}

ShownMailLine Follow(ShownMail& shown, const FilterLine& s) {
  return shown.Line({s.Bytes, s.Cut, s.HoldsObject, s.KindWord, s.Position});
}

// Each shown line against the raw line it shows (the next one with its
// text, or with the text the filter's decoding gives it): the same kind and
// part, and with the bytes a quoted-printable line ends softly exactly when
// its raw line does, and (when the header is a MIME message's) every line of
// the MIME message is paired. Without the bytes, an empty line while a
// base64 part is hidden cannot be placed, and is passed over. Answers the
// raw lines the filter hid.
size_t ExpectShownAsWalked(const std::string& text, bool withBytes) {
  Charsets charsets;
  MimeWalker raw(charsets);
  const std::vector<std::string> rawLines = RawLines(text);
  std::vector<MailLine> rawKinds;
  for (const std::string& line : rawLines) rawKinds.push_back(raw.Line(line));
  std::unique_ptr<ShownMail> shown = Follower(charsets, text, withBytes);
  const bool mimeHeader = raw.Part(0).Header.Find("mime-version") != nullptr;
  size_t hidden = 0;
  size_t j = 0;
  bool cut = false;
  // Where each part that ended was found to lie, against Python's reading of
  // the bytes: every leaf part read all through beside the shown lines.
  const MimeMessage parsed = ParseMime(text, charsets);
  size_t placed = 0;
  auto checkEnded = [&] {
    for (const EndedPart& e : shown->Ended()) {
      const MimePart& p = *e.Part;
      if (!e.Known || p.IsMultipart() || p.IsMessage() || p.Index >= parsed.Bodies.size()) continue;
      EXPECT_EQ(e.Begin, parsed.Bodies[p.Index].Begin) << "body of part " << p.Index;
      EXPECT_EQ(e.End, parsed.Bodies[p.Index].End) << "body of part " << p.Index;
      ++placed;
    }
  };
  for (const FilterLine& s : FilterLines(text)) {
    const ShownMailLine got = Follow(*shown, s);
    checkEnded();
    if (cut) {
      cut = s.Cut;
      continue;
    }
    cut = s.Cut;
    // A cut line shows the start of its raw line.
    auto shows = [&](const std::string& r) { return s.Cut ? r.substr(0, s.Bytes.size()) == s.Bytes : r == s.Bytes; };
    size_t k = j;
    while (k < rawLines.size() && !shows(rawLines[k]) && !shows(FilterQuotedLine(rawLines[k]))) ++k;
    if (k == rawLines.size()) {
      ADD_FAILURE() << "no line shows as " << Shown(s.Bytes);
      return hidden;
    }
    hidden += k - j;
    j = k + 1;
    if (got.InHiddenPart && !withBytes) continue;
    const std::string where = "line " + std::to_string(k + 1) + ": " + Shown(rawLines[k]);
    EXPECT_EQ(MailLineKindName(got.Kind), std::string(MailLineKindName(rawKinds[k].Kind))) << where;
    EXPECT_EQ(got.EndsHeader, rawKinds[k].EndsHeader) << where;
    EXPECT_EQ(got.Part, rawKinds[k].Part) << where;
    if (withBytes && got.Decoded) {
      EXPECT_EQ(got.SoftBreak, EndsWithSoftBreak(rawLines[k])) << where;
    }
    if (withBytes && shown->InMime() && mimeHeader) {
      EXPECT_TRUE(got.Paired) << where;
    }
  }
  shown->End();
  checkEnded();
  const bool leaves = std::any_of(parsed.Parts.begin(), parsed.Parts.end(),
                                  [](const MimePart& p) { return !p.IsMultipart() && !p.IsMessage(); });
  if (withBytes && mimeHeader && leaves) {
    EXPECT_GT(placed, 0u);
  }
  // The parts are known once their headers are complete.
  EXPECT_EQ(shown->PartCount(), raw.Parts().size());
  for (size_t i = 0; i < std::min(shown->PartCount(), raw.Parts().size()); ++i) {
    EXPECT_EQ(shown->Part(i).Type, raw.Part(i).Type) << "part " << i;
    EXPECT_EQ(shown->Part(i).FileName, raw.Part(i).FileName) << "part " << i;
  }
  return hidden;
}

TEST(ShownMail, MessagesMadeWithEmailMessage) {
  txtest::ScratchDir dir;
  ASSERT_TRUE(txmailtest::Oracle("messages " + dir.Path() + " 21 60").empty());
  size_t hidden = 0;
  for (int i = 0; i < 60; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "m%02d.eml", i);
    SCOPED_TRACE(name);
    const std::string text = txtest::ReadFile(dir / name);
    ASSERT_FALSE(text.empty());
    for (bool withBytes : {true, false}) {
      SCOPED_TRACE(withBytes ? "with the bytes" : "alone");
      hidden += ExpectShownAsWalked(text, withBytes);
    }
  }
  EXPECT_GT(hidden, 0u);
}

TEST(ShownMail, PythonsOwnTestMessages) {
  const std::string folder = "/usr/lib/python3.11/test/test_email/data";
  DIR* d = opendir(folder.c_str());
  ASSERT_NE(d, nullptr);
  std::vector<std::string> names;
  while (const dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n.size() > 4 && n.substr(0, 4) == "msg_") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  ASSERT_GT(names.size(), 40u);
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    const std::string text = txtest::ReadFile(folder + "/" + n);
    ExpectShownAsWalked(text, true);
    // One boundary serves two nested multiparts there: the walk matches it
    // to the outer one, as Python does, where the line after a hidden part
    // tells the inner one.
    if (n != "msg_39.txt") ExpectShownAsWalked(text, false);
  }
}

// Each shown line as KIND:PART with its marks: / ends a header, ! a closing
// boundary, D decoded, S ends softly, h in a hidden part, O an object, P
// the object of its part.
std::string Dump(const std::string& mail, bool withBytes) {
  Charsets charsets;
  std::unique_ptr<ShownMail> shown = Follower(charsets, mail, withBytes);
  std::string out;
  for (const FilterLine& s : FilterLines(mail)) {
    const ShownMailLine l = Follow(*shown, s);
    out += std::string(MailLineKindName(l.Kind)) + ":" + std::to_string(l.Part) + (l.EndsHeader ? "/" : "") +
           (l.Closing ? "!" : "") + (l.Decoded ? "D" : "") + (l.SoftBreak ? "S" : "") + (l.InHiddenPart ? "h" : "") +
           (s.HoldsObject ? "O" : "") + (l.PartObject ? "P" : "") + " ";
  }
  if (!out.empty()) out.pop_back();
  return out;
}

const std::string kHead = "From: a@example.org\nMIME-Version: 1.0\n";

TEST(ShownMail, WaysOfHiding) {
  struct Case {
    const char* Name;
    std::string Mail;
    std::string WithBytes;
    std::string Alone;  // empty: as with the bytes
  };
  const Case cases[] = {
      {"two base64 parts, each hidden with the boundary line after it",
       kHead + "Content-Type: multipart/mixed; boundary=\"A\"\n\n--A\nContent-Transfer-Encoding: base64\n\naGk=\n"
               "--A\nContent-Type: image/png\nContent-Transfer-Encoding: base64\n\nAAAA\n--A--\n",
       "header:0 header:0 header:0 header:0/ boundary:0 part-header:1 part-header:1/OP part-header:2 part-header:2 "
       "part-header:2/OP",
       ""},
      // Without the bytes the empty lines inside the hidden part and after
      // its boundary line cannot be told apart.
      {"empty lines in and after a hidden part, and an inner multipart's closing line hidden",
       kHead + "Content-Type: multipart/mixed; boundary=\"A\"\n\n--A\nContent-Type: multipart/alternative;\n"
               " boundary=\"B\"\n\n--B\nContent-Type: text/plain\n\nhi\n--B\nContent-Type: text/html\n"
               "Content-Transfer-Encoding: base64\n\nPHA+\n\nPHA+\n\n--B--\n\n--A\nContent-Type: image/png\n"
               "Content-Transfer-Encoding: base64\n\nAAAA\n--A--\n",
       "header:0 header:0 header:0 header:0/ boundary:0 part-header:1 part-header:1 part-header:1/ boundary:1 "
       "part-header:2 part-header:2/ body:2 boundary:1 part-header:3 part-header:3 part-header:3/OP body:3h body:3h "
       "epilogue:1 boundary:0 part-header:4 part-header:4 part-header:4/OP",
       "header:0 header:0 header:0 header:0/ boundary:0 part-header:1 part-header:1 part-header:1/ boundary:1 "
       "part-header:2 part-header:2/ body:2 boundary:1 part-header:3 part-header:3 part-header:3/OP body:3h body:3h "
       "body:3h boundary:0 part-header:4 part-header:4 part-header:4/OP"},
      {"a quoted-printable body decoded, its soft line end known from the bytes, its boundary line not decoded",
       kHead + "Content-Type: multipart/mixed; boundary=\"A\"\n\n--A\nContent-Transfer-Encoding: quoted-printable\n\n"
               "caf=E9 =\nau lait\n--A\n\nplain=\n--A--\n",
       "header:0 header:0 header:0 header:0/ boundary:0 part-header:1 part-header:1/ body:1DS body:1D boundary:0 "
       "part-header:2/ body:2 boundary:0!",
       "header:0 header:0 header:0 header:0/ boundary:0 part-header:1 part-header:1/ body:1D body:1D boundary:0 "
       "part-header:2/ body:2 boundary:0!"},
      // A decoded line may look like a boundary line: only the line as
      // written tells.
      {"a decoded line that reads as a boundary line",
       kHead + "Content-Type: multipart/mixed; boundary=\"A\"\n\n--A\nContent-Transfer-Encoding: quoted-printable\n\n"
               "=2D-A\nafter\n--A--\n",
       "header:0 header:0 header:0 header:0/ boundary:0 part-header:1 part-header:1/ body:1D body:1D boundary:0!",
       "header:0 header:0 header:0 header:0/ boundary:0 part-header:1 part-header:1/ boundary:0 body:2 boundary:0!"},
      {"no MIME-Version: a multipart message header is MIME all the same",
       "From: a@example.org\nContent-Type: multipart/mixed; boundary=\"A\"\n\n--A\n"
       "Content-Transfer-Encoding: base64\n\naGk=\n--A--\n",
       "header:0 header:0 header:0/ boundary:0 part-header:1 part-header:1/OP", ""},
      {"a base64 part that runs to the end of the text",
       kHead + "Content-Type: application/pdf\nContent-Transfer-Encoding: base64\n\nAAAA\n\nAAAA\n",
       "header:0 header:0 header:0 header:0 header:0/OP body:0h", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Dump(c.Mail, true), c.WithBytes);
    EXPECT_EQ(Dump(c.Mail, false), c.Alone.empty() ? c.WithBytes : c.Alone);
  }
}

// Outside a MIME message the text's bytes are not read beside the shown
// lines: a uuencoded block hides lines of its own.
TEST(ShownMail, LinesHiddenOutsideMimeParts) {
  const std::string mail = "From: a@example.org\nSubject: s\n\nbefore\n" +
                           txtest::BeginBlock("a.bin", txtest::RandomData(6000, 3), txtest::kUuAlphabet) +
                           "after\n--x\nmore\n";
  Charsets charsets;
  ShownMail shown(charsets, {}, BytesOf(mail));
  std::string got;
  for (const FilterLine& s : FilterLines(mail)) {
    const ShownMailLine l = Follow(shown, s);
    got += std::string(MailLineKindName(l.Kind)) + (s.HoldsObject ? "O" : "") + (l.PartObject ? "P" : "") +
           (l.Paired ? "=" : "") + " ";
  }
  EXPECT_EQ(got, "header= header= header= body bodyO body body body ");
  EXPECT_FALSE(shown.Pairing());
}

TEST(ShownMail, LinesTheFilterCuts) {
  // A header line of 1500 bytes comes in two pieces; the name at its end is
  // read whole either way, and a body line of 2500 bytes in three.
  const std::string mail = kHead + "Content-Type: multipart/mixed; boundary=\"A\"\n\n--A\n"
                           "Content-Type: application/octet-stream; x=\"" + std::string(1400, 'x') +
                           "\"; name=\"report.pdf\"\nContent-Transfer-Encoding: base64\n\nAAAA\n--A\n"
                           "Content-Type: text/plain\n\n" +
                           std::string(2500, 'y') + "\n--A--\n";
  for (bool withBytes : {true, false}) {
    SCOPED_TRACE(withBytes);
    Charsets charsets;
    std::unique_ptr<ShownMail> shown = Follower(charsets, mail, withBytes);
    std::string kinds;
    size_t object = 0;
    for (const FilterLine& s : FilterLines(mail)) {
      const ShownMailLine l = Follow(*shown, s);
      kinds += std::string(MailLineKindName(l.Kind)) + (s.Cut ? "+" : "") + " ";
      if (s.HoldsObject) object = l.Part;
    }
    EXPECT_EQ(kinds, "header header header header boundary part-header+ part-header part-header part-header "
                     "part-header part-header body+ body+ body boundary ");
    ASSERT_TRUE(shown->Part(object).FileName.has_value());
    EXPECT_EQ(*shown->Part(object).FileName, "report.pdf");
    EXPECT_EQ(shown->Pairing(), false);  // the outermost multipart has ended
  }
}

TEST(ShownMail, SoftLineEnds) {
  const struct {
    const char* Line;
    bool Soft;
  } cases[] = {
      {"abc=", true}, {"abc", false}, {"a=3D=", true}, {"a==", true}, {"a=3D", false}, {"a=0", false},
      {"a= ", false}, {"=", true}, {"", false}, {"a=E9=", true}, {"a=e9=", true}, {"x=A", false},
  };
  for (const auto& c : cases) EXPECT_EQ(EndsWithSoftBreak(c.Line), c.Soft) << c.Line;
}

}  // namespace
}  // namespace txview
