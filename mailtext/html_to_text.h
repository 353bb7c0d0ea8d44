// HTML as readable text, for a mail whose text is HTML: parsed by libxml2's
// HTML parser (which is forgiving of what mailers write), then laid out as
// lines: block elements on lines of their own, paragraphs apart by a blank
// line, list items marked, quotations behind "> ", preformatted text as it
// is, entities decoded, scripts, styles and the head left out, and the
// links numbered at the place they stand ("[1]") and listed at the end. No
// link is ever followed and nothing is fetched.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "mailtext/mail_charset.h"

namespace txview {

// The most HTML that is parsed; the rest of a larger part is left out.
constexpr size_t kMaxHtmlBytes = 16u << 20;

struct HtmlText {
  std::string Text;                // UTF-8, lines ending in "\n"; empty when nothing readable is there
  std::vector<std::string> Links;  // the listed links: the one marked [1] first
  bool Cut = false;                // the HTML was larger than kMaxHtmlBytes

  // Text, then a blank line and one line "[n] URL" for each link.
  std::string WithLinks() const;
};

// The text of an HTML document. charset is the charset the part declares
// (a name as mail writes it); without one (or with an unknown one), the
// page's own <meta charset> or http-equiv declaration is taken, else UTF-8
// when the bytes are valid UTF-8, else fallback (Windows-1252 when empty).
// Links are listed when they are http, https or mailto links or relative
// ones; others (javascript:, data:, file:, ...) and links within the page
// ("#...") are not, and their text stands unmarked.
HtmlText HtmlToText(std::string_view html, Charsets& charsets, std::string_view charset = {},
                    std::string_view fallback = {});

}  // namespace txview
