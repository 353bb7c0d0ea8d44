// The plain text of a mail written as HTML for a page, line by line, as a
// mail reader shows it: quoted lines (">", "> >", ...) as nested quotations,
// format=flowed text (RFC 3676) joined into the paragraphs it stands for, a
// signature (from a line "-- " on) marked, and the http, https and mailto
// URLs in it as links that open apart from the page. Everything else is
// text, escaped; the HTML is meant for an element with white-space:
// pre-wrap, each line ending in "\n".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace txview {

// How the lines of a text part are written: format=flowed, its lines ending
// in a blank going on in the next, with delsp=yes that blank not part of
// the text.
struct TextFormat {
  bool Flowed = false;
  bool DelSp = false;
};

// The class of the element that holds a signature.
inline constexpr char kSignatureClass[] = "signature";
// Quotations nest at most this deep; deeper ones are shown at this depth.
constexpr size_t kMaxQuoteDepth = 16;

class PlainHtml {
 public:
  // The lines that follow are written so; a paragraph that flows ends.
  void SetFormat(const TextFormat& format, std::string& out);
  // A line, or a piece of one (visible UTF-8, without its line end); ends:
  // the line ends with it. Its HTML goes to out.
  void Line(std::string_view text, bool ends, std::string& out);
  // The text ends: what is open closes. Empty lines at its start and its
  // end are not written.
  void End(std::string& out);

 private:
  void Depth(size_t depth, std::string& out);
  void EndSignature(std::string& out);

  TextFormat format_;
  size_t depth_ = 0;       // quotations open
  bool signature_ = false;  // the signature's element is open
  bool flowing_ = false;    // the line before flows on into this one
  bool inLine_ = false;     // a line is open: more pieces of it come
  bool started_ = false;    // a line was written
  size_t blanks_ = 0;       // empty lines held until more text comes
};

// text (visible UTF-8) escaped, with its http, https and mailto URLs as
// links (target _blank, rel noopener noreferrer), to out.
void AppendLinkedText(std::string_view text, std::string& out);

}  // namespace txview
