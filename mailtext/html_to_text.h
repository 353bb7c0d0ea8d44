// HTML as readable text, for a mail whose text is HTML, laid out as a text
// browser lays out a page: block elements on lines of their own,
// paragraphs apart by a blank line and wrapped at a width, list items
// marked, quotations behind "> ", preformatted text as it is, tables as
// aligned columns (block elements within a cell run on; a table too wide
// for the width is written a row a line, its cells apart by " | "),
// entities decoded, scripts, styles and the head left out, and the links
// numbered at the place they stand ("[1]") and listed at the end, but for
// those whose text is their address. No link is ever followed and nothing
// is fetched.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "mailtext/html_parse.h"
#include "mailtext/mail_charset.h"
#include "mailtext/text_layout.h"

namespace txview {

struct HtmlText {
  std::string Text;                // UTF-8, lines ending in "\n"; empty when nothing readable is there
  std::vector<std::string> Links;  // the listed links: the one marked [1] first
  bool Cut = false;                // the HTML was larger than kMaxHtmlBytes
  // Every cut, one line each as txview shows its notes ("[...]"): the HTML
  // past kMaxHtmlBytes, elements nested too deep, attributes past the
  // bound, text past kMaxTextBytes.
  std::vector<std::string> Notes;

  // Text, then a blank line and one line "[n] URL" for each link.
  std::string WithLinks() const;
};

// The text of an HTML document, in lines of at most width columns where
// words allow (0: paragraphs are not wrapped). charset is the charset the
// part declares (a name as mail writes it); without one (or with an unknown
// one), the page's own <meta charset> or http-equiv declaration is taken,
// else UTF-8 when the bytes are valid UTF-8, else fallback (Windows-1252
// when empty). Links are listed when they are http, https or mailto links
// or relative ones and their text is not their address; others
// (javascript:, data:, file:, ...) and links within the page ("#...") are
// not, and their text stands unmarked.
HtmlText HtmlToText(std::string_view html, Charsets& charsets, std::string_view charset = {},
                    std::string_view fallback = {}, size_t width = kTextWidth);

}  // namespace txview
