// HTML read as a stream of events (elements opening and closing, text), by
// libxml2's HTML parser, which is forgiving of what mailers write, with no
// tree built. The reading is bounded whatever the input: elements nested
// deeper than kMaxHtmlNesting are read flat (their text and what follows
// them is still read), attributes past kMaxHtmlAttributes of one element are
// left out, and every such cut is counted for a note. HtmlToText and
// SanitizeHtml are built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mailtext/mail_charset.h"

namespace txview {

// The most HTML that is read; the rest of a larger part is left out.
constexpr size_t kMaxHtmlBytes = 16u << 20;
// Elements within elements that the parser follows; a deeper one is read as
// if its tags were not there.
constexpr int kMaxHtmlNesting = 256;
// Attributes of one element that are read (the parser's cost grows with
// the square of their number).
constexpr size_t kMaxHtmlAttributes = 64;

struct HtmlAttribute {
  std::string_view Name;   // in lower case
  std::string_view Value;  // entities decoded; empty for an attribute without a value
};

// What a reader of the events implements. Names come in lower case, text as
// UTF-8 with entities decoded, possibly in several pieces.
class HtmlEvents {
 public:
  virtual void Open(std::string_view name, const HtmlAttribute* attributes, size_t count) = 0;
  virtual void Close(std::string_view name) = 0;
  virtual void Text(std::string_view utf8) = 0;
  // The content of a script or style element, as it stands.
  virtual void RawText(std::string_view utf8) = 0;

  // Set by a reader that needs no more events: the reading ends there.
  bool Stop = false;

 protected:
  ~HtmlEvents() = default;
};

// What was cut while reading, for the notes.
struct HtmlCuts {
  size_t FlatElements = 0;   // elements deeper than kMaxHtmlNesting, read flat
  size_t Attributes = 0;     // attributes left out past kMaxHtmlAttributes
  bool Bytes = false;        // the HTML was larger than kMaxHtmlBytes (set by the callers)

  // One line for each kind of cut, as txview shows its notes ("[...]").
  void AppendNotes(std::vector<std::string>& notes) const;
};

// Reads utf8 (ill-formed sequences and NUL are read as U+FFFD) and calls
// events for what it holds; elements still open at the end are closed.
// Every Open is matched by one Close.
void ParseHtml(const std::string& utf8, HtmlEvents& events, HtmlCuts& cuts);

// The charset a meta element declares ("charset", or "content" of an
// http-equiv Content-Type); empty when it declares none.
std::string MetaCharset(const HtmlAttribute* attributes, size_t count);

// How deep a meta element is looked for: html > head > meta, with room for
// what a forgiving parser may have put around it.
constexpr int kMetaDepth = 6;

// The text of an HTML part as UTF-8. charset is the charset the part
// declares (a name as mail writes it); without one (or with an unknown one),
// the page's own <meta charset> or http-equiv declaration is taken, else
// UTF-8 when the bytes are valid UTF-8, else fallback (Windows-1252 when
// empty). html is at most kMaxHtmlBytes (the caller cuts it).
std::string HtmlToUtf8(std::string_view html, Charsets& charsets, std::string_view charset = {},
                       std::string_view fallback = {});

}  // namespace txview
