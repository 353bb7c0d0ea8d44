// The structure of mails from the lines the filter shows of them: every
// shown line of messages made with Python's EmailMessage (and of Python's
// own test messages) is classified as the walk over the message's own lines
// classifies the line it shows; then what is known of the lines the filter
// hid, on small mails made to show each way of hiding.
#include "cli/shown_mail.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>

#include "tests/mailtext/oracle.h"
#include "tests/mailtext/shown_lines.h"
#include "tests/support/encode.h"
#include "tests/support/tools.h"

namespace txview {
namespace {

using txmailtest::Shown;

using txmailtest::FilterLine;
using txmailtest::FilterLines;

// The lines of a text with where each begins, cut at CR LF, LF or CR.
std::vector<std::pair<size_t, std::string>> RawLines(const std::string& text) {
  std::vector<std::pair<size_t, std::string>> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    lines.emplace_back(at, text.substr(at, end - at));
    at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

// What a line's part is, by its description rather than its number (the
// filter may hide whole parts, which the shown walk then never counts).
std::string Described(const MimePart& p) {
  return p.Type + " " + p.Charset + " " + p.TransferEncoding + " " + p.Disposition + " " +
         (p.FileName ? *p.FileName : "-") + " alt " + (p.Alternative >= 0 ? "y" : "n") + std::to_string(p.Branch);
}

struct Comparison {
  size_t Matched = 0;
  size_t Hidden = 0;
};

// Whether the filter shows structure of the mail (boundary lines, part
// headers) decoded from quoted-printable, as it does past a quoted-printable
// part whose boundary it does not know.
bool DecodesStructure(const std::string& text) {
  Charsets charsets;
  ShownMail shown(charsets, MailBytes{text});
  for (const FilterLine& s : FilterLines(text)) {
    const ShownMailLine l = shown.Line({s.Bytes, s.Cut, s.HoldsObject, s.KindWord});
    if (l.Decoded && l.Kind != MailLineKind::kBody) return true;
  }
  return false;
}

// Each shown line against the raw line it shows (the next one with its
// text, or with the text the filter's decoding gives it). With the mail's
// bytes the shown lines stand in the mail's own parts and at their places;
// without them, the parts are compared by what they are.
Comparison ExpectShownAsWalked(const std::string& text, bool withBytes) {
  Charsets charsets;
  MimeWalker raw(charsets);
  std::vector<std::string> rawLines;
  std::vector<size_t> rawBegins;
  std::vector<MailLine> rawKinds;
  for (const auto& [begin, line] : RawLines(text)) {
    rawLines.push_back(line);
    rawBegins.push_back(begin);
    rawKinds.push_back(raw.Line(line));
  }
  std::unique_ptr<ShownMail> owned =
      withBytes ? std::make_unique<ShownMail>(charsets, MailBytes{text}) : std::make_unique<ShownMail>(charsets);
  ShownMail& shown = *owned;
  Comparison result;
  struct Pair {
    size_t Shown;
    size_t Raw;
    std::string Where;
  };
  std::vector<Pair> parts;
  size_t j = 0;
  bool cut = false;
  for (const FilterLine& s : FilterLines(text)) {
    const ShownMailLine got = shown.Line({s.Bytes, s.Cut, s.HoldsObject, s.KindWord});
    if (cut) {
      cut = s.Cut;
      continue;
    }
    cut = s.Cut;
    // A cut line shows the start of its raw line.
    auto shows = [&](const std::string& raw) { return s.Cut ? raw.substr(0, s.Bytes.size()) == s.Bytes : raw == s.Bytes; };
    size_t k = j;
    while (k < rawLines.size() && !shows(rawLines[k]) && !shows(FilterQuotedLine(rawLines[k]))) ++k;
    if (k == rawLines.size()) {
      ADD_FAILURE() << "no line shows as " << Shown(s.Bytes);
      return result;
    }
    result.Hidden += k - j;
    const bool skipped = k > j;
    j = k + 1;
    EXPECT_FALSE(withBytes && got.WhileHidden);
    if (got.WhileHidden) continue;  // it cannot be told where it stands
    const std::string where = "line " + std::to_string(k + 1) + ": " + Shown(rawLines[k]);
    EXPECT_EQ(MailLineKindName(got.Kind), std::string(MailLineKindName(rawKinds[k].Kind))) << where;
    EXPECT_EQ(got.EndsHeader, rawKinds[k].EndsHeader) << where;
    if (withBytes) {
      EXPECT_EQ(got.AfterHidden, skipped) << where;
      EXPECT_EQ(got.Part, rawKinds[k].Part) << where;
      EXPECT_EQ(got.Begin, rawBegins[k]) << where;
    }
    parts.push_back({got.Part, rawKinds[k].Part, where});
    ++result.Matched;
  }
  // The parts are known once their headers are complete.
  for (const auto& [shownPart, rawPart, where] : parts) {
    EXPECT_EQ(Described(shown.Part(shownPart)), Described(raw.Part(rawPart))) << where;
  }
  return result;
}

// Without the mail's bytes, structure the filter shows decoded is read from
// decoded text, which decoding may have made unreadable (a boundary's "=22"
// becomes a quote); those mails are compared with the bytes only.
TEST(ShownMail, MessagesMadeWithEmailMessage) {
  txtest::ScratchDir dir;
  ASSERT_TRUE(txmailtest::Oracle("messages " + dir.Path() + " 21 60").empty());
  size_t hidden = 0;
  size_t alone = 0;
  for (int i = 0; i < 60; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "m%02d.eml", i);
    SCOPED_TRACE(name);
    const std::string text = txtest::ReadFile(dir / name);
    ASSERT_FALSE(text.empty());
    hidden += ExpectShownAsWalked(text, true).Hidden;
    if (!DecodesStructure(text)) {
      ExpectShownAsWalked(text, false);
      ++alone;
    }
  }
  EXPECT_GT(hidden, 0u);
  EXPECT_GT(alone, 30u);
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
    if (!DecodesStructure(text)) ExpectShownAsWalked(text, false);
  }
}

// Each shown line as KIND:PART with its marks: / ends a header, ! a closing
// boundary, D decoded, H after hidden lines, W while hidden, E an object
// whose stream ends elsewhere, O an object.
std::string Dump(const std::string& mail, bool withBytes, size_t* parts = nullptr) {
  Charsets charsets;
  std::unique_ptr<ShownMail> owned =
      withBytes ? std::make_unique<ShownMail>(charsets, MailBytes{mail}) : std::make_unique<ShownMail>(charsets);
  std::string out;
  for (const FilterLine& s : FilterLines(mail)) {
    const ShownMailLine l = owned->Line({s.Bytes, s.Cut, s.HoldsObject, s.KindWord});
    out += std::string(MailLineKindName(l.Kind)) + ":" + std::to_string(l.Part) + (l.EndsHeader ? "/" : "") +
           (l.Closing ? "!" : "") + (l.Decoded ? "D" : "") + (l.AfterHidden ? "H" : "") + (l.WhileHidden ? "W" : "") +
           (s.HoldsObject ? "O" : "") + (l.StreamEndsElsewhere ? "E" : "") + " ";
  }
  if (parts != nullptr) *parts = owned->PartCount();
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
      {"boundaries the filter knows: each object ends with its part",
       kHead + "Content-Type: multipart/mixed; boundary=\"A\"\n\n--A\nContent-Transfer-Encoding: base64\n\naGk=\n"
               "--A\nContent-Type: image/png\nContent-Transfer-Encoding: base64\n\nAAAA\n--A--\n",
       "header:0 header:0 header:0 header:0/ boundary:0 part-header:1 part-header:1/O part-header:2H part-header:2 "
       "part-header:2/O",
       ""},
      {"an inner boundary on a folded line: the text part's stream runs on and the HTML part is hidden",
       kHead + "Content-Type: multipart/mixed; boundary=\"A\"\n\n--A\nContent-Type: multipart/alternative;\n"
               " boundary=\"B\"\n\n--B\nContent-Type: text/plain\nContent-Transfer-Encoding: base64\n\naGk=\n\n"
               "--B\nContent-Type: text/html\n\n<p>hi</p>\n--B--\n--A\nContent-Type: image/png\n"
               "Content-Transfer-Encoding: base64\n\nAAAA\n--A--\n",
       "header:0 header:0 header:0 header:0/ boundary:0 part-header:1 part-header:1 part-header:1/ boundary:1 "
       "part-header:2 part-header:2 part-header:2/OE body:2H part-header:3/H part-header:4H part-header:4 part-header:4/O",
       "header:0 header:0 header:0 header:0/ boundary:0 part-header:1 part-header:1 part-header:1/ boundary:1 "
       "part-header:2 part-header:2 part-header:2/OE body:2W body:2W part-header:3H part-header:3 part-header:3/O"},
      // The next part, which names no transfer encoding, is decoded too.
      {"a quoted-printable body decoded, its boundary line not",
       kHead + "Content-Type: multipart/mixed; boundary=\"A\"\n\n--A\nContent-Transfer-Encoding: quoted-printable\n\n"
               "caf=E9 =\nau lait\n--A\n\nplain\n--A--\n",
       "header:0 header:0 header:0 header:0/ boundary:0 part-header:1 part-header:1/ body:1D body:1D boundary:0 "
       "part-header:2/ body:2D boundary:0!",
       ""},
      {"a boundary without quotes, which the filter cuts short",
       kHead + "Content-Type: multipart/mixed; boundary=abc\n\n--abc\nContent-Transfer-Encoding: base64\n\naGk=\n"
               "--abc--\n",
       "header:0 header:0 header:0 header:0/ boundary:0 part-header:1 part-header:1/OE", ""},
      {"no MIME-Version: the filter shows base64 as text",
       "From: a@example.org\nContent-Type: multipart/mixed; boundary=\"A\"\n\n--A\n"
       "Content-Transfer-Encoding: base64\n\naGk=\n--A--\n",
       "header:0 header:0 header:0/ boundary:0 part-header:1 part-header:1/ body:1 boundary:0!", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Dump(c.Mail, true), c.WithBytes);
    EXPECT_EQ(Dump(c.Mail, false), c.Alone.empty() ? c.WithBytes : c.Alone);
  }
}

// A mail without MIME whose uuencoded block is hidden (lines the walk over
// the mail's structure does not foresee): the lines after it are found, and
// a line the mail does not hold is answered as unplaced.
TEST(ShownMail, LinesHiddenOutsideMimeParts) {
  const std::string mail = "From: a@example.org\nSubject: s\n\nbefore\n" +
                           txtest::BeginBlock("a.bin", txtest::RandomData(60000, 3), txtest::kUuAlphabet) +
                           "after\nmore\n";
  Charsets charsets;
  ShownMail shown(charsets, MailBytes{mail});
  std::string got;
  for (const FilterLine& s : FilterLines(mail)) {
    const ShownMailLine l = shown.Line({s.Bytes, s.Cut, s.HoldsObject, s.KindWord});
    got += (l.Unplaced ? "?" : "") + s.Bytes + (l.AfterHidden ? "(H)" : "") + "@" + std::to_string(l.Begin) + " ";
  }
  const size_t after = mail.find("after");
  EXPECT_EQ(got, "From: a@example.org@0 Subject: s@20 @31 before@32 @39 after(H)@" + std::to_string(after) + " more@" +
                     std::to_string(after + 6) + " ");
  const ShownMailLine extra = shown.Line({"not in the mail", false, false, 0});
  EXPECT_TRUE(extra.Unplaced);

  // A block in an alphabet of its own: the "table" line shows empty.
  const std::string own = "Subject: s\n\n" +
                          txtest::TableBlock("b.bin", txtest::RandomData(5000, 4), txtest::kOwnAlphabet) + "after\n";
  ShownMail table(charsets, MailBytes{own});
  got.clear();
  for (const FilterLine& s : FilterLines(own)) {
    const ShownMailLine l = table.Line({s.Bytes, s.Cut, s.HoldsObject, s.KindWord});
    got += (l.Unplaced ? "?" : "") + s.Bytes + (s.HoldsObject ? "(O)" : "") + " ";
  }
  EXPECT_EQ(got, "Subject: s   (O) after ");
}

TEST(ShownMail, LinesTheFilterCuts) {
  // A header line of 1500 bytes comes in two pieces; the name at its end is
  // read whole either way.
  const std::string mail = kHead + "Content-Type: multipart/mixed; boundary=\"A\"\n\n--A\n"
                           "Content-Type: application/octet-stream; x=\"" + std::string(1400, 'x') +
                           "\"; name=\"report.pdf\"\nContent-Transfer-Encoding: base64\n\nAAAA\n--A--\n";
  for (bool withBytes : {true, false}) {
    SCOPED_TRACE(withBytes);
    Charsets charsets;
    std::unique_ptr<ShownMail> shown =
        withBytes ? std::make_unique<ShownMail>(charsets, MailBytes{mail}) : std::make_unique<ShownMail>(charsets);
    std::string kinds;
    size_t object = 0;
    for (const FilterLine& s : FilterLines(mail)) {
      const ShownMailLine l = shown->Line({s.Bytes, s.Cut, s.HoldsObject, s.KindWord});
      kinds += std::string(MailLineKindName(l.Kind)) + (s.Cut ? "+" : "") + " ";
      if (s.HoldsObject) object = l.Part;
    }
    EXPECT_EQ(kinds, "header header header header boundary part-header+ part-header part-header part-header ");
    ASSERT_TRUE(shown->Part(object).FileName.has_value());
    EXPECT_EQ(*shown->Part(object).FileName, "report.pdf");
  }
}

}  // namespace
}  // namespace txview
