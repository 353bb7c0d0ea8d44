// CSS read as far as a mail's layout needs it: comments taken out, rules
// and declarations split at their braces and semicolons (outside strings
// and parentheses), and each selector, media query and value checked
// character by character against what it may hold, then written anew with
// single blanks.
#include "mailtext/css_sanitize.h"

#include <algorithm>
#include <array>

#include "mailtext/ascii.h"

namespace txview {
namespace {

// Sorted, for the binary search.
constexpr std::array<std::string_view, 86> kProperties = {
    "background",          "background-color",    "border",              "border-bottom",
    "border-bottom-color", "border-bottom-left-radius", "border-bottom-right-radius", "border-bottom-style",
    "border-bottom-width", "border-collapse",     "border-color",        "border-left",
    "border-left-color",   "border-left-style",   "border-left-width",   "border-radius",
    "border-right",        "border-right-color",  "border-right-style",  "border-right-width",
    "border-spacing",      "border-style",        "border-top",          "border-top-color",
    "border-top-left-radius", "border-top-right-radius", "border-top-style", "border-top-width",
    "border-width",        "box-sizing",          "caption-side",        "clear",
    "color",               "direction",           "display",             "empty-cells",
    "float",               "font",                "font-family",         "font-size",
    "font-stretch",        "font-style",          "font-variant",        "font-weight",
    "height",              "letter-spacing",      "line-height",         "list-style",
    "list-style-position", "list-style-type",     "margin",              "margin-bottom",
    "margin-left",         "margin-right",        "margin-top",          "max-height",
    "max-width",           "min-height",          "min-width",           "opacity",
    "overflow",            "overflow-wrap",       "overflow-x",          "overflow-y",
    "padding",             "padding-bottom",      "padding-left",        "padding-right",
    "padding-top",         "table-layout",        "text-align",          "text-decoration",
    "text-decoration-color", "text-decoration-line", "text-decoration-style", "text-indent",
    "text-overflow",       "text-transform",      "unicode-bidi",        "vertical-align",
    "visibility",          "white-space",         "width",               "word-break",
    "word-spacing",        "word-wrap",
};

constexpr bool Sorted() {
  for (size_t i = 1; i < kProperties.size(); ++i) {
    if (!(kProperties[i - 1] < kProperties[i])) return false;
  }
  return true;
}
static_assert(Sorted(), "kProperties is searched by halves");

constexpr std::array<std::string_view, 5> kFunctions = {"calc", "hsl", "hsla", "rgb", "rgba"};

// Words that no value may hold, whatever surrounds them: what loads, runs
// or binds in some browser.
constexpr std::array<std::string_view, 9> kForbidden = {
    "url(", "expression", "javascript", "vbscript", "behavior", "binding", "image-set", "image(", "element(",
};

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHigh(char c) { return static_cast<unsigned char>(c) >= 0x80; }
bool IsIdentChar(char c) { return IsLetter(c) || IsDigit(c) || c == '-' || c == '_' || IsHigh(c); }
bool IsCssSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string Lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && IsCssSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsCssSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The text without its comments (each one blank), and without the HTML
// comment marks "<!--" and "-->" that old mail puts around a style sheet.
std::string WithoutComments(std::string_view css) {
  std::string out;
  out.reserve(css.size());
  for (size_t i = 0; i < css.size();) {
    const char c = css[i];
    if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
      const size_t end = css.find("*/", i + 2);
      out += ' ';
      i = end == std::string_view::npos ? css.size() : end + 2;
    } else if (c == '"' || c == '\'') {
      // A string as it stands (a comment in it is none); one without its
      // closing quote is left so, and the check of what holds it refuses it.
      size_t end = i + 1;
      while (end < css.size() && css[end] != c && css[end] != '\n') ++end;
      if (end < css.size() && css[end] == c) ++end;
      out.append(css.substr(i, end - i));
      i = end;
    } else if (css.substr(i, 4) == "<!--") {
      out += ' ';
      i += 4;
    } else if (css.substr(i, 3) == "-->") {
      out += ' ';
      i += 3;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// Whether the text holds one of kForbidden, in any case.
bool HoldsForbidden(std::string_view text) {
  const std::string lowered = Lowered(text);
  return std::any_of(kForbidden.begin(), kForbidden.end(),
                     [&](std::string_view w) { return lowered.find(w) != std::string::npos; });
}

// A quoted string at text[i]: answers the place after it, or npos when it
// is not one that may stand (unclosed, or holding a backslash, a line end
// or '<').
size_t StringEnd(std::string_view text, size_t i) {
  const char quote = text[i];
  for (size_t k = i + 1; k < text.size(); ++k) {
    const char c = text[k];
    if (c == quote) return k + 1;
    if (c == '\\' || c == '\n' || c == '\r' || c == '<' || static_cast<unsigned char>(c) < 0x20) break;
  }
  return std::string_view::npos;
}

// A value written anew: tokens with single blanks, or empty when anything in
// it may not stand.
std::string CleanValue(std::string_view value) {
  value = Trimmed(value);
  constexpr size_t kMaxValue = 2048;
  if (value.empty() || value.size() > kMaxValue || HoldsForbidden(value)) return {};
  std::string out;
  int depth = 0;
  bool blank = false;
  for (size_t i = 0; i < value.size();) {
    const char c = value[i];
    if (IsCssSpace(c)) {
      blank = true;
      ++i;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    if (c == '"' || c == '\'') {
      const size_t end = StringEnd(value, i);
      if (end == std::string_view::npos) return {};
      out.append(value.substr(i, end - i));
      i = end;
    } else if (IsIdentChar(c)) {
      size_t end = i;
      while (end < value.size() && IsIdentChar(value[end])) ++end;
      const std::string_view word = value.substr(i, end - i);
      if (end < value.size() && value[end] == '(') {
        const std::string name = Lowered(word);
        if (std::find(kFunctions.begin(), kFunctions.end(), name) == kFunctions.end()) return {};
        out += name;
        out += '(';
        ++depth;
        ++end;
      } else {
        out.append(word);
      }
      i = end;
    } else if (c == ')') {
      if (--depth < 0) return {};
      out += c;
      ++i;
    } else if (c == '(' && depth > 0) {
      // Parentheses within calc().
      ++depth;
      out += c;
      ++i;
    } else if (c == '#' || c == '%' || c == '.' || c == ',' || c == '/' || c == '+' || c == '*') {
      out += c;
      ++i;
    } else {
      return {};
    }
  }
  if (depth != 0) return {};
  return out;
}

// "name: value" for a declaration that is kept, else empty.
std::string CleanDeclaration(std::string_view declaration) {
  const size_t colon = declaration.find(':');
  if (colon == std::string_view::npos) return {};
  const std::string name = Lowered(Trimmed(declaration.substr(0, colon)));
  if (!IsAllowedCssProperty(name)) return {};
  std::string_view value = Trimmed(declaration.substr(colon + 1));
  bool important = false;
  if (const size_t bang = value.rfind('!'); bang != std::string_view::npos) {
    if (!EqualsIgnoringCase(Trimmed(value.substr(bang + 1)), "important")) return {};
    important = true;
    value = value.substr(0, bang);
  }
  std::string clean = CleanValue(value);
  if (clean.empty()) return {};
  return name + ": " + clean + (important ? " !important" : "");
}

// Where the text's next c lies at the outer level (outside strings and
// parentheses), or npos.
size_t FindOuter(std::string_view text, size_t from, char c) {
  int depth = 0;
  for (size_t i = from; i < text.size(); ++i) {
    const char k = text[i];
    if (k == '"' || k == '\'') {
      const size_t end = text.find(k, i + 1);
      if (end == std::string_view::npos) return std::string_view::npos;
      i = end;
    } else if (k == '(') {
      ++depth;
    } else if (k == ')') {
      if (depth > 0) --depth;
    } else if (k == c && depth == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

std::string CleanDeclarations(std::string_view block) {
  std::string out;
  for (size_t at = 0; at < block.size();) {
    size_t end = FindOuter(block, at, ';');
    if (end == std::string_view::npos) end = block.size();
    if (std::string d = CleanDeclaration(block.substr(at, end - at)); !d.empty()) {
      if (!out.empty()) out += "; ";
      out += d;
    }
    at = end + 1;
  }
  return out;
}

// The text with its blank runs as single blanks, or empty when it holds a
// character outside allowed (or a string that may not stand).
std::string CleanPrelude(std::string_view text, std::string_view allowed, size_t maxSize) {
  text = Trimmed(text);
  if (text.empty() || text.size() > maxSize || HoldsForbidden(text)) return {};
  std::string out;
  bool blank = false;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (IsCssSpace(c)) {
      blank = true;
      ++i;
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    if (c == '"' || c == '\'') {
      const size_t end = StringEnd(text, i);
      if (end == std::string_view::npos || allowed.find(c) == std::string_view::npos) return {};
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    if (!IsLetter(c) && !IsDigit(c) && !IsHigh(c) && allowed.find(c) == std::string_view::npos) return {};
    out += c;
    ++i;
  }
  return out;
}

std::string CleanSelector(std::string_view s) { return CleanPrelude(s, "-_.#*,>+~:()[]=\"'^$|", 1024); }
std::string CleanMedia(std::string_view s) { return CleanPrelude(s, "-_():,./", 512); }

// The place after the block that opens at text[open] ('{'), braces within
// it counted; the end of the text for one left open.
size_t BlockEnd(std::string_view text, size_t open) {
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      const size_t end = text.find(c, i + 1);
      if (end == std::string_view::npos) return text.size();
      i = end;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return i + 1;
    }
  }
  return text.size();
}

// The rules of a sheet or of a @media block; at-rules are read only at the
// outer level (mediaAllowed).
void CleanRules(std::string_view css, bool mediaAllowed, std::string& out) {
  for (size_t at = 0; at < css.size();) {
    while (at < css.size() && (IsCssSpace(css[at]) || css[at] == ';' || css[at] == '}')) ++at;
    if (at >= css.size()) break;
    const size_t open = FindOuter(css, at, '{');
    if (css[at] == '@') {
      size_t name = at + 1;
      while (name < css.size() && (IsLetter(css[name]) || css[name] == '-')) ++name;
      const size_t semicolon = FindOuter(css, at, ';');
      if (open == std::string_view::npos || (semicolon != std::string_view::npos && semicolon < open)) {
        // A statement (@import, @charset, @namespace): left out.
        at = semicolon == std::string_view::npos ? css.size() : semicolon + 1;
        continue;
      }
      const size_t end = BlockEnd(css, open);
      if (mediaAllowed && EqualsIgnoringCase(css.substr(at + 1, name - at - 1), "media")) {
        const std::string query = CleanMedia(css.substr(name, open - name));
        std::string inner;
        const size_t innerEnd = end > open + 1 && css[end - 1] == '}' ? end - 1 : end;
        CleanRules(css.substr(open + 1, innerEnd - open - 1), false, inner);
        if (!query.empty() && !inner.empty()) out += "@media " + query + " {\n" + inner + "}\n";
      }
      at = end;
      continue;
    }
    if (open == std::string_view::npos) break;
    const size_t end = BlockEnd(css, open);
    const size_t innerEnd = end > open + 1 && css[end - 1] == '}' ? end - 1 : end;
    const std::string_view block = css.substr(open + 1, innerEnd - open - 1);
    // A block within the block is no declaration list: the rule is left out.
    if (block.find('{') == std::string_view::npos) {
      const std::string selector = CleanSelector(css.substr(at, open - at));
      const std::string declarations = selector.empty() ? std::string() : CleanDeclarations(block);
      if (!declarations.empty()) out += selector + " { " + declarations + " }\n";
    }
    at = end;
  }
}

}  // namespace

bool IsAllowedCssProperty(std::string_view name) {
  return std::binary_search(kProperties.begin(), kProperties.end(), name);
}

std::string SanitizeStyle(std::string_view css) { return CleanDeclarations(WithoutComments(css)); }

std::string SanitizeStyleSheet(std::string_view css) {
  std::string out;
  CleanRules(WithoutComments(css), true, out);
  // Each piece was checked to hold neither; this is the guarantee the
  // writer of the style element rests on.
  if (out.find_first_of("<\\") != std::string::npos) return {};
  return out;
}

}  // namespace txview
