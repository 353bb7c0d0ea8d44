// What a sanitized fragment may hold, stated apart from the sanitizer's own
// tables: the fragment read again by the HTML parser, and every element,
// attribute, address and style checked against the policy. The tests of
// the sanitizer and its fuzz harness both hold its output to this.
#pragma once

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include "mailtext/html_parse.h"

namespace txmailtest {

inline bool HoldsIgnoringCase(std::string_view text, std::string_view what) {
  std::string lowered(text);
  for (char& c : lowered) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return lowered.find(what) != std::string::npos;
}

// Why CSS text may not stand, or empty.
inline std::string CssFault(std::string_view css) {
  for (std::string_view bad : {"url(", "expression", "javascript", "vbscript", "@import", "behavior", "binding",
                               "image-set", "\\", "<"}) {
    if (HoldsIgnoringCase(css, bad)) return "CSS holds " + std::string(bad);
  }
  return {};
}

// The scheme of a URL as a browser reads it (C0 controls and blanks around
// it and tabs and line ends within it left out), in lower case; empty for a
// relative one.
inline std::string BrowserScheme(std::string_view url) {
  std::string clean;
  for (char c : url) {
    if (c != '\t' && c != '\n' && c != '\r') clean += c;
  }
  size_t start = 0;
  while (start < clean.size() && static_cast<unsigned char>(clean[start]) <= 0x20) ++start;
  std::string scheme;
  for (size_t i = start; i < clean.size(); ++i) {
    const char c = clean[i];
    if (c == ':') return scheme;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > start && ((c >= '0' && c <= '9') || c == '+' ||
                                                                                 c == '-' || c == '.')))) {
      return {};
    }
    scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  return {};
}

// A picture address that loads nothing: a data: URI of a raster picture in
// base64, or (remote pictures allowed) an http or https URL.
inline bool PictureAllowed(std::string_view src, bool remote) {
  for (std::string_view type : {"png", "jpeg", "gif", "webp", "bmp"}) {
    const std::string prefix = "data:image/" + std::string(type) + ";base64,";
    if (src.substr(0, prefix.size()) == prefix) {
      return std::all_of(src.begin() + static_cast<long>(prefix.size()), src.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
               c == '=';
      });
    }
  }
  const std::string scheme = BrowserScheme(src);
  return remote && (scheme == "http" || scheme == "https");
}

class SanitizedChecker final : public txview::HtmlEvents {
 public:
  explicit SanitizedChecker(bool remote) : remote_(remote) {}

  void Open(std::string_view name, const txview::HtmlAttribute* attributes, size_t count) override {
    static const std::set<std::string_view> kElements = {
        "a", "abbr", "address", "article", "aside", "b", "bdi", "bdo", "big", "blockquote", "br", "caption",
        "center", "cite", "code", "col", "colgroup", "dd", "del", "details", "dfn", "div", "dl", "dt", "em",
        "figcaption", "figure", "font", "footer", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hr", "i", "img",
        "ins", "kbd", "li", "main", "mark", "nav", "ol", "p", "pre", "q", "s", "samp", "section", "small", "span",
        "strike", "strong", "style", "sub", "summary", "sup", "table", "tbody", "td", "tfoot", "th", "thead",
        "time", "tr", "tt", "u", "ul", "var", "wbr",
        // What the parser puts around a fragment it reads.
        "html", "head", "body"};
    static const std::set<std::string_view> kAttributes = {
        "class", "id", "title", "lang", "dir", "style", "align", "valign", "width", "height", "border",
        "cellpadding", "cellspacing", "frame", "rules", "summary", "bgcolor", "colspan", "rowspan", "nowrap",
        "scope", "abbr", "headers", "axis", "start", "type", "reversed", "compact", "value", "color", "face", "size",
        "alt", "hspace", "vspace", "noshade", "clear", "span", "datetime", "open", "href", "src", "background",
        "target", "rel"};
    if (!kElements.count(name)) Fail("element " + std::string(name));
    inStyle_ = name == "style";
    bool blank = false, opener = false, href = false;
    for (size_t i = 0; i < count; ++i) {
      const std::string_view a = attributes[i].Name, v = attributes[i].Value;
      if (!kAttributes.count(a)) Fail("attribute " + std::string(a) + " of " + std::string(name));
      if (a == "href") {
        href = true;
        const std::string scheme = BrowserScheme(v);
        if (name != "a") Fail("href on " + std::string(name));
        if (scheme != "http" && scheme != "https" && scheme != "mailto") Fail("link " + std::string(v));
      }
      if ((a == "src" || a == "background") && !PictureAllowed(v, remote_)) Fail(std::string(a) + " " + std::string(v));
      if (a == "src" && name != "img") Fail("src on " + std::string(name));
      if (a == "style") {
        if (std::string f = CssFault(v); !f.empty()) Fail(f);
      }
      if (a == "target") blank = v == "_blank";
      if (a == "rel") opener = v.find("noopener") != std::string_view::npos;
    }
    if (href && !(blank && opener)) Fail("a link that does not open apart");
  }
  void Close(std::string_view) override { inStyle_ = false; }
  void Text(std::string_view) override {}
  void RawText(std::string_view text) override {
    if (!inStyle_) Fail("raw text outside a style element");
    if (std::string f = CssFault(text); !f.empty()) Fail(f);
  }

  std::string Fault;  // the first thing that may not stand; empty when none

 private:
  void Fail(const std::string& why) {
    if (Fault.empty()) Fault = why;
  }
  bool remote_;
  bool inStyle_ = false;
};

// The first thing in a sanitized fragment that may not stand, or empty.
inline std::string SanitizedFault(const std::string& html, bool remote) {
  SanitizedChecker checker(remote);
  txview::HtmlCuts cuts;
  txview::ParseHtml(html, checker, cuts);
  return checker.Fault;
}

}  // namespace txmailtest
