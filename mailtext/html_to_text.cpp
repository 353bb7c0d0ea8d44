// HTML to text: the bytes to UTF-8 (the part's charset, else the page's
// declaration), libxml2's tree, and a walk over it that lays out lines.
#include "mailtext/html_to_text.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "mailtext/ascii.h"
#include "mailtext/header_words.h"

namespace txview {
namespace {

using DocPtr = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

void Quiet(void*, const char*, ...) {}

// The parser reports nothing: what it cannot read it reads as it can.
void InitParser() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetGenericErrorFunc(nullptr, &Quiet);
  });
}

DocPtr Parse(const std::string& utf8) {
  InitParser();
  const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                      HTML_PARSE_IGNORE_ENC | HTML_PARSE_COMPACT;
  return DocPtr(htmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8", options), &xmlFreeDoc);
}

std::string_view Name(const xmlNode* n) { return n->name != nullptr ? reinterpret_cast<const char*>(n->name) : ""; }

// An attribute's value; empty when it is not there.
std::string Attribute(xmlNode* n, const char* name) {
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
  if (v == nullptr) return {};
  std::string s(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return s;
}

std::string Lowered(std::string s) {
  for (char& c : s) c = AsciiLower(c);
  return s;
}

// The charset a "charset=" in text names.
std::string CharsetIn(std::string_view text) {
  const std::string lowered = Lowered(std::string(text));
  const size_t at = lowered.find("charset");
  if (at == std::string::npos) return {};
  size_t i = at + 7;
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (i >= text.size() || text[i] != '=') return {};
  ++i;
  while (i < text.size() && (IsSpace(text[i]) || text[i] == '"' || text[i] == '\'')) ++i;
  const size_t start = i;
  while (i < text.size() && !IsSpace(text[i]) && text[i] != ';' && text[i] != '"' && text[i] != '\'') ++i;
  return std::string(text.substr(start, i - start));
}

// How deep a meta element is looked for: html > head > meta, with room for
// what a forgiving parser may have put around it.
constexpr int kMetaDepth = 6;

// The charset the page declares in a meta element, depth first.
std::string DeclaredCharset(xmlNode* n, int depth = 0) {
  if (depth > kMetaDepth) return {};
  for (; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (Name(n) == "meta") {
      if (std::string c = Attribute(n, "charset"); !c.empty()) return c;
      if (Lowered(Attribute(n, "http-equiv")) == "content-type") {
        if (std::string c = CharsetIn(Attribute(n, "content")); !c.empty()) return c;
      }
    }
    if (std::string c = DeclaredCharset(n->children, depth + 1); !c.empty()) return c;
  }
  return {};
}

enum class Kind : uint8_t {
  kInline,     // text flows through it
  kSkip,       // nothing of it is shown
  kParagraph,  // a blank line before and after
  kLine,       // a line of its own
  kList,       // ul, ol, dl: a paragraph, or lines within a list
  kItem,       // li: a line with a mark
  kQuote,      // blockquote: a paragraph whose lines begin with "> "
  kPre,        // preformatted: a paragraph, text as it is
  kBreak,      // br
  kCell,       // td, th: apart from the cell before by a blank
  kImage,      // img: its alternative text
  kLink,       // a
};

Kind KindOf(std::string_view name) {
  static const std::map<std::string_view, Kind> kKinds = {
      {"head", Kind::kSkip},       {"title", Kind::kSkip},     {"script", Kind::kSkip},
      {"style", Kind::kSkip},      {"template", Kind::kSkip},  {"iframe", Kind::kSkip},
      {"object", Kind::kSkip},     {"embed", Kind::kSkip},     {"svg", Kind::kSkip},
      {"p", Kind::kParagraph},     {"h1", Kind::kParagraph},   {"h2", Kind::kParagraph},
      {"h3", Kind::kParagraph},    {"h4", Kind::kParagraph},   {"h5", Kind::kParagraph},
      {"h6", Kind::kParagraph},    {"table", Kind::kParagraph}, {"figure", Kind::kParagraph},
      {"form", Kind::kParagraph},  {"fieldset", Kind::kParagraph}, {"address", Kind::kParagraph},
      {"hr", Kind::kParagraph},    {"details", Kind::kParagraph},
      {"div", Kind::kLine},        {"dt", Kind::kLine},        {"dd", Kind::kLine},
      {"tr", Kind::kLine},         {"section", Kind::kLine},   {"article", Kind::kLine},
      {"header", Kind::kLine},     {"footer", Kind::kLine},    {"nav", Kind::kLine},
      {"aside", Kind::kLine},      {"main", Kind::kLine},      {"center", Kind::kLine},
      {"caption", Kind::kLine},    {"figcaption", Kind::kLine}, {"summary", Kind::kLine},
      {"legend", Kind::kLine},     {"body", Kind::kLine},
      {"ul", Kind::kList},         {"ol", Kind::kList},        {"dl", Kind::kList},
      {"menu", Kind::kList},       {"li", Kind::kItem},        {"blockquote", Kind::kQuote},
      {"pre", Kind::kPre},         {"listing", Kind::kPre},    {"xmp", Kind::kPre},
      {"textarea", Kind::kPre},    {"br", Kind::kBreak},       {"td", Kind::kCell},
      {"th", Kind::kCell},         {"img", Kind::kImage},      {"a", Kind::kLink},
  };
  const auto it = kKinds.find(name);
  return it != kKinds.end() ? it->second : Kind::kInline;
}

// The lines of the text as they are laid out: breaks wait until text
// follows, so that nothing but text decides where blank lines fall.
class Layout {
 public:
  // Text whose white space runs become one blank (none at a line's start).
  void Flow(std::string_view utf8) {
    for (size_t i = 0; i < utf8.size();) {
      const auto c = static_cast<unsigned char>(utf8[i]);
      if (c < 0x80) {
        if (IsSpace(static_cast<char>(c)) || c == '\f') {
          space_ = true;
        } else {
          Put(utf8.substr(i, 1));
        }
        ++i;
        continue;
      }
      const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      const std::string_view ch = utf8.substr(i, n);
      i += n;
      if (Invisible(ch)) continue;
      if (SpaceLike(ch)) {
        space_ = true;
      } else {
        Put(ch);
      }
    }
  }
  // Text as it is, its line ends kept.
  void Preformatted(std::string_view utf8) {
    for (size_t i = 0; i < utf8.size(); ++i) {
      const char c = utf8[i];
      if (c == '\r') continue;
      if (c == '\n') {
        // Every line end counts here, empty lines too.
        breaks_ = line_ || breaks_ == 0 ? std::max(breaks_, 1) : breaks_ + 1;
        line_ = false;
        continue;
      }
      Start();
      out_ += c;
      line_ = true;
    }
  }
  // A mark at the start of a line ("1. "), kept as it is.
  void Mark(std::string_view mark) {
    Start();
    out_ += mark;
    space_ = false;
  }
  // A break of at least lines line ends (2: a blank line) before what follows.
  void Break(int lines) {
    if (lines > breaks_) breaks_ = lines;
    line_ = false;
    space_ = false;
  }
  // <br>: a line ends, also one with nothing on it.
  void LineBreak() {
    breaks_ = line_ || breaks_ == 0 ? std::max(breaks_, 1) : std::min(breaks_ + 1, 2);
    line_ = false;
    space_ = false;
  }
  // A blank where the text goes on on the same line.
  void Space() { space_ = true; }

  int quote = 0;  // quotation depth: each line begins with that many "> "

  std::string Finish() {
    if (!out_.empty()) out_ += '\n';
    return out_;
  }

 private:
  // Zero-width characters that mail templates pad with: U+00AD, U+034F,
  // U+200B, U+200C, U+2060, U+FEFF.
  static bool Invisible(std::string_view ch) {
    return ch == "\xC2\xAD" || ch == "\xCD\x8F" || ch == "\xE2\x80\x8B" || ch == "\xE2\x80\x8C" ||
           ch == "\xE2\x81\xA0" || ch == "\xEF\xBB\xBF";
  }
  // Blanks of other widths (U+00A0, U+2000 to U+200A, U+202F, U+205F).
  static bool SpaceLike(std::string_view ch) {
    if (ch == "\xC2\xA0" || ch == "\xE2\x80\xAF" || ch == "\xE2\x81\x9F") return true;
    return ch.size() == 3 && ch[0] == '\xE2' && ch[1] == '\x80' && static_cast<unsigned char>(ch[2]) <= 0x8A;
  }

  static std::string Prefix(int depth) {
    std::string p;
    for (int i = 0; i < depth; ++i) p += "> ";
    return p;
  }

  // What waits before text: the breaks (none at the very start) and the
  // quotation marks of a new line. An empty line between lines of two
  // depths is marked as the shallower one is, without the blank.
  void Start() {
    if (out_.empty()) {
      breaks_ = 0;
      out_ += Prefix(quote);
      written_ = quote;
      return;
    }
    if (breaks_ == 0) return;
    out_ += '\n';
    const std::string empty = Prefix(std::min(written_, quote));
    for (int i = 1; i < breaks_; ++i) out_ += empty.substr(0, empty.empty() ? 0 : empty.size() - 1) + "\n";
    out_ += Prefix(quote);
    written_ = quote;
    breaks_ = 0;
    line_ = false;
    space_ = false;
  }

  void Put(std::string_view ch) {
    Start();
    if (space_ && line_) out_ += ' ';
    space_ = false;
    out_ += ch;
    line_ = true;
  }

  std::string out_;
  int breaks_ = 0;
  int written_ = 0;     // the quotation depth of the line being written
  bool line_ = false;   // the line being written holds text
  bool space_ = false;  // a blank waits before the next text
};

// A link worth listing: http, https, mailto, or relative (but not one
// within the page). The URL without the blanks and control characters
// browsers take out of it.
bool Listable(const std::string& href, std::string* url) {
  url->clear();
  for (char c : href) {
    if (static_cast<unsigned char>(c) > 0x20 && c != 0x7F) *url += c;
  }
  if (url->empty() || (*url)[0] == '#') return false;
  const size_t colon = url->find(':');
  const size_t stop = url->find_first_of("/?#");
  if (colon == std::string::npos || (stop != std::string::npos && stop < colon)) return true;  // relative
  const std::string scheme = Lowered(url->substr(0, colon));
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

class Walker {
 public:
  explicit Walker(HtmlText* result) : result_(result) {}

  void Walk(xmlDoc* doc) {
    xmlNode* const top = reinterpret_cast<xmlNode*>(doc);
    xmlNode* n = doc->children;
    while (n != nullptr) {
      if (Enter(n) && n->children != nullptr) {
        n = n->children;
        continue;
      }
      for (;;) {
        Leave(n);
        if (n->next != nullptr) {
          n = n->next;
          break;
        }
        n = n->parent;
        if (n == nullptr || n == top) return;
      }
    }
  }

  std::string Finish() { return layout_.Finish(); }

 private:
  struct List {
    bool Ordered;
    long Next;
  };

  // Answers whether the node's children are to be walked.
  bool Enter(xmlNode* n) {
    if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
      const std::string_view text = n->content != nullptr ? reinterpret_cast<const char*>(n->content) : "";
      if (pre_ > 0) {
        layout_.Preformatted(text);
      } else {
        layout_.Flow(text);
      }
      return false;
    }
    if (n->type != XML_ELEMENT_NODE) return false;
    switch (KindOf(Name(n))) {
      case Kind::kSkip:
        return false;
      case Kind::kInline:
        return true;
      case Kind::kParagraph:
        layout_.Break(2);
        return true;
      case Kind::kLine:
        layout_.Break(1);
        return true;
      case Kind::kList: {
        layout_.Break(lists_.empty() ? 2 : 1);
        const std::string start = Attribute(n, "start");
        lists_.push_back({Name(n) == "ol", start.empty() ? 1 : std::strtol(start.c_str(), nullptr, 10)});
        return true;
      }
      case Kind::kItem: {
        layout_.Break(1);
        std::string mark(2 * (lists_.empty() ? 0 : lists_.size() - 1), ' ');
        if (!lists_.empty() && lists_.back().Ordered) {
          const std::string value = Attribute(n, "value");
          if (!value.empty()) lists_.back().Next = std::strtol(value.c_str(), nullptr, 10);
          mark += std::to_string(lists_.back().Next++) + ". ";
        } else {
          mark += "\xE2\x80\xA2 ";  // •
        }
        layout_.Mark(mark);
        return true;
      }
      case Kind::kQuote:
        layout_.Break(2);
        ++layout_.quote;
        return true;
      case Kind::kPre:
        layout_.Break(2);
        ++pre_;
        return true;
      case Kind::kBreak:
        layout_.LineBreak();
        return false;
      case Kind::kCell:
        layout_.Space();
        return true;
      case Kind::kImage:
        layout_.Flow(Attribute(n, "alt"));
        return false;
      case Kind::kLink:
        return true;
    }
    return true;
  }

  void Leave(xmlNode* n) {
    if (n->type != XML_ELEMENT_NODE) return;
    switch (KindOf(Name(n))) {
      case Kind::kParagraph:
        layout_.Break(2);
        break;
      case Kind::kLine:
      case Kind::kItem:
        layout_.Break(1);
        break;
      case Kind::kList:
        if (!lists_.empty()) lists_.pop_back();
        layout_.Break(lists_.empty() ? 2 : 1);
        break;
      case Kind::kQuote:
        layout_.Break(2);
        if (layout_.quote > 0) --layout_.quote;
        break;
      case Kind::kPre:
        layout_.Break(2);
        if (pre_ > 0) --pre_;
        break;
      case Kind::kCell:
        layout_.Space();
        break;
      case Kind::kLink: {
        std::string url;
        if (!Listable(Attribute(n, "href"), &url)) break;
        auto [it, added] = numbers_.try_emplace(url, result_->Links.size() + 1);
        if (added) result_->Links.push_back(url);
        layout_.Flow("[" + std::to_string(it->second) + "]");
        break;
      }
      default:
        break;
    }
  }

  HtmlText* result_;
  Layout layout_;
  std::vector<List> lists_;
  int pre_ = 0;
  std::map<std::string, size_t> numbers_;
};

}  // namespace

std::string HtmlText::WithLinks() const {
  std::string out = Text;
  if (!Links.empty()) {
    out += '\n';
    for (size_t i = 0; i < Links.size(); ++i) out += "[" + std::to_string(i + 1) + "] " + Links[i] + "\n";
  }
  return out;
}

HtmlText HtmlToText(std::string_view html, Charsets& charsets, std::string_view charset, std::string_view fallback) {
  HtmlText result;
  if (html.size() > kMaxHtmlBytes) {
    html = html.substr(0, kMaxHtmlBytes);
    result.Cut = true;
  }
  std::string utf8;
  TextDecoder* declared = charset.empty() ? nullptr : charsets.Find(charset);
  DocPtr doc(nullptr, &xmlFreeDoc);
  if (declared != nullptr) {
    declared->Decode(html, utf8);
    doc = Parse(utf8);
  } else {
    AppendUnlabelled(html, charsets, fallback, utf8);
    doc = Parse(utf8);
    // The page's own declaration, when it names a charset that is known,
    // decides how its bytes are read.
    if (doc != nullptr) {
      if (TextDecoder* page = charsets.Find(DeclaredCharset(doc->children)); page != nullptr) {
        utf8.clear();
        page->Decode(html, utf8);
        doc = Parse(utf8);
      }
    }
  }
  if (doc == nullptr) return result;
  Walker walker(&result);
  walker.Walk(doc.get());
  result.Text = walker.Finish();
  return result;
}

}  // namespace txview
