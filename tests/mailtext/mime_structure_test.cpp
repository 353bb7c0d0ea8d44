// The structure of MIME messages over their bytes, against Python's email
// package: for every part of walk(), its content type, charset, file name,
// disposition and decoded payload, for messages made with EmailMessage and
// for Python's own test messages; then the kinds of the lines of nested
// multiparts, as a compact dump.
#include "mailtext/mime_structure.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/mailtext/oracle.h"
#include "tests/support/tools.h"

namespace txview {
namespace {

using txmailtest::Shown;

const std::string kNone("\0none", 5);

// Python's test messages that Python itself reads in a way no reader would
// copy, with the reason; they are left out of the comparison.
const std::map<std::string, std::string> kReadDifferently = {
    // Its quoted-printable text ends in a blank, which decoding takes out
    // (it was added on the way).
    {"msg_15.txt", "a blank at the end of a quoted-printable line"},
    // Python reads message/delivery-status as parts of header blocks; to a
    // reader it is text, and the parts after it are numbered differently.
    {"msg_16.txt", "message/delivery-status"},
    {"msg_43.txt", "message/delivery-status"},
};

void ExpectPartsAsPython(const std::vector<txmailtest::Row>& rows) {
  Charsets charsets;
  std::string file;
  std::string bytes;
  MimeMessage message;
  size_t compared = 0;
  for (const auto& row : rows) {
    if (row.Tag == "file") {
      file = row.Fields[0];
      bytes = txtest::ReadFile(file);
      message = ParseMime(bytes, charsets);
      continue;
    }
    if (row.Tag != "part") continue;
    const std::string base = file.substr(file.find_last_of('/') + 1);
    if (kReadDifferently.count(base) != 0) continue;
    SCOPED_TRACE(file + " part " + row.Fields[0]);
    const size_t index = std::stoul(row.Fields[0]);
    ASSERT_LT(index, message.Parts.size());
    const MimePart& part = message.Parts[index];
    EXPECT_EQ(part.Type, row.Fields[1]);
    EXPECT_EQ(part.Charset.empty() ? kNone : part.Charset, row.Fields[2]);
    EXPECT_EQ(part.FileName ? Shown(*part.FileName) : "(none)", row.Fields[3] == kNone ? "(none)" : Shown(row.Fields[3]));
    EXPECT_EQ(part.Disposition.empty() ? kNone : part.Disposition, row.Fields[4]);
    if (row.Fields[5] != kNone) {
      ASSERT_LT(index, message.Bodies.size());
      EXPECT_EQ(Shown(DecodedBody(bytes, part, message.Bodies[index])), Shown(row.Fields[5]));
    }
    ++compared;
  }
  EXPECT_GT(compared, 100u);
}

TEST(MimeStructure, MessagesMadeWithEmailMessage) {
  txtest::ScratchDir dir;
  ASSERT_TRUE(txmailtest::Oracle("messages " + dir.Path() + " 12 40").empty());
  ExpectPartsAsPython(txmailtest::Oracle("parts " + dir.Path()));
}

TEST(MimeStructure, PythonsOwnTestMessages) {
  ExpectPartsAsPython(txmailtest::Oracle("parts /usr/lib/python3.11/test/test_email/data"));
}

// Each line as KIND:PART, with "/" for the line ending a header and "!" for
// a closing boundary line.
std::string Dump(const std::string& message) {
  Charsets charsets;
  MimeWalker walker(charsets);
  std::string out;
  size_t at = 0;
  while (at <= message.size()) {
    size_t end = message.find('\n', at);
    if (end == std::string::npos) end = message.size();
    const MailLine line = walker.Line(std::string_view(message).substr(at, end - at));
    out += std::string(MailLineKindName(line.Kind)) + ":" + std::to_string(line.Part) + (line.EndsHeader ? "/" : "") +
           (line.Closing ? "!" : "") + " ";
    at = end + 1;
  }
  out.pop_back();
  return out;
}

TEST(MimeStructure, LineKinds) {
  struct Case {
    const char* Name;
    std::string Message;
    std::string Want;
  };
  const Case cases[] = {
      {"plain", "Subject: x\n\nbody", "header:0 header:0/ body:0"},
      {"folded boundary, nested",
       "Content-Type: multipart/mixed; boundary=A\n\npre\n--A\nContent-Type: multipart/alternative;\n boundary=\"B\"\n\n"
       "--B\n\nplain\n--B--\nep\n--A--\nend",
       "header:0 header:0/ preamble:0 boundary:0 part-header:1 part-header:1 part-header:1/ boundary:1 part-header:2/ "
       "body:2 boundary:1! epilogue:1 boundary:0! epilogue:0"},
      {"an outer boundary closes the inner parts",
       "Content-Type: multipart/mixed; boundary=A\n\n--A\nContent-Type: multipart/related; boundary=B\n\n--B\n\nx\n"
       "--A\n\ny\n--A--",
       "header:0 header:0/ boundary:0 part-header:1 part-header:1/ boundary:1 part-header:2/ body:2 boundary:0 "
       "part-header:3/ body:3 boundary:0!"},
      {"boundary lines: trailing blanks, nothing else",
       "Content-Type: multipart/mixed; boundary=A\n\n--A \t\n\nx\n--Ax\n--A-\n-- A\n--A--  ",
       "header:0 header:0/ boundary:0 part-header:1/ body:1 body:1 body:1 body:1 boundary:0!"},
      {"a header ended by a line that is no header line",
       "Subject: x\nnot a header\nbody", "header:0 body:0 body:0"},
      {"an attached message",
       "Content-Type: multipart/mixed; boundary=A\n\n--A\nContent-Type: message/rfc822\n\nSubject: inner\n\ntext\n--A--",
       "header:0 header:0/ boundary:0 part-header:1 part-header:1/ header:2 header:2/ body:2 boundary:0!"},
      {"a digest's parts are messages",
       "Content-Type: multipart/digest; boundary=A\n\n--A\n\nSubject: one\n\nx\n--A--",
       "header:0 header:0/ boundary:0 part-header:1/ header:2 header:2/ body:2 boundary:0!"},
      {"a multipart without a boundary is a body", "Content-Type: multipart/mixed\n\n--A\nx",
       "header:0 header:0/ body:0 body:0"},
      {"the From line of a mailbox", "From a@b Thu Dec 10 09:13:55 2026\nSubject: x\n\nb",
       "header:0 header:0 header:0/ body:0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Dump(c.Message), c.Want) << c.Name;
}

TEST(MimeStructure, PartsOfAnAlternative) {
  Charsets charsets;
  const std::string message =
      "Content-Type: multipart/mixed; boundary=A\n\n--A\nContent-Type: multipart/alternative; boundary=B\n\n"
      "--B\nContent-Type: text/plain; charset=UTF-8\n\nplain\n--B\nContent-Type: multipart/related; boundary=C\n\n"
      "--C\nContent-Type: text/html\n\n<p>x</p>\n--C\nContent-Type: image/png\nContent-Disposition: inline\n\nx\n"
      "--C--\n--B--\n--A\nContent-Type: text/plain\nContent-Disposition: attachment; filename=\"n.txt\"\n\nnote\n--A--\n";
  const MimeMessage m = ParseMime(message, charsets);
  std::string dump;
  for (const MimePart& p : m.Parts) {
    dump += std::to_string(p.Index) + " " + p.Type + " parent " + std::to_string(p.Parent) + " alt " +
            std::to_string(p.Alternative) + "/" + std::to_string(p.Branch) + (p.IsInlineText() ? " inline-text" : "") +
            "\n";
  }
  EXPECT_EQ(dump,
            "0 multipart/mixed parent -1 alt -1/-1\n"
            "1 multipart/alternative parent 0 alt -1/-1\n"
            "2 text/plain parent 1 alt 1/0 inline-text\n"
            "3 multipart/related parent 1 alt 1/1\n"
            "4 text/html parent 3 alt 1/1 inline-text\n"
            "5 image/png parent 3 alt 1/1\n"
            "6 text/plain parent 0 alt -1/-1\n");
  EXPECT_EQ(DecodedBody(message, m.Parts[2], m.Bodies[2]), "plain");
  EXPECT_EQ(DecodedBody(message, m.Parts[6], m.Bodies[6]), "note");
}

TEST(MimeStructure, DeepNestingIsReadAsLeaves) {
  Charsets charsets;
  std::string message;
  for (int i = 0; i < 200; ++i) message += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n--b" + std::to_string(i) + "\n";
  message += "\ninnermost\n";
  const MimeMessage m = ParseMime(message, charsets);
  EXPECT_EQ(m.Parts.back().Depth, kMaxPartDepth);
  EXPECT_FALSE(m.Parts.back().IsMultipart());
}

}  // namespace
}  // namespace txview
