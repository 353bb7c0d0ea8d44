// MIME structure as mail is written: parameters quoted, unquoted and on
// folded lines; the header fields in any order; multiparts nested inside
// each other; base64 bodies whose lines do not end on whole groups; several
// messages in one mailbox. Every base64 part must be announced once, under
// the name its own header gives, and its stream must give exactly its bytes,
// read in order or at any place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/attachments.h"
#include "tests/support/encode.h"
#include "tests/support/harness.h"

namespace {

using txtest::Announced;
using txtest::RandomData;

struct Attachment {
  std::string Name;
  std::string Data;
  bool operator==(const Attachment&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Attachment& a) {
  return os << "{" << a.Name << ", " << a.Data.size() << " bytes}";
}

// Every announced object of the text with the bytes its stream gives,
// opened after the whole text has been read.
std::vector<Attachment> Attachments(txtest::Doc& doc) {
  doc.ReadToEnd();
  std::vector<Attachment> out;
  for (const Announced& object : txtest::AnnouncedObjects(doc.Host())) {
    void* s = txtest::OpenStream(doc.Proc(), object);
    if (s == nullptr) {
      out.push_back({object.Name, "<no stream>"});
      continue;
    }
    out.push_back({object.Name, txtest::ReadRest(s, 1000)});
    UueClose(s);
  }
  return out;
}

std::vector<Attachment> Attachments(const std::string& text) {
  txtest::Doc doc(text);
  return Attachments(doc);
}

std::string Join(const std::vector<std::string>& lines, const char* eol = "\n") {
  std::string out;
  for (const std::string& line : lines) out += line + eol;
  return out;
}

// The lines of a base64 body of the given width.
std::vector<std::string> Base64Lines(const std::string& data, size_t width) {
  const std::string text = txtest::Base64(data);
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size(); i += width) out.push_back(text.substr(i, width));
  return out;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::string kData = RandomData(1000, 1);
const std::vector<std::string> kTextPart = {"--b-one", "Content-Type: text/plain", "", "See the file."};
const std::vector<std::string> kFilePart = {"--b-one", "Content-Type: application/octet-stream; name=\"f.bin\"",
                                            "Content-Transfer-Encoding: base64", ""};

// A multipart message of boundary b-one: the header lines, a text part and
// a part whose header is given, with kData in base64.
std::string Message(const std::vector<std::string>& header, const std::vector<std::string>& filePart = kFilePart) {
  return Join(header + std::vector<std::string>{"", "preamble"} + kTextPart + filePart + Base64Lines(kData, 76) +
              std::vector<std::string>{"--b-one--", "epilogue"});
}

TEST(MimeStructure, MessageHeadersWrittenAnyWay) {
  const std::vector<Attachment> one = {{"f.bin", kData}};
  const struct {
    const char* Name;
    std::vector<std::string> Header;
  } cases[] = {
      {"quoted", {"MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=\"b-one\""}},
      {"unquoted", {"MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=b-one"}},
      {"unquoted, a parameter behind", {"MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=b-one; x=y"}},
      {"unquoted, a blank behind", {"MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=b-one (comment)"}},
      {"a parameter before", {"MIME-Version: 1.0", "Content-Type: multipart/mixed; x=\"y\"; boundary=\"b-one\""}},
      {"folded once", {"MIME-Version: 1.0", "Content-Type: multipart/mixed;", "\tboundary=\"b-one\""}},
      {"folded twice", {"MIME-Version: 1.0", "Content-Type: multipart/mixed;", " x=y;", "  boundary=b-one"}},
      {"capitals", {"MIME-VERSION: 1.0", "CONTENT-TYPE: Multipart/Mixed; BOUNDARY=\"b-one\""}},
      {"content type first", {"Content-Type: multipart/mixed; boundary=\"b-one\"", "MIME-Version: 1.0"}},
      {"content type first, folded", {"Content-Type: multipart/mixed;", " boundary=\"b-one\"", "MIME-Version: 1.0"}},
      {"other fields between", {"Content-Type: multipart/mixed; boundary=\"b-one\"", "From: a@example.org",
                                "Subject: s", "MIME-Version: 1.0"}},
      {"a blank behind the =", {"MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary= \"b-one\""}},
      {"blanks and a tab behind the =, unquoted", {"MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary= \tb-one"}},
      {"the value on the folded line behind the =",
       {"MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=", "\t\"b-one\""}},
      {"the value unquoted on the folded line behind the =",
       {"MIME-Version: 1.0", "Content-Type: multipart/mixed;", " boundary= ", "  b-one", "X-Other: boundary=x"}},
      {"in sections", {"MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary*0=\"b-\"; boundary*1=one"}},
      {"in sections with a charset and escapes",
       {"MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary*0*=us-ascii''b%2D; boundary*1*=%6Fne"}},
      {"a whole value with a charset and a language", {"MIME-Version: 1.0", "Content-Type: multipart/mixed;",
                                                        " boundary*=us-ascii'en-us'b-%6f%6Ee"}},
      {"sections on folded lines", {"MIME-Version: 1.0", "Content-Type: multipart/mixed;", " boundary*0*=''b;",
                                    "\tboundary*1=\"-\";", " boundary*2*=one"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Attachments(Message(c.Header)), one);
  }
  // A blank line between them ends the header: the MIME-Version field
  // behind it is preamble, and the header is MIME by its content type alone.
  EXPECT_EQ(Attachments(Join({"Content-Type: multipart/mixed; boundary=\"b-one\"", "", "MIME-Version: 1.0"}) +
                        Message({})),
            one);
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A message header at the start of the text or behind a mailbox's separator
// line is MIME without a MIME-Version field where it can be nothing else: a
// multipart type with a boundary, or base64 of a type other than text. The
// host then gets exactly the calls it gets with the field; the text holds a
// field of the same length in its place ("@V@"). Anywhere else such fields
// are text, as are the headers that may be something else.
TEST(MimeStructure, MessageHeadersWithoutAMimeVersionField) {
  const std::vector<std::string> parts = std::vector<std::string>{"", "preamble"} + kTextPart + kFilePart +
                                         Base64Lines(kData, 76) + std::vector<std::string>{"--b-one--", "epilogue"};
  const std::vector<std::string> single = std::vector<std::string>{""} + Base64Lines(kData, 76);
  const std::string multipart = "Content-Type: multipart/mixed; boundary=\"b-one\"";
  const std::string separator = "From sender@example.org Thu Dec 24 10:00:00 2026";
  const struct {
    const char* Name;
    std::string Text;
    bool Mime;
  } cases[] = {
      {"a multipart", Join(std::vector<std::string>{"From: a@example.org", multipart, "Subject: s", "@V@"} + parts),
       true},
      {"a multipart, CR LF", Join(std::vector<std::string>{"From: a@example.org", multipart, "@V@"} + parts, "\r\n"),
       true},
      {"a folded multipart behind an mbox line",
       Join(std::vector<std::string>{separator, "Content-Type: multipart/mixed;", "\tboundary=b-one",
                                     "Received : from x", "  by y", "@V@"} + parts),
       true},
      {"base64 of a type other than text",
       Join(std::vector<std::string>{"Content-Type: application/pdf; name=\"a.pdf\"", "@V@",
                                     "Content-Transfer-Encoding: base64"} + single),
       true},
      {"the second message of a mailbox",
       Join(std::vector<std::string>{separator, "Subject: one", "", "text", "", separator, "Subject: two",
                                     "Content-Transfer-Encoding: base64", "@V@", "Content-Type: image/png"} + single),
       true},
      {"base64 text", Join(std::vector<std::string>{"Content-Type: text/plain", "Content-Transfer-Encoding: base64",
                                                    "@V@"} + single),
       false},
      {"base64 without a type", Join(std::vector<std::string>{"Content-Transfer-Encoding: base64", "@V@"} + single),
       false},
      {"quoted-printable of another type",
       Join(std::vector<std::string>{"Content-Type: application/pdf", "Content-Transfer-Encoding: quoted-printable",
                                     "@V@", "", "a=3Db"}),
       false},
      {"a multipart without a boundary",
       Join(std::vector<std::string>{"Content-Type: multipart/mixed; boundary=", "@V@"} + parts), false},
      {"a boundary of another type", Join(std::vector<std::string>{"Content-Type: text/plain; boundary=b-one", "@V@"} + parts),
       false},
      {"in a body", Join(std::vector<std::string>{"Subject: s", "", "See below.", multipart, "@V@"} + parts), false},
      {"behind a line that is no field",
       Join(std::vector<std::string>{"Dear all,", multipart, "@V@"} + parts), false},
      {"in the body of a message of a mailbox",
       Join(std::vector<std::string>{separator, "Subject: one", "", "text", "", "From the desk of nobody", multipart,
                                     "@V@"} + parts),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    txtest::Doc without(Replaced(c.Text, "@V@", "MIME-Xersion: 1.0"));
    const std::vector<Attachment> found = Attachments(without);
    if (c.Mime) {
      txtest::Doc with(Replaced(c.Text, "@V@", "MIME-Version: 1.0"));
      with.ReadToEnd();
      ASSERT_FALSE(found.empty());
      EXPECT_EQ(found.back().Data, kData);
      EXPECT_EQ(Replaced(without.Compact(), "MIME-Xersion", "MIME-Version"), with.Compact());
    } else {
      EXPECT_EQ(found, std::vector<Attachment>{});
      // No line is shown as preamble either.
      EXPECT_EQ(without.Compact().find("{1:"), std::string::npos) << without.Compact();
    }
  }
}

TEST(MimeStructure, PartHeadersWrittenAnyWay) {
  const std::vector<std::string> header = {"MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=\"b-one\""};
  const struct {
    const char* Name;
    std::vector<std::string> Part;
    const char* Expected;
  } cases[] = {
      {"unquoted name", {"Content-Type: application/pdf; name=clam.exe"}, "clam.exe"},
      {"unquoted name, a parameter behind", {"Content-Type: application/pdf; name=a.pdf;x=1"}, "a.pdf"},
      {"filename", {"Content-Type: application/pdf", "Content-Disposition: attachment; filename=\"r.pdf\""}, "r.pdf"},
      {"folded filename", {"Content-Type: application/pdf", "Content-Disposition: attachment;", "\tfilename=r.pdf"},
       "r.pdf"},
      {"folded name", {"Content-Type: application/pdf;", " name=\"n.pdf\""}, "n.pdf"},
      {"no name", {"Content-Type: application/pdf"}, ""},
      {"only an extended name", {"Content-Type: application/pdf", "Content-Disposition: attachment;",
                                 " filename*=utf-8''%C3%9Cbersicht.pdf"}, ""},
      {"a blank behind the =", {"Content-Type: application/pdf; name= \"n.pdf\""}, "n.pdf"},
      {"the filename on the folded line behind the =",
       {"Content-Type: application/pdf", "Content-Disposition: attachment; filename=", "\t\"r.pdf\""}, "r.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const bool encodingFirst : {false, true}) {
      std::vector<std::string> part = {"--b-one"};
      if (encodingFirst) part.push_back("Content-Transfer-Encoding: base64");
      part = part + c.Part;
      if (!encodingFirst) part.push_back("Content-Transfer-Encoding: base64");
      part.push_back("");
      EXPECT_EQ(Attachments(Message(header, part)), (std::vector<Attachment>{{c.Expected, kData}}));
    }
  }
}

TEST(MimeStructure, SinglePartMessagesInAnyHeaderOrder) {
  const std::vector<std::string> body = Base64Lines(kData, 76);
  const std::vector<std::string> fields = {"Content-Type: application/octet-stream; name=one.bin",
                                           "Content-Transfer-Encoding: base64"};
  for (const bool versionFirst : {true, false}) {
    SCOPED_TRACE(versionFirst ? "version first" : "version last");
    const std::vector<std::string> header =
        versionFirst ? std::vector<std::string>{"MIME-Version: 1.0"} + fields
                     : fields + std::vector<std::string>{"MIME-Version: 1.0"};
    EXPECT_EQ(Attachments(Join(header + std::vector<std::string>{""} + body)),
              (std::vector<Attachment>{{"one.bin", kData}}));
    // Quoted-printable text is shown decoded.
    txtest::Doc quoted(Join({"Content-Transfer-Encoding: quoted-printable", "Content-Type: text/plain",
                             "MIME-Version: 1.0", "", "a=3Db =", "c"}));
    quoted.ReadToEnd();
    EXPECT_NE(quoted.Host().PlainText().find("a=b \n"), std::string::npos) << quoted.Host().PlainText();
  }
}

// The structures mailers write, nested two and three deep; each part ends
// where it ends, and the text around the parts is shown.
TEST(MimeStructure, NestedMultiparts) {
  const std::string pdf = RandomData(2500, 2), png = RandomData(1500, 3), zip = RandomData(4096, 4);
  const std::string plain = "Plain text, sent as base64.\n", html = "<p>HTML, sent as base64.</p>\n";
  auto part = [](const std::string& boundary, const std::string& type, const std::string& data) {
    return std::vector<std::string>{"--" + boundary, "Content-Type: " + type, "Content-Transfer-Encoding: base64",
                                    ""} + Base64Lines(data, 76);
  };
  auto quoted = [](const std::string& boundary, const std::string& type) {
    return std::vector<std::string>{"--" + boundary, "Content-Type: " + type,
                                    "Content-Transfer-Encoding: quoted-printable", "", "one =3D two", ""};
  };
  const std::vector<std::string> header = {"MIME-Version: 1.0", "Content-Type: multipart/mixed;",
                                           " boundary=\"==outer==\"", "", "preamble"};
  const std::vector<std::string> alternative = {"--==outer==", "Content-Type: multipart/alternative;",
                                                " boundary=\"==alt==\"", ""};
  const struct {
    const char* Name;
    std::string Text;
    std::vector<Attachment> Expected;
  } cases[] = {
      {"quoted-printable alternatives, then files",
       Join(header + alternative + quoted("==alt==", "text/plain") + quoted("==alt==", "text/html") +
            std::vector<std::string>{"--==alt==--", ""} + part("==outer==", "application/pdf; name=a.pdf", pdf) +
            part("==outer==", "application/zip; name=z.zip", zip) + std::vector<std::string>{"--==outer==--"}),
       {{"a.pdf", pdf}, {"z.zip", zip}}},
      {"base64 alternatives, then a file",
       Join(header + alternative + part("==alt==", "text/plain; charset=utf-8", plain) +
            part("==alt==", "text/html; charset=utf-8", html) + std::vector<std::string>{"--==alt==--"} +
            part("==outer==", "application/pdf; name=a.pdf", pdf) + std::vector<std::string>{"--==outer==--"}),
       {{"", plain}, {"", html}, {"a.pdf", pdf}}},
      {"mixed, alternative, related",
       Join(header + alternative + quoted("==alt==", "text/plain") +
            std::vector<std::string>{"--==alt==", "Content-Type: multipart/related; boundary=rel", ""} +
            quoted("rel", "text/html") + part("rel", "image/png; name=logo.png", png) +
            std::vector<std::string>{"--rel--", "", "--==alt==--", ""} +
            part("==outer==", "application/zip; name=z.zip", zip) + std::vector<std::string>{"--==outer==--", "epilogue"}),
       {{"logo.png", png}, {"z.zip", zip}}},
      {"a boundary that begins with another, boundary lines with blanks behind",
       Join(std::vector<std::string>{"MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=out", "", "--out ",
                                     "Content-Type: multipart/alternative; boundary=out-in", ""} +
            part("out-in", "image/png; name=in.png", png) +
            std::vector<std::string>{"--out-in-- ", "", "--out\t", "Content-Type: application/pdf; name=a.pdf",
                                     "Content-Transfer-Encoding: base64", ""} +
            Base64Lines(pdf, 76) + std::vector<std::string>{"--out--"}),
       {{"in.png", png}, {"a.pdf", pdf}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    txtest::Doc doc(c.Text);
    EXPECT_EQ(Attachments(doc), c.Expected);
    const std::string shown = doc.Host().PlainText();
    EXPECT_EQ(shown.find("=3D"), std::string::npos) << shown;
  }
}

// A boundary line ends the part before it whatever state that part's header
// is in: a part may have an empty header, or none at all (RFC 2046).
TEST(MimeStructure, ABoundaryLineEndsAPartWhoseHeaderIsOpen) {
  const std::vector<std::string> header = {"MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=b", ""};
  const struct {
    const char* Name;
    std::vector<std::string> Lines;
    std::vector<Attachment> Expected;
  } cases[] = {
      {"a part of a header only: the next part has no name",
       {"--b", "Content-Type: text/plain; name=notes.txt", "--b", "Content-Type: application/octet-stream",
        "Content-Transfer-Encoding: base64", "", "QUJD", "--b--"},
       {{"", "ABC"}}},
      {"a part of nothing: the closing line ends the message",
       {"--b", "--b--", "Content-Transfer-Encoding: base64", "", "QUJD"},
       {}},
      {"the outer boundary ends an inner part's header",
       {"--b", "Content-Type: multipart/alternative; boundary=in", "", "--in", "Content-Type: text/plain; name=x.txt",
        "--b", "Content-Type: image/png", "Content-Transfer-Encoding: base64", "", "QUJD", "--b--"},
       {{"", "ABC"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Attachments(Join(header + c.Lines)), c.Expected);
  }
}

// A table declared before the MIME-Version field takes the bytes in which a
// boundary waiting for that field lives: the boundary is given up, as if it
// stood in no field the MIME-Version field could take up, and the message
// is read without one (nothing is held back as preamble).
TEST(MimeStructure, ATableBeforeTheMimeVersionFieldGivesUpTheBoundary) {
  const std::string alphabet = txtest::kOwnAlphabet;
  const std::string text = Join({"Content-Type: multipart/mixed; boundary=\"b-one\"", "table", alphabet.substr(0, 32),
                                 alphabet.substr(32)}) +
                           Message({"MIME-Version: 1.0"});
  txtest::Doc doc(text);
  EXPECT_EQ(Attachments(doc), std::vector<Attachment>{});
  EXPECT_EQ(doc.Compact().find("{1:"), std::string::npos) << doc.Compact();
  EXPECT_NE(doc.Host().PlainText().find("See the file."), std::string::npos) << doc.Host().PlainText();
}

// A base64 body is one stream of groups, whatever its lines: a group may
// run over a line's end, and characters outside the alphabet are passed
// over. Every byte must come out right in order and at any place, also
// where a page starts inside a group carried from one line to the next.
TEST(MimeStructure, Base64BodiesOfAnyLineLength) {
  const std::string data = RandomData(3 * 4096 + 1234, 5);
  std::vector<std::vector<std::string>> bodies;
  for (const size_t width : {60, 63, 64, 76, 1, 2, 3, 1022, 5000}) bodies.push_back(Base64Lines(data, width));
  {
    std::vector<std::string> mixed;
    const std::string text = txtest::Base64(data);
    const size_t widths[] = {76, 63, 60, 1, 64, 75, 2, 3, 57};
    for (size_t i = 0, k = 0; i < text.size(); i += widths[k++ % 9]) mixed.push_back(text.substr(i, widths[k % 9]));
    bodies.push_back(mixed);
    std::vector<std::string> stray = Base64Lines(data, 76);
    stray[3].insert(20, "*");
    stray[5] += " ";
    stray[7].insert(0, "\t");
    bodies.push_back(stray);
  }
  for (const auto& body : bodies) {
    SCOPED_TRACE(body[0].size());
    const std::string text =
        Join(std::vector<std::string>{"MIME-Version: 1.0", "Content-Type: application/octet-stream; name=w.bin",
                                      "Content-Transfer-Encoding: base64", ""} + body);
    txtest::Doc doc(text);
    ASSERT_EQ(Attachments(doc), (std::vector<Attachment>{{"w.bin", data}}));
    void* s = txtest::OpenStream(doc.Proc(), txtest::AnnouncedObjects(doc.Host()).at(0));
    ASSERT_NE(s, nullptr);
    // Pages out of order, each read from places around its edges.
    for (const uint32_t at : {3u * 4096 + 5, 4095u, 0u, 8192u, 4096u, 2u * 4096 - 1, 12000u, 1u}) {
      SCOPED_TRACE(at);
      ASSERT_EQ(UueSeek(s, 0, static_cast<int32_t>(at)), 0u);
      char buf[300];
      uint32_t got = 0;
      ASSERT_EQ(UueRead(s, buf, sizeof buf, &got), 0u);
      EXPECT_EQ(std::string(buf, got), data.substr(at, sizeof buf));
    }
    UueClose(s);
  }
}

// A part's name comes from its own header, never from the part before it.
TEST(MimeStructure, EachPartIsNamedByItsOwnHeader) {
  const std::string a = RandomData(300, 6), b = RandomData(200, 7);
  const std::string text = Join(std::vector<std::string>{
      "MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=\"b-one\"", "", "--b-one",
      "Content-Type: application/pdf", "Content-Transfer-Encoding: base64",
      "Content-Disposition: attachment; filename=\"bericht Q3 2026.pdf\"", ""} + Base64Lines(a, 76) +
      std::vector<std::string>{"--b-one", "Content-Type: image/png", "Content-Transfer-Encoding: base64",
                               "Content-Disposition: attachment; filename*=utf-8''%C3%9Cbersicht.png", ""} +
      Base64Lines(b, 76) + std::vector<std::string>{"--b-one--"});
  EXPECT_EQ(Attachments(text), (std::vector<Attachment>{{"bericht Q3 2026.pdf", a}, {"", b}}));
}

// An alphabet declared by a "table" line and never used does not move the
// announcement of a base64 part of a later message: the part is announced
// at its own empty line, and its stream finds it there.
TEST(MimeStructure, UnusedTableBeforeAMessage) {
  const std::string alphabet = txtest::kOwnAlphabet;
  const std::string head = Join({"table", alphabet.substr(0, 32), alphabet.substr(32)});
  const std::string message = Message({"MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=\"b-one\""});
  txtest::Doc doc(head + message, kTypeAnsi8);
  EXPECT_EQ(Attachments(doc), (std::vector<Attachment>{{"f.bin", kData}}));
  const std::vector<Announced> objects = txtest::AnnouncedObjects(doc.Host());
  ASSERT_EQ(objects.size(), 1u);
  const size_t part = (head + message).find("Content-Transfer-Encoding: base64\n") + 34;
  EXPECT_EQ(objects[0].Position, part);
}

// Every message of a mailbox is read as one: its header order, its
// boundary and its attachments, whatever the messages before it were.
TEST(MimeStructure, EveryMessageOfAMailbox) {
  const std::string b = RandomData(600, 9), c = RandomData(700, 10);
  const std::string from = "From sender@example.org Thu Dec 24 10:00:00 2026";
  const std::string box =
      Join(std::vector<std::string>{from, "From: one@example.org"}) + Message({"MIME-Version: 1.0",
                                                                             "Content-Type: multipart/mixed; boundary=b-one"}) +
      Join(std::vector<std::string>{"", from, "Content-Type: text/plain", "Content-Transfer-Encoding: quoted-printable",
                                    "MIME-Version: 1.0", "", "single part =3D text", "", "From the desk of nobody", "",
                                    from, "Content-Type: application/octet-stream; name=b.bin",
                                    "Content-Transfer-Encoding: base64", "MIME-Version: 1.0", ""} +
           Base64Lines(b, 76) +
           std::vector<std::string>{"", from, "Content-Type: multipart/mixed; boundary=\"two\"", "MIME-Version: 1.0",
                                    "", "--two", "Content-Type: application/pdf; name=c.pdf",
                                    "Content-Transfer-Encoding: base64", ""} +
           Base64Lines(c, 76) + std::vector<std::string>{"--two--"});
  txtest::Doc doc(box);
  EXPECT_EQ(Attachments(doc), (std::vector<Attachment>{{"f.bin", kData}, {"b.bin", b}, {"c.pdf", c}}));
  const std::string shown = doc.Host().PlainText();
  EXPECT_NE(shown.find("single part = text"), std::string::npos) << shown;
  EXPECT_NE(shown.find("From the desk of nobody"), std::string::npos) << shown;
}

}  // namespace
