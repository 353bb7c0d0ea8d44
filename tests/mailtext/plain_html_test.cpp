// Plain text of a mail as HTML for the page (quotations, flowed
// paragraphs, the signature, links); the addresses of a field, by which
// Reply-To is told from From; the frame's height estimated from the layout
// of its HTML, and the sizes of pictures from their first bytes.
#include "mailtext/plain_html.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailtext/frame_height.h"
#include "mailtext/header_words.h"

namespace txview {
namespace {

std::string Html(const std::vector<std::string>& lines, TextFormat format = {}) {
  PlainHtml writer;
  std::string out;
  writer.SetFormat(format, out);
  for (const std::string& line : lines) writer.Line(line, true, out);
  writer.End(out);
  return out;
}

constexpr TextFormat kFlowed{true, false};
constexpr TextFormat kDelSp{true, true};

TEST(PlainHtml, QuotationsParagraphsSignatureLinks) {
  const std::string kLink = "\" target=\"_blank\" rel=\"noopener noreferrer\">";
  struct Case {
    std::vector<std::string> Lines;
    TextFormat Format;
    std::string Want;
  };
  const Case cases[] = {
      {{"a <b> & \"c\""}, {}, "a &lt;b&gt; &amp; &quot;c&quot;\n"},
      // Empty lines at the start and the end are no text; those within are.
      {{"", "", "one", "", "two", "", ""}, {}, "one\n\ntwo\n"},
      // Quotations nest; "> >" and ">>" alike, a quotation beside an empty
      // line takes its place.
      {{"me", "", "> you", "> > him", ">>> her", "", "me again"}, {},
       "me\n<blockquote>you\n<blockquote>him\n<blockquote>her\n</blockquote></blockquote></blockquote>me again\n"},
      {{">quoted", ">", ">more"}, {}, "<blockquote>quoted\n\nmore\n</blockquote>"},
      // A line that only looks quoted after blanks is not.
      {{"  > not a quote"}, {}, "  &gt; not a quote\n"},
      // format=flowed: a line ending in a blank goes on; with delsp the
      // blank goes; the quotation's depth ends a paragraph; space-stuffing
      // is taken off.
      {{"one ", "paragraph", "next"}, kFlowed, "one paragraph\nnext\n"},
      {{"one ", "para"}, kDelSp, "onepara\n"},
      {{"> quoted ", "> on", "not quoted"}, kFlowed, "<blockquote>quoted on\n</blockquote>not quoted\n"},
      {{"> deep ", ">> deeper"}, kFlowed, "<blockquote>deep \n<blockquote>deeper\n</blockquote></blockquote>"},
      {{" From the start", " >not a quote"}, kFlowed, "From the start\n&gt;not a quote\n"},
      // Without format=flowed, a trailing blank is text.
      {{"fixed ", "lines"}, {}, "fixed \nlines\n"},
      // The signature: from "-- " to the end, or to a change of depth.
      {{"text", "-- ", "Anna", "https://anna.example"}, {},
       "text\n<span class=\"signature\">-- \nAnna\n<a href=\"https://anna.example" + kLink +
           "https://anna.example</a>\n</span>"},
      {{"text", "-- ", "Anna", "", "> quoted"}, kFlowed,
       "text\n<span class=\"signature\">-- \nAnna\n</span><blockquote>quoted\n</blockquote>"},
      {{"a --", "---"}, {}, "a --\n---\n"},
      // Links: http, https and mailto, without the punctuation around them.
      {{"See https://example.org/a_(b), or (http://x.example/y)."}, {},
       "See <a href=\"https://example.org/a_(b)" + kLink + "https://example.org/a_(b)</a>, or (<a href=\"http://x.example/y" +
           kLink + "http://x.example/y</a>).\n"},
      {{"<mailto:anna@example.org>"}, {},
       "&lt;<a href=\"mailto:anna@example.org" + kLink + "mailto:anna@example.org</a>&gt;\n"},
      {{"HTTPS://EXAMPLE.ORG/?a=1&b='2'"}, {},
       "<a href=\"HTTPS://EXAMPLE.ORG/?a=1&amp;b=&#39;2" + kLink + "HTTPS://EXAMPLE.ORG/?a=1&amp;b=&#39;2</a>&#39;\n"},
      // No link for other schemes, for none within a word, nor without a host.
      {{"javascript:alert(1) file:///etc/passwd xhttp://a.example http:// https:///x mailto:"}, {},
       "javascript:alert(1) file:///etc/passwd xhttp://a.example http:// https:///x mailto:\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Lines.empty() ? std::string() : c.Lines[0]);
    EXPECT_EQ(Html(c.Lines, c.Format), c.Want);
  }
}

TEST(PlainHtml, LinesInPieces) {
  // A long line comes in pieces: its quotation marks are read from the
  // first, whether it flows on from the last.
  PlainHtml writer;
  std::string out;
  writer.SetFormat(kFlowed, out);
  writer.Line("> https://exa", false, out);
  writer.Line("mple.org/ and on ", true, out);
  writer.Line("> the end", true, out);
  writer.End(out);
  EXPECT_EQ(out, "<blockquote><a href=\"https://exa\" target=\"_blank\" rel=\"noopener noreferrer\">https://exa</a>"
                 "mple.org/ and on the end\n</blockquote>");
  // Quotations deeper than the bound are held at it.
  std::string deepest;
  for (size_t i = 0; i < kMaxQuoteDepth; ++i) deepest += "<blockquote>";
  deepest += "x\n";
  for (size_t i = 0; i < kMaxQuoteDepth; ++i) deepest += "</blockquote>";
  EXPECT_EQ(Html({std::string(1000, '>') + " x"}), deepest);
}

TEST(Addresses, OfAField) {
  struct Case {
    std::string Value;
    std::vector<std::string> Want;
  };
  const Case cases[] = {
      {"Anna <Anna@Example.ORG>", {"anna@example.org"}},
      {"anna@example.org", {"anna@example.org"}},
      {"\"Müller, Anna\" <anna@example.org>, b@example.org (Bea)", {"anna@example.org", "b@example.org"}},
      {"\"a@evil.example\" <anna@example.org>", {"anna@example.org"}},
      {"(a@comment.example) anna@example.org", {"anna@example.org"}},
      {"Team: anna@example.org, <b@example.org>;", {"anna@example.org", "b@example.org"}},
      {"=?utf-8?q?M=C3=BCller?= <anna@example.org>, anna@example.org", {"anna@example.org"}},
      {"undisclosed-recipients:;", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(AddressesOf(c.Value), c.Want) << c.Value;
}

std::string Png(uint32_t w, uint32_t h) {
  std::string b = "\x89PNG\r\n\x1a\n";
  b += std::string("\0\0\0\x0dIHDR", 8);
  for (uint32_t v : {w, h}) {
    for (int s = 24; s >= 0; s -= 8) b += static_cast<char>((v >> s) & 0xFF);
  }
  return b + std::string(5, '\0');
}

TEST(FrameHeight, PicturesAndLayout) {
  size_t w = 0, h = 0;
  ASSERT_TRUE(PictureSize(Png(640, 480), &w, &h));
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(size_t{640}, size_t{480}));
  ASSERT_TRUE(PictureSize(std::string("GIF89a\x20\x03\x58\x02", 10), &w, &h));
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(size_t{800}, size_t{600}));
  // A JPEG's size is in its frame header, behind whatever segments come first.
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0\x00\x04\x00\x00\xFF\xC0\x00\x11\x08\x01\x2C\x00\xC8\x03", 18);
  ASSERT_TRUE(PictureSize(jpeg, &w, &h));
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(size_t{200}, size_t{300}));
  EXPECT_FALSE(PictureSize("\xFF\xD8\xFF", &w, &h));
  EXPECT_FALSE(PictureSize("not a picture", &w, &h));

  // The estimate grows with what the HTML holds: lines that wrap where the
  // frame is narrow, pictures as tall as they are, the tallest of a row.
  std::string paragraph = "<p>";
  for (int i = 0; i < 400; ++i) paragraph += "word ";
  paragraph += "</p>";
  EXPECT_GT(EstimateFrameHeight(paragraph, 400), 2 * EstimateFrameHeight(paragraph, 1000));
  const size_t picture = EstimateFrameHeight("<img width=10 height=500>", 800);
  EXPECT_GE(picture, 500u);
  EXPECT_LE(picture, 560u);
  const size_t row = EstimateFrameHeight("<table><tr><td><img width=10 height=500></td><td><img width=10 height=300>"
                                         "</td></tr></table>", 800);
  EXPECT_GE(row, 500u);
  EXPECT_LE(row, 560u);
  const size_t column = EstimateFrameHeight("<div><img width=10 height=500></div><div><img width=10 height=300></div>",
                                            800);
  EXPECT_GE(column, 800u);
  // Hidden text and empty HTML take no room but the frame's least.
  EXPECT_EQ(EstimateFrameHeight("<div style=\"display: none\">" + paragraph + "</div>", 400),
            EstimateFrameHeight("", 400));
  // Heights are bounded, whatever the HTML says.
  EXPECT_LE(EstimateFrameHeight("<img width=1 height=99999999>" + std::string(100, 'x'), 800), 60000u);
}

}  // namespace
}  // namespace txview
