// The sanitizer: a reader of ParseHtml's events that writes each element it
// keeps anew (its name from the table, its attributes checked one by one,
// every value and every text through EscapeHtml), leaves out what it does
// not know with its tags only and what could be active with its content,
// and gathers the mail's style sheets through SanitizeStyleSheet.
#include "mailtext/html_sanitize.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "mailtext/ascii.h"
#include "mailtext/css_sanitize.h"
#include "mailtext/html_parse.h"
#include "mailtext/html_text.h"

namespace txview {
namespace {

enum class Action : uint8_t {
  kKeep,    // written, with its allowed attributes
  kUnwrap,  // its tags left out, its content kept
  kDrop,    // left out with its content
  kStyle,   // a style sheet: its content sanitized and kept
  kBody,    // the body: a div with its colours as style
};

// Attribute sets, as bits.
enum : uint32_t {
  kCommon = 1u << 0,   // class id title lang dir style
  kAlign = 1u << 1,    // align
  kValign = 1u << 2,   // valign
  kSize = 1u << 3,     // width height
  kTable = 1u << 4,    // border cellpadding cellspacing frame rules summary
  kBgcolor = 1u << 5,  // bgcolor
  kCell = 1u << 6,     // colspan rowspan nowrap scope abbr headers axis
  kList = 1u << 7,     // start type reversed compact
  kItem = 1u << 8,     // value type
  kFont = 1u << 9,     // color face size
  kImage = 1u << 10,   // alt border hspace vspace (src apart)
  kRule = 1u << 11,    // size noshade color
  kClear = 1u << 12,   // clear
  kSpan = 1u << 13,    // span
  kTime = 1u << 14,    // datetime
  kOpen = 1u << 15,    // open
  kLink = 1u << 16,    // href, checked apart
  kPicture = 1u << 17, // src, checked apart
  kBack = 1u << 18,    // background, a picture checked apart
};

struct Rule {
  Action Do;
  std::string_view Output;  // the name written (kKeep)
  uint32_t Attributes;
};

constexpr uint32_t kBlock = kCommon | kAlign;
constexpr uint32_t kTablePart = kCommon | kAlign | kValign | kBgcolor | kBack;

const std::map<std::string_view, Rule>& Rules() {
  static const std::map<std::string_view, Rule> kRules = {
      // Text and inline markup.
      {"a", {Action::kKeep, "a", kCommon | kLink}},
      {"abbr", {Action::kKeep, "abbr", kCommon}},
      {"acronym", {Action::kKeep, "abbr", kCommon}},
      {"b", {Action::kKeep, "b", kCommon}},
      {"bdi", {Action::kKeep, "bdi", kCommon}},
      {"bdo", {Action::kKeep, "bdo", kCommon}},
      {"big", {Action::kKeep, "big", kCommon}},
      {"br", {Action::kKeep, "br", kCommon | kClear}},
      {"cite", {Action::kKeep, "cite", kCommon}},
      {"code", {Action::kKeep, "code", kCommon}},
      {"del", {Action::kKeep, "del", kCommon | kTime}},
      {"dfn", {Action::kKeep, "dfn", kCommon}},
      {"em", {Action::kKeep, "em", kCommon}},
      {"font", {Action::kKeep, "font", kCommon | kFont}},
      {"i", {Action::kKeep, "i", kCommon}},
      {"img", {Action::kKeep, "img", kCommon | kAlign | kSize | kImage | kPicture}},
      {"ins", {Action::kKeep, "ins", kCommon | kTime}},
      {"kbd", {Action::kKeep, "kbd", kCommon}},
      {"mark", {Action::kKeep, "mark", kCommon}},
      {"q", {Action::kKeep, "q", kCommon}},
      {"s", {Action::kKeep, "s", kCommon}},
      {"samp", {Action::kKeep, "samp", kCommon}},
      {"small", {Action::kKeep, "small", kCommon}},
      {"span", {Action::kKeep, "span", kCommon}},
      {"strike", {Action::kKeep, "strike", kCommon}},
      {"strong", {Action::kKeep, "strong", kCommon}},
      {"sub", {Action::kKeep, "sub", kCommon}},
      {"sup", {Action::kKeep, "sup", kCommon}},
      {"time", {Action::kKeep, "time", kCommon | kTime}},
      {"tt", {Action::kKeep, "tt", kCommon}},
      {"u", {Action::kKeep, "u", kCommon}},
      {"var", {Action::kKeep, "var", kCommon}},
      {"wbr", {Action::kKeep, "wbr", 0}},
      // Blocks.
      {"address", {Action::kKeep, "address", kBlock}},
      {"article", {Action::kKeep, "article", kBlock}},
      {"aside", {Action::kKeep, "aside", kBlock}},
      {"blockquote", {Action::kKeep, "blockquote", kBlock}},
      {"center", {Action::kKeep, "center", kCommon}},
      {"dd", {Action::kKeep, "dd", kBlock}},
      {"details", {Action::kKeep, "details", kBlock | kOpen}},
      {"dir", {Action::kKeep, "ul", kCommon | kList}},
      {"div", {Action::kKeep, "div", kBlock | kBgcolor}},
      {"dl", {Action::kKeep, "dl", kBlock}},
      {"dt", {Action::kKeep, "dt", kBlock}},
      {"figcaption", {Action::kKeep, "figcaption", kBlock}},
      {"figure", {Action::kKeep, "figure", kBlock}},
      {"footer", {Action::kKeep, "footer", kBlock}},
      {"h1", {Action::kKeep, "h1", kBlock}},
      {"h2", {Action::kKeep, "h2", kBlock}},
      {"h3", {Action::kKeep, "h3", kBlock}},
      {"h4", {Action::kKeep, "h4", kBlock}},
      {"h5", {Action::kKeep, "h5", kBlock}},
      {"h6", {Action::kKeep, "h6", kBlock}},
      {"header", {Action::kKeep, "header", kBlock}},
      {"hr", {Action::kKeep, "hr", kCommon | kAlign | kSize | kRule}},
      {"li", {Action::kKeep, "li", kBlock | kItem}},
      {"listing", {Action::kKeep, "pre", kCommon}},
      {"main", {Action::kKeep, "main", kBlock}},
      {"menu", {Action::kKeep, "ul", kCommon | kList}},
      {"nav", {Action::kKeep, "nav", kBlock}},
      {"ol", {Action::kKeep, "ol", kBlock | kList}},
      {"p", {Action::kKeep, "p", kBlock}},
      {"plaintext", {Action::kKeep, "pre", kCommon}},
      {"pre", {Action::kKeep, "pre", kCommon | kSize}},
      {"section", {Action::kKeep, "section", kBlock}},
      {"summary", {Action::kKeep, "summary", kBlock}},
      {"ul", {Action::kKeep, "ul", kBlock | kList}},
      {"xmp", {Action::kKeep, "pre", kCommon}},
      // Tables.
      {"caption", {Action::kKeep, "caption", kBlock}},
      {"col", {Action::kKeep, "col", kCommon | kAlign | kValign | kSize | kSpan}},
      {"colgroup", {Action::kKeep, "colgroup", kCommon | kAlign | kValign | kSize | kSpan}},
      {"table", {Action::kKeep, "table", kTablePart | kSize | kTable}},
      {"tbody", {Action::kKeep, "tbody", kTablePart}},
      {"td", {Action::kKeep, "td", kTablePart | kSize | kCell}},
      {"tfoot", {Action::kKeep, "tfoot", kTablePart}},
      {"th", {Action::kKeep, "th", kTablePart | kSize | kCell}},
      {"thead", {Action::kKeep, "thead", kTablePart}},
      {"tr", {Action::kKeep, "tr", kTablePart | kSize}},
      // The document's frame: its content is what is shown.
      {"body", {Action::kBody, "div", kCommon}},
      {"head", {Action::kUnwrap, "", 0}},
      {"html", {Action::kUnwrap, "", 0}},
      {"style", {Action::kStyle, "", 0}},
      // What holds text a reader sees, in elements that are not written.
      {"button", {Action::kUnwrap, "", 0}},
      {"fieldset", {Action::kUnwrap, "", 0}},
      {"form", {Action::kUnwrap, "", 0}},
      {"label", {Action::kUnwrap, "", 0}},
      {"legend", {Action::kUnwrap, "", 0}},
      {"noscript", {Action::kUnwrap, "", 0}},
      {"picture", {Action::kUnwrap, "", 0}},
      // The parser puts the body within noframes, and holds what follows an
      // element it does not know as empty (embed, source, ...) within it.
      {"noframes", {Action::kUnwrap, "", 0}},
      // Empty elements that load or act: their tags left out.
      {"area", {Action::kUnwrap, "", 0}},
      {"base", {Action::kUnwrap, "", 0}},
      {"basefont", {Action::kUnwrap, "", 0}},
      {"bgsound", {Action::kUnwrap, "", 0}},
      {"embed", {Action::kUnwrap, "", 0}},
      {"frame", {Action::kUnwrap, "", 0}},
      {"image", {Action::kUnwrap, "", 0}},
      {"input", {Action::kUnwrap, "", 0}},
      {"isindex", {Action::kUnwrap, "", 0}},
      {"keygen", {Action::kUnwrap, "", 0}},
      {"link", {Action::kUnwrap, "", 0}},
      {"meta", {Action::kUnwrap, "", 0}},
      {"param", {Action::kUnwrap, "", 0}},
      {"source", {Action::kUnwrap, "", 0}},
      {"track", {Action::kUnwrap, "", 0}},
      // Active, loading or hidden content, left out whole.
      {"applet", {Action::kDrop, "", 0}},
      {"audio", {Action::kDrop, "", 0}},
      {"canvas", {Action::kDrop, "", 0}},
      {"datalist", {Action::kDrop, "", 0}},
      {"dialog", {Action::kDrop, "", 0}},
      {"frameset", {Action::kDrop, "", 0}},
      {"iframe", {Action::kDrop, "", 0}},
      {"map", {Action::kDrop, "", 0}},
      {"math", {Action::kDrop, "", 0}},
      {"noembed", {Action::kDrop, "", 0}},
      {"object", {Action::kDrop, "", 0}},
      {"optgroup", {Action::kDrop, "", 0}},
      {"option", {Action::kDrop, "", 0}},
      {"portal", {Action::kDrop, "", 0}},
      {"script", {Action::kDrop, "", 0}},
      {"select", {Action::kDrop, "", 0}},
      {"slot", {Action::kDrop, "", 0}},
      {"svg", {Action::kDrop, "", 0}},
      {"template", {Action::kDrop, "", 0}},
      {"textarea", {Action::kDrop, "", 0}},
      {"title", {Action::kDrop, "", 0}},
      {"video", {Action::kDrop, "", 0}},
      {"xml", {Action::kDrop, "", 0}},
  };
  return kRules;
}

// Elements that have no end tag.
bool IsVoid(std::string_view name) {
  return name == "br" || name == "img" || name == "hr" || name == "wbr" || name == "col";
}

uint32_t AttributeBit(std::string_view name) {
  static const std::map<std::string_view, uint32_t> kBits = {
      {"class", kCommon},     {"id", kCommon},         {"title", kCommon},    {"lang", kCommon},
      {"dir", kCommon},       {"style", kCommon},      {"align", kAlign},     {"valign", kValign},
      {"width", kSize},       {"height", kSize},       {"border", kTable | kImage},
      {"cellpadding", kTable}, {"cellspacing", kTable}, {"frame", kTable},    {"rules", kTable},
      {"summary", kTable},    {"bgcolor", kBgcolor},   {"colspan", kCell},    {"rowspan", kCell},
      {"nowrap", kCell},      {"scope", kCell},        {"abbr", kCell},       {"headers", kCell},
      {"axis", kCell},        {"start", kList},        {"type", kList | kItem}, {"reversed", kList},
      {"compact", kList},     {"value", kItem},        {"color", kFont | kRule}, {"face", kFont},
      {"size", kFont | kRule}, {"alt", kImage},        {"hspace", kImage},    {"vspace", kImage},
      {"noshade", kRule},     {"clear", kClear},       {"span", kSpan},       {"datetime", kTime},
      {"open", kOpen},        {"href", kLink},         {"src", kPicture},     {"background", kBack},
  };
  const auto it = kBits.find(name);
  return it != kBits.end() ? it->second : 0;
}

// A URL as browsers read it before its scheme: without the C0 controls and
// blanks around it and without tabs and line ends within it.
std::string CleanUrl(std::string_view raw) {
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string url;
  url.reserve(raw.size());
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') url += c;
  }
  return url;
}

// The scheme of a clean URL in lower case; empty for a relative one.
std::string SchemeOf(std::string_view url) {
  if (url.empty() || !((url[0] >= 'a' && url[0] <= 'z') || (url[0] >= 'A' && url[0] <= 'Z'))) return {};
  std::string scheme;
  for (char c : url) {
    if (c == ':') return scheme;
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.';
    if (!ok) return {};
    scheme += AsciiLower(c);
  }
  return {};
}

// The host of an http or https URL, in lower case, without user and port.
std::string HostOf(std::string_view url) {
  size_t at = url.find(':');
  if (at == std::string_view::npos) return {};
  ++at;
  while (at < url.size() && (url[at] == '/' || url[at] == '\\')) ++at;
  size_t end = at;
  while (end < url.size() && url[end] != '/' && url[end] != '\\' && url[end] != '?' && url[end] != '#') ++end;
  std::string_view authority = url.substr(at, end - at);
  if (const size_t user = authority.rfind('@'); user != std::string_view::npos) authority.remove_prefix(user + 1);
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    authority = authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1);
  } else if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
    authority = authority.substr(0, colon);
  }
  std::string host(authority);
  for (char& c : host) c = AsciiLower(c);
  return host;
}

std::string PercentDecoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexDigitValue(s[i + 1]) >= 0 && HexDigitValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexDigitValue(s[i + 1]) * 16 + HexDigitValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

// A picture's data: URI as a caller gives it: one of the raster types,
// base64, nothing else in it.
bool IsPictureUri(std::string_view uri) {
  static constexpr std::array<std::string_view, 5> kTypes = {"data:image/png;base64,", "data:image/jpeg;base64,",
                                                             "data:image/gif;base64,", "data:image/webp;base64,",
                                                             "data:image/bmp;base64,"};
  for (std::string_view prefix : kTypes) {
    if (uri.substr(0, prefix.size()) != prefix) continue;
    const std::string_view data = uri.substr(prefix.size());
    return !data.empty() && std::all_of(data.begin(), data.end(), IsBase64Char);
  }
  return false;
}

// A data: picture the mail holds itself, written anew: base64 of a PNG,
// JPEG or GIF picture (by its first bytes, whatever type it claims), or
// empty.
std::string OwnPicture(std::string_view url) {
  const size_t comma = url.find(',');
  if (comma == std::string_view::npos) return {};
  const std::string head = [&] {
    std::string h(url.substr(0, comma));
    for (char& c : h) c = AsciiLower(c);
    return h;
  }();
  if (head.substr(0, 11) != "data:image/" || head.size() < 7 || head.substr(head.size() - 7) != ";base64") return {};
  std::string data;
  for (char c : url.substr(comma + 1)) {
    if (IsBase64Char(c)) {
      data += c;
    } else if (!IsSpace(c)) {
      return {};
    }
  }
  // The first bytes, for the picture's type.
  std::string bytes;
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < data.size() && bytes.size() < kPictureHead; ++i) {
    const char c = data[i];
    if (c == '=') break;
    const int v = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52 : c == '+' ? 62 : 63;
    bits = bits << 6 | static_cast<uint32_t>(v);
    if ((count += 6) >= 8) {
      count -= 8;
      bytes += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  const char* type = PictureType(bytes);
  if (type == nullptr) return {};
  return std::string("data:") + type + ";base64," + data;
}

class Sanitizer final : public HtmlEvents {
 public:
  Sanitizer(const SanitizeOptions& options, SanitizedHtml& result) : options_(options), result_(result) {}

  void Open(std::string_view name, const HtmlAttribute* attributes, size_t count) override {
    if (drop_ > 0) {
      ++drop_;
      open_.push_back(Written::kNothing);
      return;
    }
    const auto& rules = Rules();
    const auto it = rules.find(name);
    const Rule rule = it != rules.end() ? it->second : Rule{Action::kUnwrap, "", 0};
    switch (rule.Do) {
      case Action::kDrop:
        ++drop_;
        open_.push_back(Written::kNothing);
        return;
      case Action::kStyle:
        open_.push_back(Written::kStyle);
        return;
      case Action::kUnwrap:
        open_.push_back(Written::kNothing);
        return;
      case Action::kBody:
      case Action::kKeep:
        break;
    }
    if (depth_ >= kMaxSanitizedNesting) {
      ++deepCuts_;
      open_.push_back(Written::kNothing);
      return;
    }
    if (name == "img") {
      Picture(rule, attributes, count);
      open_.push_back(Written::kNothing);
      return;
    }
    std::string attributesText;
    Attributes(rule, attributes, count, attributesText);
    if (rule.Do == Action::kBody) {
      BodyColours(attributes, count, attributesText);
      // A body with nothing to show of its own (as the parser implies it)
      // is no element.
      if (attributesText.empty()) {
        open_.push_back(Written::kNothing);
        return;
      }
    }
    std::string_view output = rule.Output;
    if (name == "a") {
      // A link that is kept opens apart from the page; one whose address
      // is not kept is no link.
      if (attributesText.find(" href=") != std::string::npos) {
        attributesText += " target=\"_blank\" rel=\"noopener noreferrer\"";
      } else {
        output = "span";
      }
    }
    std::string tag = "<" + std::string(output) + attributesText + ">";
    // The parser of the page drops a line end right after <pre>: this one,
    // so that the text's own stays.
    if (output == "pre") tag += '\n';
    if (!Put(tag) || IsVoid(output)) {
      open_.push_back(Written::kNothing);
      return;
    }
    ++depth_;
    open_.push_back(Written::kElement);
    names_.push_back(output);
  }

  void Close(std::string_view) override {
    if (open_.empty()) return;
    const Written w = open_.back();
    open_.pop_back();
    if (drop_ > 0) {
      --drop_;
      return;
    }
    if (w == Written::kElement) {
      out_ += "</" + std::string(names_.back()) + ">";
      names_.pop_back();
      --depth_;
    }
  }

  void Text(std::string_view utf8) override {
    if (drop_ > 0 || cut_) return;
    Put(EscapeHtml(utf8));
  }

  void RawText(std::string_view utf8) override {
    if (drop_ > 0 || open_.empty() || open_.back() != Written::kStyle) return;
    style_.append(utf8);
  }

  void Finish() {
    while (!names_.empty()) {
      out_ += "</" + std::string(names_.back()) + ">";
      names_.pop_back();
    }
    std::string sheet = SanitizeStyleSheet(style_);
    if (!sheet.empty()) {
      if (out_.size() + sheet.size() <= options_.MaxBytes) {
        out_ += "<style>\n" + sheet + "</style>";
      } else {
        result_.Notes.emplace_back("[the mail's style sheets were left out: the HTML would be too large]");
      }
    }
    if (deepCuts_ > 0) {
      result_.Notes.emplace_back("[HTML elements nested more than " + std::to_string(kMaxSanitizedNesting) +
                                 " deep were shown as their content]");
    }
    if (cut_) result_.Notes.emplace_back("[the rest of the HTML was left out: it would be larger than " +
                                         std::to_string(options_.MaxBytes >> 20) + " MiB]");
    if (picturesCut_ > 0) {
      result_.Notes.emplace_back("[" + std::to_string(picturesCut_) +
                                 " pictures were left out: the HTML would be too large]");
    }
    result_.Html = std::move(out_);
  }

 private:
  enum class Written : uint8_t {
    kNothing,  // no tag written: nothing to close
    kElement,  // a tag written, closed with the name on names_
    kStyle,    // a style sheet, whose content is gathered
  };

  // Appends markup within the bound; past it the rest is cut.
  bool Put(std::string_view markup) {
    if (cut_) return false;
    if (out_.size() + markup.size() > options_.MaxBytes) {
      cut_ = true;
      Stop = true;
      return false;
    }
    out_.append(markup);
    return true;
  }

  static void AddAttribute(std::string& tag, std::string_view name, std::string_view value) {
    tag += ' ';
    tag += name;
    tag += "=\"";
    tag += EscapeHtml(value);
    tag += '"';
  }

  static std::string WithoutControls(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
      if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
    }
    return out;
  }

  // A value as it is written: without control characters, cut (at a
  // character's start) past kMaxValue bytes.
  static std::string Plain(std::string_view value) {
    constexpr size_t kMaxValue = 4096;
    if (value.size() > kMaxValue) {
      size_t end = kMaxValue;
      while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
      value = value.substr(0, end);
    }
    return WithoutControls(value);
  }

  // A URL as it is written: without control characters; empty when longer
  // than any link a mail needs (cut, it would be another).
  static std::string PlainUrl(std::string_view url) {
    constexpr size_t kMaxUrl = 64u << 10;
    return url.size() > kMaxUrl ? std::string() : WithoutControls(url);
  }

  void Attributes(const Rule& rule, const HtmlAttribute* attributes, size_t count, std::string& tag) {
    std::set<std::string_view> seen;
    for (size_t i = 0; i < count; ++i) {
      const HtmlAttribute& a = attributes[i];
      const uint32_t bit = AttributeBit(a.Name);
      if ((bit & rule.Attributes) == 0 || !seen.insert(a.Name).second) continue;
      if (a.Name == "style") {
        if (std::string css = SanitizeStyle(a.Value); !css.empty()) AddAttribute(tag, "style", css);
      } else if (a.Name == "href") {
        const std::string url = CleanUrl(a.Value);
        const std::string scheme = SchemeOf(url);
        if (scheme == "http" || scheme == "https" || scheme == "mailto") {
          if (std::string plain = PlainUrl(url); !plain.empty()) AddAttribute(tag, "href", plain);
        }
      } else if (a.Name == "background") {
        if (std::string src = PictureSource(a.Value, nullptr); !src.empty()) AddAttribute(tag, "background", src);
      } else if (a.Name != "src") {
        AddAttribute(tag, a.Name, Plain(a.Value));
      }
    }
  }

  // body's colours, as the div that stands for it shows them.
  static void BodyColours(const HtmlAttribute* attributes, size_t count, std::string& tag) {
    std::string css;
    for (size_t i = 0; i < count; ++i) {
      const HtmlAttribute& a = attributes[i];
      std::string d;
      if (a.Name == "bgcolor") d = SanitizeStyle("background-color: " + std::string(a.Value));
      if (a.Name == "text") d = SanitizeStyle("color: " + std::string(a.Value));
      if (!d.empty()) css += (css.empty() ? "" : "; ") + d;
    }
    if (css.empty()) return;
    // One style attribute: the body's own style, then its colours.
    const size_t style = tag.find(" style=\"");
    if (style == std::string::npos) {
      AddAttribute(tag, "style", css);
    } else {
      tag.insert(tag.find('"', style + 8), "; " + EscapeHtml(css));
    }
  }

  // What a picture's src (or background) becomes: a data: URI, an http(s)
  // URL when remote pictures load, or empty. *remoteHost is set to the host
  // of a remote picture that is not to load.
  std::string PictureSource(std::string_view raw, std::string* remoteHost) {
    const std::string url = CleanUrl(raw);
    const std::string scheme = SchemeOf(url);
    if (scheme == "cid") {
      std::string id = PercentDecoded(std::string_view(url).substr(4));
      if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
      return Fitting(Lookup(id));
    }
    if (scheme == "data") return Fitting(OwnPicture(url));
    if (scheme != "http" && scheme != "https") return {};
    ++result_.RemotePictures;
    const std::string host = HostOf(url);
    if (!host.empty() && hosts_.insert(host).second) result_.RemoteHosts.push_back(host);
    if (options_.RemoteImages) return PlainUrl(url);
    if (remoteHost != nullptr) *remoteHost = host.empty() ? "an unnamed host" : host;
    return {};
  }

  // A picture within what the bound leaves; empty (and counted) past it.
  std::string Fitting(const std::string& uri) {
    if (uri.empty()) return {};
    if (out_.size() + uri.size() > options_.MaxBytes) {
      ++picturesCut_;
      return {};
    }
    return uri;
  }

  const std::string& Lookup(const std::string& id) {
    auto [it, added] = pictures_.try_emplace(id);
    if (added && options_.Pictures) {
      std::string uri = options_.Pictures(id);
      if (IsPictureUri(uri)) it->second = std::move(uri);
    }
    return it->second;
  }

  // A size attribute's number of pixels, or 0.
  static unsigned long Pixels(std::string_view v) {
    unsigned long n = 0;
    size_t i = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9' && n < 100000; ++i) n = n * 10 + static_cast<unsigned long>(v[i] - '0');
    return i > 0 && (i == v.size() || v.substr(i) == "px") ? n : 0;
  }

  void Picture(const Rule& rule, const HtmlAttribute* attributes, size_t count) {
    std::string_view src, alt, width, height;
    for (size_t i = 0; i < count; ++i) {
      const HtmlAttribute& a = attributes[i];
      if (a.Name == "src" && src.empty()) src = a.Value;
      if (a.Name == "alt" && alt.empty()) alt = a.Value;
      if (a.Name == "width" && width.empty()) width = a.Value;
      if (a.Name == "height" && height.empty()) height = a.Value;
    }
    std::string remoteHost;
    const std::string source = PictureSource(src, &remoteHost);
    if (!source.empty()) {
      std::string tag = "<img src=\"" + EscapeHtml(source) + '"';
      Attributes(rule, attributes, count, tag);
      Put(tag + ">");
      return;
    }
    if (!remoteHost.empty()) {
      std::string tag = "<span class=\"" + std::string(kRemotePictureClass) + "\"";
      AddAttribute(tag, "title", "picture from " + remoteHost + ", not loaded");
      std::string size;
      if (const unsigned long w = Pixels(width); w > 0) size += "width: " + std::to_string(w) + "px";
      if (const unsigned long h = Pixels(height); h > 0) size += (size.empty() ? "" : "; ") + ("height: " + std::to_string(h) + "px");
      if (!size.empty()) AddAttribute(tag, "style", size);
      Put(tag + ">" + EscapeHtml(alt.empty() ? std::string_view(remoteHost) : alt) + "</span>");
      return;
    }
    if (!alt.empty()) Put(EscapeHtml(alt));
  }

  const SanitizeOptions& options_;
  SanitizedHtml& result_;
  std::string out_;
  std::string style_;                   // the mail's style sheets, as they stand
  std::vector<Written> open_;           // one for each element open in the events
  std::vector<std::string_view> names_; // the elements written and open
  std::map<std::string, std::string> pictures_;  // Content-ID: data: URI or empty
  std::set<std::string> hosts_;
  size_t drop_ = 0;  // elements open within one left out with its content
  size_t depth_ = 0;
  size_t deepCuts_ = 0;
  size_t picturesCut_ = 0;
  bool cut_ = false;
};

}  // namespace

SanitizedHtml SanitizeHtml(std::string_view utf8, const SanitizeOptions& options) {
  SanitizedHtml result;
  HtmlCuts cuts;
  constexpr size_t kMaxUtf8 = 3 * kMaxHtmlBytes;  // the bound on the part's bytes, each as up to three in UTF-8
  if (utf8.size() > kMaxUtf8) {
    utf8 = utf8.substr(0, kMaxUtf8);
    cuts.Bytes = true;
  }
  Sanitizer sanitizer(options, result);
  ParseHtml(std::string(utf8), sanitizer, cuts);
  sanitizer.Finish();
  std::vector<std::string> notes;
  cuts.AppendNotes(notes);
  result.Notes.insert(result.Notes.begin(), notes.begin(), notes.end());
  return result;
}

std::string FrameDocumentHead(bool remoteImages) {
  return std::string("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                     "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:") +
         (remoteImages ? " http: https:" : "") +
         "; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'\">\n"
         "<meta name=\"referrer\" content=\"no-referrer\">\n"
         "<style>\nbody { margin: 8px; overflow-wrap: break-word; }\n." +
         kRemotePictureClass +
         " { display: inline-block; overflow: hidden; vertical-align: middle; max-width: 100%; box-sizing: "
         "border-box; border: 1px dashed #999; color: #666; font: 12px sans-serif; }\n</style>\n</head>\n<body>\n";
}

std::string FrameDocument(const SanitizedHtml& html, bool remoteImages) {
  return FrameDocumentHead(remoteImages) + html.Html + kFrameDocumentTail;
}

}  // namespace txview
