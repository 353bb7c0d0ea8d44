// The structure of mails from the lines the filter shows of them: every
// shown line of messages made with Python's EmailMessage (and of Python's
// own test messages) is classified as the walk over the message's own lines
// classifies the line it shows; then what is known of the lines the filter
// hid, on small mails made to show each way of hiding.
#include "shown_mail.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>

#include "harness.h"
#include "oracle.h"
#include "support/tools.h"

namespace txview {
namespace {

using txmailtest::Shown;

struct Shown_ {
  std::string Bytes;
  bool Cut = false;
  bool HoldsObject = false;
  uint32_t KindWord = 0;
};

// The lines the filter shows of a text, read to its end under a recording
// host: characters outside mail fields and object labels, tabs and form
// feeds, one line a break.
std::vector<Shown_> ShownLines(const std::string& text) {
  txtest::Doc doc(text, kTypeAnsi8, "mail.eml");
  doc.ReadToEnd();
  std::vector<Shown_> lines(1);
  bool inField = false;
  bool inObject = false;
  for (const txhost::HostCall& c : doc.Host().Calls()) {
    Shown_& line = lines.back();
    switch (c.Id) {
      case kOutChar:
        if (!inField && !inObject) line.Bytes += static_cast<char>(c.Args[0]);
        break;
      case kOutSpecial:
        if (!inField && !inObject) line.Bytes += c.Args[0] == kSpecialTab ? '\t' : '\f';
        break;
      case kOutTagBegin:
        if (c.Args[0] == kTagField && c.Kind != kFieldKindPreamble) inField = true;
        if (c.Args[0] == kTagObject) inObject = true;
        break;
      case kOutTagEnd:
        if (c.Args[0] == kTagField) inField = false;
        if (c.Args[0] == kTagObject) inObject = false;
        break;
      case kOutControl:
        if (c.Args[0] == kControlObjectPlace) {
          line.HoldsObject = true;
          line.KindWord = c.Args[3];
        }
        break;
      case kOutBreak:
        if ((c.Args[0] & 0xFFFF) == kBreakEnd) break;
        line.Cut = (c.Args[0] & 0xFFFF) == kBreakForced;
        lines.emplace_back();
        break;
      default:
        break;
    }
  }
  if (lines.back().Bytes.empty() && !lines.back().HoldsObject) lines.pop_back();
  return lines;
}

std::vector<std::string> RawLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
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

// Each shown line against the raw line it shows (the next one with its
// text, or with the text the filter's decoding gives it).
Comparison ExpectShownAsWalked(const std::string& text) {
  Charsets charsets;
  MimeWalker raw(charsets);
  const std::vector<std::string> rawLines = RawLines(text);
  std::vector<MailLine> rawKinds;
  for (const std::string& l : rawLines) rawKinds.push_back(raw.Line(l));
  ShownMail shown(charsets);
  Comparison result;
  struct Pair {
    size_t Shown;
    size_t Raw;
    std::string Where;
  };
  std::vector<Pair> parts;
  size_t j = 0;
  bool cut = false;
  for (const Shown_& s : ShownLines(text)) {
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
    j = k + 1;
    if (got.WhileHidden) continue;  // it cannot be told where it stands
    const std::string where = "line " + std::to_string(k + 1) + ": " + Shown(rawLines[k]);
    EXPECT_EQ(MailLineKindName(got.Kind), std::string(MailLineKindName(rawKinds[k].Kind))) << where;
    EXPECT_EQ(got.EndsHeader, rawKinds[k].EndsHeader) << where;
    parts.push_back({got.Part, rawKinds[k].Part, where});
    ++result.Matched;
  }
  // The parts are known once their headers are complete.
  for (const auto& [shownPart, rawPart, where] : parts) {
    EXPECT_EQ(Described(shown.Part(shownPart)), Described(raw.Part(rawPart))) << where;
  }
  return result;
}

TEST(ShownMail, MessagesMadeWithEmailMessage) {
  txtest::ScratchDir dir;
  ASSERT_TRUE(txmailtest::Oracle("messages " + dir.Path() + " 21 40").empty());
  size_t hidden = 0;
  for (int i = 0; i < 40; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "m%02d.eml", i);
    SCOPED_TRACE(name);
    const std::string text = txtest::ReadFile(dir / name);
    ASSERT_FALSE(text.empty());
    hidden += ExpectShownAsWalked(text).Hidden;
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
    ExpectShownAsWalked(txtest::ReadFile(folder + "/" + n));
  }
}

}  // namespace
}  // namespace txview
