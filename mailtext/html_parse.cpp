// The HTML event stream: the text made fit for the parser (valid UTF-8, no
// NUL, attributes past the bound and Outlook's revealed conditional markers
// taken out), then libxml2's HTML parser with SAX callbacks. A parse that
// reaches kMaxHtmlNesting is stopped and a new one started right after the
// deep start tag, so that the rest is still read; what was open stays open
// around it.
#include "mailtext/html_parse.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <cstring>
#include <mutex>

#include "mailtext/ascii.h"
#include "mailtext/header_words.h"

namespace txview {
namespace {

void Quiet(void*, const char*, ...) {}

// The parser reports nothing: what it cannot read it reads as it can.
void InitParser() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetGenericErrorFunc(nullptr, &Quiet);
  });
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsParserBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// A character of a name as the parser reads names.
bool IsNameChar(char c) {
  return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == ':' || c == '-' || c == '_' || c == '.';
}

bool StartsWithIgnoringCase(std::string_view s, size_t at, std::string_view prefix) {
  return s.size() - at >= prefix.size() && EqualsIgnoringCase(s.substr(at, prefix.size()), prefix);
}

size_t FindIgnoringCase(std::string_view s, size_t from, std::string_view what) {
  for (size_t i = s.find('<', from); i != std::string_view::npos; i = s.find('<', i + 1)) {
    if (StartsWithIgnoringCase(s, i, what)) return i;
  }
  return std::string_view::npos;
}

// The text as the parser is given it. It reads start tags as libxml2 does
// (a name, then attributes, quoted values running to their closing quote),
// skips comments and the content of script and style, and takes out:
// attributes past kMaxHtmlAttributes; Outlook's revealed conditional
// markers "<![if ...]>" and "<![endif]>", which the parser would show as
// text; and the empty comments "<!-->" and "<!--->", which the parser would
// read as the start of a comment that never ends. Nothing is copied unless
// something is taken out.
class Preparer {
 public:
  Preparer(std::string_view text, HtmlCuts& cuts) : in_(text), cuts_(cuts) {}

  std::string_view Run() {
    size_t i = 0;
    while ((i = in_.find('<', i)) != std::string_view::npos) {
      if (i + 1 >= in_.size()) break;
      const char next = in_[i + 1];
      if (next == '!') {
        i = Declaration(i);
      } else if (IsAsciiLetter(next)) {
        i = StartTag(i);
      } else {
        ++i;
      }
    }
    if (!copied_) return in_;
    out_.append(in_.substr(kept_));
    return out_;
  }

 private:
  // Leaves out [from, to) of the input.
  void Drop(size_t from, size_t to) {
    copied_ = true;
    out_.append(in_.substr(kept_, from - kept_));
    kept_ = to;
  }

  size_t Declaration(size_t at) {
    if (in_.substr(at, 5) == "<!-->") {
      Drop(at, at + 5);
      return at + 5;
    }
    if (in_.substr(at, 6) == "<!--->") {
      Drop(at, at + 6);
      return at + 6;
    }
    if (in_.substr(at, 4) == "<!--") {
      const size_t end = in_.find("--", at + 4);
      // The parser ends a comment at "-->" (or "--!>"); past an unclosed
      // one nothing is read.
      size_t close = end;
      while (close != std::string_view::npos && in_.substr(close, 3) != "-->" && in_.substr(close, 4) != "--!>") {
        close = in_.find("--", close + 1);
      }
      return close == std::string_view::npos ? in_.size() : close + 2;
    }
    if (StartsWithIgnoringCase(in_, at, "<![if") || StartsWithIgnoringCase(in_, at, "<![endif")) {
      const size_t close = in_.find('>', at);
      const size_t end = close == std::string_view::npos ? in_.size() : close + 1;
      Drop(at, end);
      return end;
    }
    return at + 1;
  }

  size_t SkipBlanks(size_t p) const {
    while (p < in_.size() && IsParserBlank(in_[p])) ++p;
    return p;
  }

  size_t StartTag(size_t at) {
    size_t p = at + 1;
    while (p < in_.size() && IsNameChar(in_[p])) ++p;
    const std::string_view name = in_.substr(at + 1, p - at - 1);
    size_t count = 0;
    for (;;) {
      p = SkipBlanks(p);
      if (p >= in_.size() || in_[p] == '>' || (in_[p] == '/' && p + 1 < in_.size() && in_[p + 1] == '>')) break;
      const size_t start = p;
      if (IsAsciiLetter(in_[p]) || in_[p] == '_' || in_[p] == ':' || in_[p] == '.') {
        while (p < in_.size() && IsNameChar(in_[p])) ++p;
        const size_t afterName = SkipBlanks(p);
        if (afterName < in_.size() && in_[afterName] == '=') {
          p = SkipBlanks(afterName + 1);
          if (p < in_.size() && (in_[p] == '"' || in_[p] == '\'')) {
            const size_t close = in_.find(in_[p], p + 1);
            p = close == std::string_view::npos ? in_.size() : close + 1;
          } else {
            while (p < in_.size() && !IsParserBlank(in_[p]) && in_[p] != '>') ++p;
          }
        }
      } else {
        // What the parser cannot read as an attribute it skips up to a blank
        // or the end of the tag.
        while (p < in_.size() && !IsParserBlank(in_[p]) && in_[p] != '>' &&
               !(in_[p] == '/' && p + 1 < in_.size() && in_[p + 1] == '>')) {
          ++p;
        }
      }
      if (++count > kMaxHtmlAttributes) {
        ++cuts_.Attributes;
        Drop(start, p);
      }
    }
    if (p < in_.size() && (EqualsIgnoringCase(name, "script") || EqualsIgnoringCase(name, "style"))) {
      const size_t close = FindIgnoringCase(in_, p, EqualsIgnoringCase(name, "script") ? "</script" : "</style");
      return close == std::string_view::npos ? in_.size() : close;
    }
    return p;
  }

  std::string_view in_;
  HtmlCuts& cuts_;
  std::string out_;
  size_t kept_ = 0;  // the input before this is in out_ or left out
  bool copied_ = false;
};

// Valid UTF-8 without NUL: the parser would read the rest of a text with an
// ill-formed sequence as Latin-1, and takes NUL bytes at the start of a text
// for UTF-16 or UCS-4.
std::string_view Repaired(std::string_view utf8, std::string& storage) {
  if (IsValidUtf8(utf8) && utf8.find('\0') == std::string_view::npos) return utf8;
  std::string valid;
  AppendValidUtf8(utf8, valid);
  storage.reserve(valid.size());
  for (char c : valid) {
    if (c == '\0') {
      storage += "\xEF\xBF\xBD";
    } else {
      storage += c;
    }
  }
  return storage;
}

// One run of the parser over the text from some place on; the text is
// followed by a NUL.
class Run {
 public:
  Run(std::string_view text, HtmlEvents& events, HtmlCuts& cuts, std::vector<std::string>& open)
      : text_(text), events_(events), cuts_(cuts), open_(open) {}

  // Parses; answers where in text a new run is to start, or npos when the
  // text was read to its end (or the reader stopped). The elements it
  // opened and did not close are left on open.
  size_t Parse() {
    htmlParserCtxtPtr ctxt = htmlNewParserCtxt();
    if (ctxt == nullptr) return std::string_view::npos;
    // The text is read where it lies (it ends in NUL, as the rest of a
    // std::string does): no copy, and no buffer for the parser to shrink
    // and fill again (which, over memory it does not own, reads stale
    // bytes).
    xmlParserInputPtr input = xmlNewStringInputStream(ctxt, reinterpret_cast<const xmlChar*>(text_.data()));
    if (input == nullptr) {
      htmlFreeParserCtxt(ctxt);
      return std::string_view::npos;
    }
    inputPush(ctxt, input);
    std::memset(ctxt->sax, 0, sizeof(htmlSAXHandler));
    ctxt->sax->startElement = &OnOpen;
    ctxt->sax->endElement = &OnClose;
    ctxt->sax->characters = &OnText;
    ctxt->sax->ignorableWhitespace = &OnText;
    ctxt->sax->cdataBlock = &OnRawText;
    ctxt->userData = this;
    ctxt_ = ctxt;
    htmlCtxtUseOptions(ctxt, HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                                 HTML_PARSE_IGNORE_ENC);
    ctxt->charset = XML_CHAR_ENCODING_UTF8;
    htmlParseDocument(ctxt);
    htmlFreeParserCtxt(ctxt);
    return restartAt_;
  }

 private:
  static Run& Of(void* ctx) { return *static_cast<Run*>(ctx); }
  static std::string_view View(const xmlChar* s) {
    return s != nullptr ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
  }
  static std::string_view View(const xmlChar* s, int len) {
    return std::string_view(reinterpret_cast<const char*>(s), static_cast<size_t>(len));
  }

  // Ends the parse: nothing it does from here on reaches the reader (it
  // closes what is open at its end, which must stay open for the next run).
  void Halt() {
    halted_ = true;
    xmlStopParser(ctxt_);
  }

  // An element that can hold no other: empty by the parser's table, or
  // script and style, whose content is text.
  static bool HoldsNoElements(const xmlChar* name) {
    const htmlElemDesc* d = htmlTagLookup(name);
    if (d != nullptr && d->empty) return true;
    const std::string_view n = View(name);
    return n == "script" || n == "style";
  }

  static void OnOpen(void* ctx, const xmlChar* name, const xmlChar** atts) {
    Run& r = Of(ctx);
    if (r.halted_) return;
    if (r.depth_ >= kMaxHtmlNesting && !HoldsNoElements(name)) {
      // Started anew after this tag ("/>" or ">", where the parser stands).
      size_t at = static_cast<size_t>(xmlByteConsumed(r.ctxt_));
      if (at < r.text_.size() && r.text_[at] == '/' && at + 1 < r.text_.size() && r.text_[at + 1] == '>') {
        at += 2;
      } else if (at < r.text_.size() && r.text_[at] == '>') {
        ++at;
      }
      ++r.cuts_.FlatElements;
      if (at > 0 && at <= r.text_.size()) r.restartAt_ = at;
      r.Halt();
      return;
    }
    r.attributes_.clear();
    for (size_t i = 0; atts != nullptr && atts[i] != nullptr; i += 2) {
      r.attributes_.push_back({View(atts[i]), View(atts[i + 1])});
    }
    ++r.depth_;
    r.open_.emplace_back(View(name));
    r.events_.Open(View(name), r.attributes_.data(), r.attributes_.size());
    if (r.events_.Stop) r.Halt();
  }

  static void OnClose(void* ctx, const xmlChar* name) {
    Run& r = Of(ctx);
    if (r.halted_ || r.depth_ == 0) return;
    --r.depth_;
    r.open_.pop_back();
    r.events_.Close(View(name));
    if (r.events_.Stop) r.Halt();
  }

  static void OnText(void* ctx, const xmlChar* text, int len) {
    Run& r = Of(ctx);
    if (r.halted_ || len <= 0) return;
    r.events_.Text(View(text, len));
    if (r.events_.Stop) r.Halt();
  }

  static void OnRawText(void* ctx, const xmlChar* text, int len) {
    Run& r = Of(ctx);
    if (r.halted_ || len <= 0) return;
    r.events_.RawText(View(text, len));
    if (r.events_.Stop) r.Halt();
  }

  std::string_view text_;
  HtmlEvents& events_;
  HtmlCuts& cuts_;
  std::vector<std::string>& open_;  // the elements open, of this run and those before it
  htmlParserCtxtPtr ctxt_ = nullptr;
  std::vector<HtmlAttribute> attributes_;
  int depth_ = 0;
  bool halted_ = false;
  size_t restartAt_ = std::string_view::npos;
};

// The first meta element that declares a charset, within kMetaDepth.
class MetaFinder final : public HtmlEvents {
 public:
  void Open(std::string_view name, const HtmlAttribute* attributes, size_t count) override {
    if (depth_++ <= kMetaDepth && name == "meta") {
      Charset = MetaCharset(attributes, count);
      if (!Charset.empty()) Stop = true;
    }
  }
  void Close(std::string_view) override { --depth_; }
  void Text(std::string_view) override {}
  void RawText(std::string_view) override {}

  std::string Charset;

 private:
  int depth_ = 0;
};

}  // namespace

void HtmlCuts::AppendNotes(std::vector<std::string>& notes) const {
  if (Bytes) notes.emplace_back("[the rest of the HTML was left out: it is larger than 16 MiB]");
  if (FlatElements > 0) {
    notes.emplace_back("[HTML nested more than " + std::to_string(kMaxHtmlNesting) +
                       " elements deep was read without the structure past that depth]");
  }
  if (Attributes > 0) {
    // Appended, not "[" + std::to_string(...): GCC 12 at -O3 takes that for an overlapping copy (-Wrestrict).
    notes.emplace_back(std::string(1, '[')
                           .append(std::to_string(Attributes))
                           .append(" attributes of HTML elements with more than ")
                           .append(std::to_string(kMaxHtmlAttributes))
                           .append(" were left out]"));
  }
}

void ParseHtml(const std::string& utf8, HtmlEvents& events, HtmlCuts& cuts) {
  InitParser();
  std::string repaired;
  Preparer preparer(Repaired(utf8, repaired), cuts);
  std::string_view text = preparer.Run();
  // The elements a run left open when it was stopped stay open around what
  // the next one reads, and are closed at the end.
  std::vector<std::string> open;
  while (!text.empty()) {
    Run run(text, events, cuts, open);
    const size_t next = run.Parse();
    if (next == std::string_view::npos || next == 0 || events.Stop) break;
    text.remove_prefix(next);
  }
  while (!open.empty()) {
    const std::string name = std::move(open.back());
    open.pop_back();
    events.Close(name);
  }
}

std::string MetaCharset(const HtmlAttribute* attributes, size_t count) {
  std::string_view content;
  bool contentType = false;
  for (size_t i = 0; i < count; ++i) {
    const HtmlAttribute& a = attributes[i];
    if (a.Name == "charset" && !a.Value.empty()) return std::string(a.Value);
    if (a.Name == "http-equiv") contentType = EqualsIgnoringCase(a.Value, "content-type");
    if (a.Name == "content") content = a.Value;
  }
  if (!contentType) return {};
  for (size_t at = 0; at + 7 <= content.size(); ++at) {
    if (!EqualsIgnoringCase(content.substr(at, 7), "charset")) continue;
    size_t i = at + 7;
    while (i < content.size() && IsSpace(content[i])) ++i;
    if (i >= content.size() || content[i] != '=') return {};
    ++i;
    while (i < content.size() && (IsSpace(content[i]) || content[i] == '"' || content[i] == '\'')) ++i;
    const size_t start = i;
    while (i < content.size() && !IsSpace(content[i]) && content[i] != ';' && content[i] != '"' && content[i] != '\'') {
      ++i;
    }
    return std::string(content.substr(start, i - start));
  }
  return {};
}

std::string HtmlToUtf8(std::string_view html, Charsets& charsets, std::string_view charset,
                       std::string_view fallback) {
  std::string utf8;
  if (TextDecoder* declared = charset.empty() ? nullptr : charsets.Find(charset); declared != nullptr) {
    declared->Decode(html, utf8);
    return utf8;
  }
  AppendUnlabelled(html, charsets, fallback, utf8);
  MetaFinder finder;
  HtmlCuts cuts;
  ParseHtml(utf8, finder, cuts);
  // The page's own declaration, when it names a charset that is known,
  // decides how its bytes are read.
  if (TextDecoder* page = finder.Charset.empty() ? nullptr : charsets.Find(finder.Charset); page != nullptr) {
    utf8.clear();
    page->Decode(html, utf8);
  }
  return utf8;
}

}  // namespace txview
