// HTML as readable text: the layout of blocks, lists, quotations, tables
// and preformatted text; the links listed and those left unlisted; the
// charset from the part, from the page, or found; entities against Python's
// html.unescape; the shapes of mail HTML against w3m -dump (the same words
// in the same order, and columns aligned); and pages made to break a
// reader.
#include "mailtext/html_to_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <regex>

#include "mailtext/text_width.h"
#include "tests/mailtext/oracle.h"

namespace txview {
namespace {

using txmailtest::Shown;

std::string Text(const std::string& html, const std::string& charset = "") {
  Charsets charsets;
  return HtmlToText(html, charsets, charset).WithLinks();
}

struct Case {
  const char* Name;
  std::string Html;
  std::string Want;
};

void ExpectTexts(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(Shown(Text(c.Html)), Shown(c.Want)) << c.Name;
}

TEST(HtmlToText, Layout) {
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
      {"table", "<table><tr><td>a</td><td>b</td></tr><tr><th>c</th><td> d </td></tr></table>", "a  b\nc  d\n"},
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
      {"a text that is the address", "<a href=\"https://e.example/\">e.example</a> <a href=\"mailto:Anna@e.example\">"
                                     "anna@e.example</a> <a href='http://e.example/a'> http://e.example/a/ </a>",
       "e.example anna@e.example http://e.example/a/\n"},
       {"a text that is another address", "<a href=\"https://evil.example/\">https://bank.example/</a> "
                                          "<a href=\"mailto:a@e.example?subject=x\">a@e.example</a>",
        "https://bank.example/[1] a@e.example[2]\n\n[1] https://evil.example/\n[2] mailto:a@e.example?subject=x\n"},
  });
}

TEST(HtmlToText, Charsets) {
  struct CharsetCase {
    const char* Name;
    std::string Html;
    std::string Charset;
    std::string Want;
  };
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
  ASSERT_GT(rows.size(), 200u) << "the oracle did not run";
  Charsets charsets;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Fields[0]);
    EXPECT_EQ(Shown(HtmlToText("<p>" + row.Fields[0] + "</p>", charsets).Text), Shown(row.Fields[1] + "\n"));
  }
}

// What w3m -dump makes of html at 76 columns; empty when it cannot run.
std::string W3mDump(const std::string& html) {
  char path[] = "/tmp/txview-w3m-XXXXXX.html";
  const int fd = mkstemps(path, 5);
  if (fd < 0) return {};
  if (write(fd, html.data(), html.size()) != static_cast<ssize_t>(html.size())) return {};
  close(fd);
  const std::string command = std::string("w3m -dump -T text/html -cols 76 -I UTF-8 -O UTF-8 ") + path;
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    if (pclose(pipe) != 0) out.clear();
  }
  unlink(path);
  return out;
}

// The words of a text, one line: without link marks ("[1]"), the lines w3m
// draws around cells (U+2500 to U+257F) and tokens with no letter or digit
// (bullets, quotation marks, rules, the cells' " | ").
std::string Words(const std::string& text) {
  const std::string unmarked = std::regex_replace(std::regex_replace(text, std::regex("\\[[0-9]+\\]"), ""),
                                                  std::regex("\xE2[\x94\x95][\x80-\xBF]"), " ");
  std::string out, word;
  auto end = [&] {
    bool readable = false;
    for (unsigned char c : word) readable = readable || std::isalnum(c) || c >= 0x80;
    if (readable && word != "\xE2\x80\xA2" && word != "\xE2\x96\xA1" && word != "\xC2\xB7") out += (out.empty() ? "" : " ") + word;
    word.clear();
  };
  for (char c : unmarked) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      end();
    } else {
      word += c;
    }
  }
  end();
  return out;
}

// Where each cell's text begins and ends on the line that holds the row
// (display columns), searched from line *from on.
bool RowColumns(const std::vector<std::string>& lines, size_t* from, const std::vector<std::string>& row,
                std::vector<std::pair<size_t, size_t>>* spans) {
  for (; *from < lines.size(); ++*from) {
    const std::string& line = lines[*from];
    spans->clear();
    size_t at = 0;
    for (const std::string& cell : row) {
      at = line.find(cell, at);
      if (at == std::string::npos) break;
      const size_t start = TextWidth(line.substr(0, at));
      spans->emplace_back(start, start + TextWidth(cell));
      at += cell.size();
    }
    if (spans->size() == row.size()) {
      ++*from;
      return true;
    }
  }
  return false;
}

TEST(HtmlToText, LaidOutAsATextBrowserDoes) {
  struct Shape {
    const char* Name;
    std::string Html;
    std::vector<std::vector<std::string>> Rows;  // a table's cells, whose columns must line up
  };
  const std::string long_paragraph =
      "<p>The index is updated on the first day of every month and counts searches across the largest engines, "
      "weighted by their share of the market; languages below a tenth of a percent are left out of the table, and "
      "the figures of the month before are kept for comparison.</p>";
  const std::vector<Shape> shapes = {
      {"a table of figures",
       "<table cellpadding=4><tr><th>Language</th><th>Share</th><th>Change</th></tr>"
       "<tr><td>Python</td><td align=right>28.1 %</td><td align=right>+1.2</td></tr>"
       "<tr><td>JavaScript</td><td align=right>9.5 %</td><td align=right>-0.3</td></tr>"
       "<tr><td>Rust</td><td align=right>2.0 %</td><td align=right>+0.4</td></tr></table>",
       {{"Language", "Share", "Change"}, {"Python", "28.1 %", "+1.2"}, {"JavaScript", "9.5 %", "-0.3"},
        {"Rust", "2.0 %", "+0.4"}}},
      {"Outlook's markup",
       "<html xmlns:o=\"urn:schemas-microsoft-com:office:office\"><head><!--[if gte mso 9]><xml><o:OfficeDocumentSettings>"
       "<o:AllowPNG/></o:OfficeDocumentSettings></xml><![endif]--><style><!-- p.MsoNormal {margin:0cm} --></style></head>"
       "<body lang=DE><div class=WordSection1><p class=MsoNormal>Hallo Anna,<o:p></o:p></p>"
       "<p class=MsoNormal><o:p>&nbsp;</o:p></p><p class=MsoNormal>anbei die Bestellung:<o:p></o:p></p>"
       "<table class=MsoNormalTable border=0 cellspacing=0 cellpadding=0 style='border-collapse:collapse'>"
       "<tr><td width=80><p class=MsoNormal><b>Position<o:p></o:p></b></p></td><td width=120><p class=MsoNormal>"
       "<b>Menge<o:p></o:p></b></p></td><td width=100><p class=MsoNormal><b>Preis<o:p></o:p></b></p></td></tr>"
       "<tr><td><p class=MsoNormal>1<o:p></o:p></p></td><td><p class=MsoNormal>20 St\xC3\xBC" "ck<o:p></o:p></p></td>"
       "<td><p class=MsoNormal>12,50 \xE2\x82\xAC<o:p></o:p></p></td></tr>"
       "<tr><td><p class=MsoNormal>2<o:p></o:p></p></td><td><p class=MsoNormal>5 Kartons<o:p></o:p></p></td>"
       "<td><p class=MsoNormal>48,00 \xE2\x82\xAC<o:p></o:p></p></td></tr></table>"
       "<p class=MsoListParagraph style='text-indent:-18.0pt'><![if !supportLists]><span style='font-family:Symbol'>"
       "\xC2\xB7<span style='font:7.0pt \"Times New Roman\"'>&nbsp;&nbsp;&nbsp; </span></span><![endif]>Lieferung bis "
       "Freitag<o:p></o:p></p><p class=MsoNormal>Viele Gr\xC3\xBC\xC3\x9F" "e<o:p></o:p></p></div></body></html>",
       {{"Position", "Menge", "Preis"}, {"1", "20 St\xC3\xBC" "ck", "12,50"}, {"2", "5 Kartons", "48,00"}}},
      {"nested lists",
       "<p>Agenda:</p><ol><li>Welcome</li><li>Reports<ul><li>Sales, with the figures of the last quarter compared to "
       "the same quarter of the year before</li><li>Support<ol><li>tickets</li><li>response times</li></ol></li></ul>"
       "</li><li>Other business</li></ol><p>See you there.</p>",
       {}},
      {"long paragraphs", long_paragraph + long_paragraph + "<p>Short one.</p>", {}},
      {"a quoted reply",
       "<div>Sounds good, see you Monday.</div><div><br></div><div>On Fri, 12 Dec 2026, Anna wrote:</div>"
       "<blockquote type=cite><div>Shall we meet on Monday at ten? I have booked the small room on the second floor, "
       "the one next to the kitchen.</div><blockquote><div>Older text</div></blockquote></blockquote>",
       {}},
      {"a newsletter's layout",
       "<table width=\"100%\" bgcolor=\"#eeeeee\"><tr><td align=center><table width=600 cellpadding=0 cellspacing=0>"
       "<tr><td height=20>&nbsp;</td></tr><tr><td><img src=\"cid:logo\" alt=\"Weekly Digest\"></td></tr>"
       "<tr><td style=\"padding:20px\"><h1>Top languages this month</h1>" + long_paragraph +
       "<table><tr><td>Python</td><td>28.1</td></tr><tr><td>Rust</td><td>2.0</td></tr></table></td></tr>"
       "<tr><td><a href=\"https://news.example.com/unsubscribe?id=1\">Unsubscribe</a> | "
       "<a href=\"https://news.example.com/\">news.example.com</a></td></tr></table></td></tr></table>",
       {{"Python", "28.1"}, {"Rust", "2.0"}}},
      {"spans across rows and columns",
       "<table border=1><tr><th colspan=2>Quarter</th><th>Total</th></tr><tr><td>Q1</td><td>Jan-Mar</td>"
       "<td align=right>1,204.50</td></tr><tr><td>Q2</td><td>Apr-Jun</td><td align=right>987.00</td></tr>"
       "<tr><td rowspan=2 valign=top>H2</td><td>Jul-Sep</td><td align=right>1,500.25</td></tr><tr><td>Oct-Dec</td>"
       "<td align=right>20.00</td></tr></table>",
       {{"Q1", "Jan-Mar", "1,204.50"}, {"Q2", "Apr-Jun", "987.00"}, {"Jul-Sep", "1,500.25"}, {"Oct-Dec", "20.00"}}},
      {"preformatted", "<p>Output:</p><pre>  $ make\n  cc -o x x.c\n\n  done</pre><p>ok</p>", {}},
      {"a table too wide: a row a line",
       "<table><tr><td>alpha-0</td><td>bravo-1</td><td>charlie-2</td><td>delta-3</td><td>echo-4</td><td>foxtrot-5</td>"
       "<td>golf-6</td><td>hotel-7</td><td>india-8</td><td>juliet-9</td></tr><tr><td>kilo</td><td>lima</td></tr>"
       "</table><p>after</p>",
       {}},
  };
  Charsets charsets;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.Name);
    const std::string w3m = W3mDump(shape.Html);
    ASSERT_FALSE(w3m.empty()) << "w3m did not run";
    const std::string ours = HtmlToText(shape.Html, charsets).Text;
    EXPECT_EQ(Words(ours), Words(w3m)) << ours << "\n---- w3m:\n" << w3m;
    std::vector<std::string> lines;
    for (size_t at = 0, end; at < ours.size(); at = end + 1) {
      end = ours.find('\n', at);
      lines.push_back(ours.substr(at, end - at));
      // A line is longer than the width only where one word is.
      if (TextWidth(lines.back()) > kTextWidth) {
        EXPECT_EQ(lines.back().find(' '), std::string::npos) << lines.back();
      }
    }
    // Each column's cells begin or end at one column of the text.
    std::vector<std::vector<std::pair<size_t, size_t>>> columns;
    size_t from = 0;
    for (const auto& row : shape.Rows) {
      std::vector<std::pair<size_t, size_t>> spans;
      ASSERT_TRUE(RowColumns(lines, &from, row, &spans)) << row[0] << " not on a line of its own:\n" << ours;
      columns.push_back(spans);
    }
    // Counted from the right (a row below a cell spanning rows has fewer
    // cells): the cells of a column begin at one place, or end at one
    // (aligned right), in every row but the first (a header, aligned as it
    // is); and no cell reaches into the next column in any row.
    auto has = [&](size_t r, size_t k) { return k < columns[r].size(); };
    auto cell = [&](size_t r, size_t k) { return columns[r][columns[r].size() - 1 - k]; };
    for (size_t k = 0; columns.size() > 1 && k < columns[1].size(); ++k) {
      bool starts = true, ends = true;
      for (size_t r = 2; r < columns.size(); ++r) {
        if (!has(r, k)) continue;
        starts = starts && cell(r, k).first == cell(1, k).first;
        ends = ends && cell(r, k).second == cell(1, k).second;
      }
      EXPECT_TRUE(starts || ends) << "column " << k << " from the right out of line:\n" << ours;
      for (size_t a = 0; k > 0 && a < columns.size(); ++a) {
        for (size_t b = 0; b < columns.size(); ++b) {
          if (has(a, k) && has(b, k - 1)) {
            EXPECT_LT(cell(a, k).second, cell(b, k - 1).first) << "columns overlap:\n" << ours;
          }
        }
      }
    }
  }
  // The too wide table: its cells apart by " | ", each row on lines of its own.
  const std::string wide = HtmlToText(shapes.back().Html, charsets).Text;
  EXPECT_EQ(wide.substr(0, 20), "alpha-0 | bravo-1 | ");
  EXPECT_NE(wide.find("\nkilo | lima\n"), std::string::npos) << wide;
  // width 0: paragraphs not wrapped; another width, another wrap.
  const std::string unwrapped = HtmlToText(long_paragraph, charsets, "", "", 0).Text;
  EXPECT_EQ(unwrapped.find('\n'), unwrapped.size() - 1);
  for (size_t width : {30u, 50u}) {
    const std::string text = HtmlToText(long_paragraph, charsets, "", "", width).Text;
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
      end = text.find('\n', at);
      EXPECT_LE(TextWidth(text.substr(at, end - at)), width);
    }
  }
}

TEST(HtmlToText, PagesMadeToBreakAReader) {
  Charsets charsets;
  // Nesting past the parser's bound is read flat: what lies deeper and
  // what follows is still read, and the cut is noted; the walk takes no
  // stack for the depth.
  std::string deep;
  for (int i = 0; i < 60; ++i) deep += "<div><blockquote><ul><li>";
  const HtmlText shallow = HtmlToText(deep + "bottom", charsets);
  EXPECT_NE(shallow.Text.find("bottom"), std::string::npos);
  EXPECT_TRUE(shallow.Notes.empty());
  for (int i = 0; i < 100000; ++i) deep += "<div><blockquote><ul><li>";
  const HtmlText flat = HtmlToText(deep + "bottom</li></ul></blockquote></div><p>after", charsets);
  EXPECT_NE(flat.Text.find("bottom"), std::string::npos);
  EXPECT_NE(flat.Text.find("after"), std::string::npos);
  ASSERT_EQ(flat.Notes.size(), 1u);
  EXPECT_NE(flat.Notes[0].find("nested more than 256"), std::string::npos);
  // A text node past libxml2's own bound of 10,000,000 bytes is read whole,
  // and so is what follows it.
  const HtmlText long_node = HtmlToText("<p>" + std::string(10'000'001, 'y') + "</p><p>after</p>", charsets, "", "", 0);
  EXPECT_EQ(long_node.Text.substr(long_node.Text.size() - 7), "\nafter\n");
  EXPECT_TRUE(long_node.Notes.empty());
  // Text past its bound (a deep quotation makes every line long) is cut,
  // with a note.
  const std::string quoted = std::string(100 * 12, ' ') + [] {
    std::string q;
    for (int i = 0; i < 100; ++i) q += "<blockquote>";
    for (int i = 0; i < 200000; ++i) q += "x<br>";
    return q;
  }();
  const HtmlText amplified = HtmlToText(quoted, charsets);
  EXPECT_LE(amplified.Text.size(), kMaxTextBytes + 4096);
  ASSERT_EQ(amplified.Notes.size(), 1u);
  EXPECT_NE(amplified.Notes[0].find("larger than 32 MiB"), std::string::npos);
  // Attributes past the bound are left out, with a note; the text stays.
  std::string many = "<p";
  for (int i = 0; i < 70; ++i) many += " a" + std::to_string(i) + "=1";
  const HtmlText attributes = HtmlToText(many + ">text</p>", charsets);
  EXPECT_EQ(attributes.Text, "text\n");
  ASSERT_EQ(attributes.Notes.size(), 1u);
  EXPECT_NE(attributes.Notes[0].find("6 attributes"), std::string::npos);
  const std::string unclosed = "<p><b><i><a href=\"https://e.example/";
  EXPECT_EQ(HtmlToText(unclosed, charsets).Text, "[1]\n");
  EXPECT_EQ(HtmlToText(std::string("a\0b<p>c", 7), charsets).Text.substr(0, 1), "a");
  EXPECT_EQ(HtmlToText("", charsets).Text, "");
  const std::string huge = "<p>" + std::string(kMaxHtmlBytes, 'x');
  const HtmlText cut = HtmlToText(huge, charsets);
  EXPECT_TRUE(cut.Cut);
  EXPECT_EQ(cut.Text.substr(0, 3), "xxx");
}

}  // namespace
}  // namespace txview
