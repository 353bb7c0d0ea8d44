// A small lexer over MIME header values (tokens, quoted strings, comments)
// and the joining of RFC 2231 sections.
#include "mailtext/mime_params.h"

#include <algorithm>
#include <map>

#include "mailtext/ascii.h"
#include "mailtext/header_words.h"

namespace txview {
namespace {


// A character of a token: printable ASCII but the special characters.
bool TokenChar(char c) {
  if (c <= 0x20 || c >= 0x7F) return static_cast<unsigned char>(c) >= 0x80;  // 8-bit bytes pass, as readers let them
  switch (c) {
    case '(': case ')': case '<': case '>': case '@': case ',': case ';': case ':': case '\\': case '"':
    case '/': case '[': case ']': case '?': case '=':
      return false;
    default:
      return true;
  }
}

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  bool AtEnd() const { return at_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[at_]; }
  void Next() { ++at_; }

  // Blanks and comments (nested, with quoted pairs); an open comment runs to
  // the end.
  void SkipSpace() {
    while (!AtEnd()) {
      if (IsSpace(text_[at_])) {
        ++at_;
      } else if (text_[at_] == '(') {
        SkipComment();
      } else {
        return;
      }
    }
  }

  std::string Token() {
    std::string out;
    while (!AtEnd() && TokenChar(text_[at_])) out += text_[at_++];
    return out;
  }

  // A quoted string from its opening quote; an unterminated one runs to
  // the end.
  std::string Quoted() {
    std::string out;
    ++at_;
    while (!AtEnd() && text_[at_] != '"') {
      if (text_[at_] == '\\' && at_ + 1 < text_.size()) ++at_;
      out += text_[at_++];
    }
    if (!AtEnd()) ++at_;
    return out;
  }

  // A value written without quotes: up to the next ";", without the blanks
  // and comments at its ends.
  std::string Bare() {
    SkipSpace();
    const size_t start = at_;
    while (!AtEnd() && text_[at_] != ';') ++at_;
    std::string_view v = text_.substr(start, at_ - start);
    // A comment at the end stands after a blank.
    for (;;) {
      while (!v.empty() && IsSpace(v.back())) v.remove_suffix(1);
      if (v.empty() || v.back() != ')') break;
      const size_t open = v.rfind('(');
      if (open == std::string_view::npos || open == 0 || !IsSpace(v[open - 1])) break;
      v = v.substr(0, open);
    }
    return std::string(v);
  }

  // Passes over everything up to the next ";" outside quotes.
  void SkipToSemicolon() {
    while (!AtEnd() && text_[at_] != ';') {
      if (text_[at_] == '"') {
        Quoted();
      } else if (text_[at_] == '(') {
        SkipComment();
      } else {
        ++at_;
      }
    }
  }

 private:
  void SkipComment() {
    int depth = 0;
    while (!AtEnd()) {
      const char c = text_[at_++];
      if (c == '\\' && !AtEnd()) {
        ++at_;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        return;
      }
    }
  }

  std::string_view text_;
  size_t at_ = 0;
};

// %XX as the byte XX; a "%" without two hex digits stays.
std::string PercentDecoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexDigitValue(s[i + 1]) >= 0 && HexDigitValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexDigitValue(s[i + 1]) << 4 | HexDigitValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// How one written parameter names itself: "name", "name*", "name*3", "name*3*".
struct WrittenName {
  std::string Base;
  int Section = -1;  // -1: not numbered
  bool Extended = false;
};

WrittenName SplitName(const std::string& written) {
  WrittenName n;
  const size_t star = written.find('*');
  if (star == std::string::npos || star == 0) {
    n.Base = written;
    return n;
  }
  n.Base = written.substr(0, star);
  std::string_view rest = std::string_view(written).substr(star + 1);
  if (rest.empty()) {
    n.Extended = true;
    return n;
  }
  if (rest.back() == '*') {
    n.Extended = true;
    rest.remove_suffix(1);
  }
  unsigned number = 0;
  bool digits = !rest.empty() && rest.size() <= 4;
  for (char c : rest) {
    digits = digits && c >= '0' && c <= '9';
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  if (!digits) {
    // Not a form of RFC 2231: a name of its own.
    n.Base = written;
    n.Extended = false;
    return n;
  }
  n.Section = static_cast<int>(number);
  return n;
}

// The written forms of one name, gathered before they are joined.
struct Gathered {
  size_t Order = 0;
  bool HasPlain = false;
  std::string Plain;
  bool HasWhole = false;  // name*=
  std::string Whole;
  std::map<unsigned, std::pair<std::string, bool>> Sections;  // number: value, extended
};

// charset'language'text of an extended value; without two quotes there is
// no charset and all is text.
void SplitExtended(const std::string& value, MimeParameter* p) {
  const size_t first = value.find('\'');
  const size_t second = first == std::string::npos ? first : value.find('\'', first + 1);
  if (second == std::string::npos) {
    p->Value = PercentDecoded(value);
    return;
  }
  p->Charset = value.substr(0, first);
  p->Language = value.substr(first + 1, second - first - 1);
  p->Value = PercentDecoded(std::string_view(value).substr(second + 1));
}

MimeParameter Joined(const std::string& name, const Gathered& g) {
  MimeParameter p;
  p.Name = name;
  if (g.HasWhole) {
    p.Extended = true;
    SplitExtended(g.Whole, &p);
  } else if (!g.Sections.empty()) {
    // The first section says the charset when it is in the extended form;
    // the sections there are are joined in their order.
    bool first = true;
    for (const auto& [number, section] : g.Sections) {
      const auto& [value, extended] = section;
      p.Extended = p.Extended || extended;
      if (first && number == 0 && extended) {
        MimeParameter head;
        SplitExtended(value, &head);
        p.Charset = head.Charset;
        p.Language = head.Language;
        p.Value = head.Value;
      } else {
        p.Value += extended ? PercentDecoded(value) : value;
      }
      first = false;
    }
  } else {
    p.Value = g.Plain;
  }
  return p;
}

}  // namespace

const MimeParameter* MimeValue::Find(std::string_view name) const {
  for (const MimeParameter& p : Params) {
    if (p.Name == name) return &p;
  }
  return nullptr;
}

MimeValue ParseMimeValue(std::string_view value) {
  MimeValue result;
  Lexer lex(value);
  lex.SkipSpace();
  std::string type = lex.Token();
  lex.SkipSpace();
  if (lex.Peek() == '/') {
    lex.Next();
    lex.SkipSpace();
    const std::string subtype = lex.Token();
    type = type.empty() || subtype.empty() ? std::string() : type + "/" + subtype;
  }
  for (char& c : type) c = AsciiLower(c);
  result.Type = type;
  lex.SkipToSemicolon();

  std::map<std::string, Gathered> gathered;
  while (!lex.AtEnd()) {
    lex.Next();  // the ";"
    lex.SkipSpace();
    std::string written = lex.Token();
    for (char& c : written) c = AsciiLower(c);
    lex.SkipSpace();
    if (written.empty()) {
      lex.SkipToSemicolon();
      continue;
    }
    std::string v;
    if (lex.Peek() == '=') {
      lex.Next();
      lex.SkipSpace();
      if (lex.Peek() == '"') {
        v = lex.Quoted();
        lex.SkipToSemicolon();
      } else {
        v = lex.Bare();
      }
    } else {
      lex.SkipToSemicolon();  // a name alone has an empty value
    }
    const WrittenName n = SplitName(written);
    auto [it, added] = gathered.try_emplace(n.Base);
    Gathered& g = it->second;
    if (added) g.Order = gathered.size();
    if (n.Section >= 0) {
      if (static_cast<unsigned>(n.Section) < kMaxParameterSections) {
        g.Sections.try_emplace(static_cast<unsigned>(n.Section), std::move(v), n.Extended);
      }
    } else if (n.Extended) {
      if (!g.HasWhole) g.Whole = std::move(v);
      g.HasWhole = true;
    } else {
      if (!g.HasPlain) g.Plain = std::move(v);
      g.HasPlain = true;
    }
  }
  std::vector<std::pair<size_t, MimeParameter>> ordered;
  for (const auto& [name, g] : gathered) ordered.emplace_back(g.Order, Joined(name, g));
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [order, p] : ordered) result.Params.push_back(std::move(p));
  return result;
}

std::string ParameterText(const MimeParameter& parameter, Charsets& charsets, std::string_view fallback) {
  std::string out;
  if (!parameter.Extended) return DecodeHeaderValue(parameter.Value, charsets, fallback);
  if (parameter.Charset.empty() || !charsets.Decode(parameter.Charset, parameter.Value, out)) {
    AppendUnlabelled(parameter.Value, charsets, fallback, out);
  }
  return out;
}

std::optional<std::string> PartFileName(const MimeValue* disposition, const MimeValue* contentType, Charsets& charsets,
                                        std::string_view fallback) {
  const MimeParameter* p = disposition != nullptr ? disposition->Find("filename") : nullptr;
  if (p == nullptr && contentType != nullptr) p = contentType->Find("name");
  if (p == nullptr) return std::nullopt;
  std::string text = ParameterText(*p, charsets, fallback);
  size_t start = 0;
  while (start < text.size() && IsSpace(text[start])) ++start;
  size_t end = text.size();
  while (end > start && IsSpace(text[end - 1])) --end;
  return text.substr(start, end - start);
}

std::string ContentTypeOf(const MimeValue* contentType, std::string_view fallbackType) {
  if (contentType == nullptr || contentType->Type.find('/') == std::string::npos) return std::string(fallbackType);
  return contentType->Type;
}

}  // namespace txview
