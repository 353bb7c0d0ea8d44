// HTML as readable text: the layout of blocks, lists, quotations, tables
// and preformatted text; the links listed and those left unlisted; the
// charset from the part, from the page, or found; entities against Python's
// html.unescape; and pages made to break a reader.
#include "mailtext/html_to_text.h"

#include <gtest/gtest.h>

#include "tests/mailtext/oracle.h"

namespace txview {
namespace {

using txmailtest::Shown;

// Pages go through HtmlToText and the result is compared with hand-written text or with rows from
// the Python oracle. The table-driven tests come through Text(), which makes a new Charsets for
// each call and returns WithLinks(), so their wanted strings carry the list of links after the
// body. The oracle test and the broken pages call HtmlToText directly and look at the Text field,
// where a link leaves only its number. Where whole texts are compared in a loop, both sides pass
// through Shown.
std::string Text(const std::string& html, const std::string& charset = "") {
  Charsets charsets;
  return HtmlToText(html, charsets, charset).WithLinks();
}

struct Case {
  const char* Name;
  std::string Html;
  std::string Want;
};

// EXPECT_EQ does not stop the loop, so one run reports all the failing cases, told apart by Name.
void ExpectTexts(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(Shown(Text(c.Html)), Shown(c.Want)) << c.Name;
}

TEST(HtmlToText, Layout) {
  // Whole texts are compared, so a stray blank line or a missing final line end fails a case. In
  // the ordered list, start=3 numbers x as 3, value=7 moves y to 7, and z counts on from there to
  // 8.
  ExpectTexts({
      {"paragraphs", "<p>one\n  two</p><p>three</p>", "one two\n\nthree\n"},
      {"line breaks", "a<br>b<br><br>c<br>", "a\nb\n\nc\n"},
      {"blocks", "<div>a</div><div>b</div>x<div><div>c</div></div>", "a\nb\nx\nc\n"},
      {"headings and empty blocks", "<h1>Title</h1><p></p><p> </p><div></div><p>body</p>", "Title\n\nbody\n"},
      {"head, script and style left out",
       "<html><head><title>T</title><style>p{}</style></head><body><script>x()</script>shown</body></html>",
       "shown\n"},
      {"lists", "<ul><li>a</li><li>b<ul><li>c</li></ul></li></ul><ol start=3><li>x<li value=7>y<li>z</ol>",
       "\xE2\x80\xA2 a\n\xE2\x80\xA2 b\n  \xE2\x80\xA2 c\n\n3. x\n7. y\n8. z\n"},
      {"quotation", "<p>Reply</p><blockquote><p>quoted one</p><p>quoted two</p><blockquote>deeper</blockquote></blockquote>after",
       "Reply\n\n> quoted one\n>\n> quoted two\n>\n> > deeper\n\nafter\n"},
      {"preformatted", "<p>x</p><pre>  a  b\n\tc\n</pre>y", "x\n\n  a  b\n\tc\n\ny\n"},
      {"table", "<table><tr><td>a</td><td>b</td></tr><tr><th>c</th><td> d </td></tr></table>", "a b\nc d\n"},
      {"images", "<p><img src=x alt=\"Logo\"> <img src=y alt=\"\">text</p>", "Logo text\n"},
      {"entities", "<p>caf&eacute; &amp; &lt;tag&gt; &#8364; &#x1F600; &nbsp;&nbsp; x &unknown;</p>",
       "caf\xC3\xA9 & <tag> \xE2\x82\xAC \xF0\x9F\x98\x80 x &unknown;\n"},
      {"padding characters", "<p>pre&#8203;&zwnj;&#65279;&#847;head&nbsp;&#8199;er</p>", "prehead er\n"},
      {"inline elements", "<p><b>bold</b>, <i>it</i>al<span>ic</span></p>", "bold, italic\n"},
      {"text only", "just text", "just text\n"},
      {"nothing readable", "<html><head><style>x</style></head><body> <br> </body></html>", ""},
  });
}

TEST(HtmlToText, Links) {
  // Numbers belong to distinct URLs, so a URL met twice keeps its first number. A link that is not
  // listed still leaves its text. The scheme is judged after blanks and controls are gone, which
  // is why " JaVa\tScript:x" is refused like the plain spelling.
  ExpectTexts({
      {"numbered and listed", "<p>See <a href=\"https://example.org/a\">this</a> and <a href='mailto:x@example.org'>me</a>.</p>",
       "See this[1] and me[2].\n\n[1] https://example.org/a\n[2] mailto:x@example.org\n"},
      {"one number for one URL", "<a href=\"http://e.example/\">a</a> <a href=\"http://e.example/\">b</a>",
       "a[1] b[1]\n\n[1] http://e.example/\n"},
      {"relative", "<a href=\"/path?q=1\">r</a> <a href=\"page.html\">p</a> <a href=\"//host/x\">h</a>",
       "r[1] p[2] h[3]\n\n[1] /path?q=1\n[2] page.html\n[3] //host/x\n"},
      {"not listed", "<a href=\"javascript:alert(1)\">j</a> <a href=\" JaVa\tScript:x\">k</a> <a href=\"data:text/html,x\">d</a> "
                     "<a href=\"file:///etc/passwd\">f</a> <a href=\"#top\">t</a> <a>none</a> <a href=\"\">e</a>",
       "j k d f t none e\n"},
      {"blanks and controls taken out", "<a href=\"  https://e.example/\na b \">x</a>", "x[1]\n\n[1] https://e.example/ab\n"},
      {"an image link", "<a href=\"https://e.example/\"><img src=\"cid:1\"></a>", "[1]\n\n[1] https://e.example/\n"},
      {"schemes in any case", "<a href=\"HTTPS://E.example/\">u</a>", "u[1]\n\n[1] HTTPS://E.example/\n"},
  });
}

TEST(HtmlToText, Charsets) {
  struct CharsetCase {
    const char* Name;
    std::string Html;
    // The charset the mail part declares; empty when it declares none.
    std::string Charset;
    std::string Want;
  };
  // The cases fix the order of choice: the part's charset, then the page's own declaration, then
  // UTF-8 if the bytes are valid, else Windows-1252. An unknown name counts as no declaration.
  // Literals are split before "e" because a hex escape takes in all the hex digits that follow:
  // "\xDFe" would be one escape.
  const CharsetCase cases[] = {
      {"the part's charset", "<p>Gr\xFC\xDF" "e</p>", "iso-8859-1", "Gr\xC3\xBC\xC3\x9F" "e\n"},
      {"the part's charset over the page's", "<meta charset=\"koi8-r\"><p>Gr\xFC\xDF" "e</p>", "windows-1252",
       "Gr\xC3\xBC\xC3\x9F" "e\n"},
      {"meta charset", "<html><head><meta charset=\"koi8-r\"></head><body>\xF0\xD2\xC9\xD7\xC5\xD4</body></html>", "",
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n"},
      {"http-equiv", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=shift_jis\">\x93\xFA\x96\x7B", "",
       "\xE6\x97\xA5\xE6\x9C\xAC\n"},
      {"an unknown declaration", "<meta charset=\"x-bogus\">Gr\xC3\xBC\xC3\x9F" "e", "", "Gr\xC3\xBC\xC3\x9F" "e\n"},
      {"UTF-8 found", "Gr\xC3\xBC\xC3\x9F" "e", "", "Gr\xC3\xBC\xC3\x9F" "e\n"},
      {"else Windows-1252", "Gr\xFC\xDF" "e \x80", "", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\n"},
      {"an unknown part charset", "Gr\xC3\xBC\xC3\x9F" "e", "x-bogus", "Gr\xC3\xBC\xC3\x9F" "e\n"},
      {"ill-formed UTF-8", "a\xC3(b", "utf-8", "a\xEF\xBF\xBD(b\n"},
  };
  for (const CharsetCase& c : cases) EXPECT_EQ(Shown(Text(c.Html, c.Charset)), Shown(c.Want)) << c.Name;
}

TEST(HtmlToText, EntitiesAsPythonUnescapesThem) {
  const auto rows = txmailtest::RowsOf(txmailtest::Oracle("entities 2"), "entity");
  // Without this stop, an oracle that gave no rows would let the loop pass with nothing checked.
  ASSERT_GT(rows.size(), 200u) << "the oracle did not run";
  Charsets charsets;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Fields[0]);
    // The paragraph around the entity is what puts the line end after the expected text.
    EXPECT_EQ(Shown(HtmlToText("<p>" + row.Fields[0] + "</p>", charsets).Text), Shown(row.Fields[1] + "\n"));
  }
}

TEST(HtmlToText, PagesMadeToBreakAReader) {
  Charsets charsets;
  // Nesting is read to the parser's depth of 256 elements; what lies deeper
  // is left out, and the walk over the tree takes no stack for its depth.
  std::string deep;
  // 60 rounds of four elements make 240 open elements, still under the limit of 256.
  for (int i = 0; i < 60; ++i) deep += "<div><blockquote><ul><li>";
  EXPECT_NE(HtmlToText(deep + "bottom", charsets).Text.find("bottom"), std::string::npos);
  // This goes on from the same string, so the page now has 400,240 start tags and no end tag.
  for (int i = 0; i < 100000; ++i) deep += "<div><blockquote><ul><li>";
  EXPECT_EQ(HtmlToText(deep + "bottom", charsets).Text.find("bottom"), std::string::npos);
  // The input ends inside the quoted href, yet the link still gets its number.
  const std::string unclosed = "<p><b><i><a href=\"https://e.example/";
  EXPECT_EQ(HtmlToText(unclosed, charsets).Text, "[1]\n");
  // The length is given because a plain literal would end at the NUL; the seven bytes include it.
  // Only the text before the NUL is pinned down.
  EXPECT_EQ(HtmlToText(std::string("a\0b<p>c", 7), charsets).Text.substr(0, 1), "a");
  EXPECT_EQ(HtmlToText("", charsets).Text, "");
  // The tag puts the page three bytes over kMaxHtmlBytes. It has to be cut and flagged, with its
  // beginning kept.
  const std::string huge = "<p>" + std::string(kMaxHtmlBytes, 'x');
  const HtmlText cut = HtmlToText(huge, charsets);
  EXPECT_TRUE(cut.Cut);
  EXPECT_EQ(cut.Text.substr(0, 3), "xxx");
}

}  // namespace
}  // namespace txview
