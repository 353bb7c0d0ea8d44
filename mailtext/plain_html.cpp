// Plain text as HTML: quotations, flowed paragraphs, the signature, links.
#include "mailtext/plain_html.h"

#include "mailtext/html_text.h"

namespace txview {
namespace {

bool IsWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         (static_cast<unsigned char>(c) & 0x80) != 0;
}

bool StartsWithNoCase(std::string_view text, size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = text[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
    if (c != word[i]) return false;
  }
  return true;
}

// Where a URL beginning at `at` ends: at white space or a character that
// cannot stand in one, without the punctuation that ends a sentence, and
// without a closing bracket that no opening one within it matches.
size_t UrlEnd(std::string_view text, size_t at) {
  size_t end = at;
  while (end < text.size()) {
    const char c = text[end];
    if (c == ' ' || c == '\t' || c == '\f' || c == '\n' || c == '\r' || c == '<' || c == '>' || c == '"' ||
        c == '`' || c == '{' || c == '}' || c == '|' || c == '\\' || c == '^') {
      break;
    }
    ++end;
  }
  while (end > at) {
    const char c = text[end - 1];
    if (c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?' || c == '\'' || c == '*') {
      --end;
      continue;
    }
    if (c == ')' || c == ']') {
      const char open = c == ')' ? '(' : '[';
      size_t opened = 0, closed = 0;
      for (size_t i = at; i < end; ++i) {
        opened += text[i] == open ? 1 : 0;
        closed += text[i] == c ? 1 : 0;
      }
      if (closed > opened) {
        --end;
        continue;
      }
    }
    break;
  }
  return end;
}

// The length of the URL that begins at `at`, or 0 where none does.
size_t UrlAt(std::string_view text, size_t at) {
  if (at > 0 && (IsWordByte(text[at - 1]) || text[at - 1] == '/' || text[at - 1] == '@')) return 0;
  const bool mailto = StartsWithNoCase(text, at, "mailto:");
  const size_t scheme = mailto                                 ? 7
                        : StartsWithNoCase(text, at, "https://") ? 8
                        : StartsWithNoCase(text, at, "http://")  ? 7
                                                                 : 0;
  if (scheme == 0) return 0;
  const size_t end = UrlEnd(text, at + scheme);
  // Something after the scheme, and a host after "//".
  if (end <= at + scheme || (!mailto && text[at + scheme] == '/')) return 0;
  return end - at;
}

}  // namespace

void AppendLinkedText(std::string_view text, std::string& out) {
  // Each URL holds a colon behind its scheme: the colons are looked for,
  // and the scheme before each.
  size_t done = 0;
  for (size_t colon = text.find(':'); colon != std::string_view::npos; colon = text.find(':', colon + 1)) {
    size_t at = colon;
    if (colon >= 6 && StartsWithNoCase(text, colon - 6, "mailto")) {
      at = colon - 6;
    } else if (colon >= 5 && StartsWithNoCase(text, colon - 5, "https")) {
      at = colon - 5;
    } else if (colon >= 4 && StartsWithNoCase(text, colon - 4, "http")) {
      at = colon - 4;
    } else {
      continue;
    }
    if (at < done) continue;
    const size_t n = UrlAt(text, at);
    if (n == 0) continue;
    AppendEscapedHtml(text.substr(done, at - done), out);
    out += "<a href=\"";
    AppendEscapedHtml(text.substr(at, n), out);
    out += "\" target=\"_blank\" rel=\"noopener noreferrer\">";
    AppendEscapedHtml(text.substr(at, n), out);
    out += "</a>";
    done = at + n;
    colon = done - 1;
  }
  AppendEscapedHtml(text.substr(done), out);
}

void PlainHtml::SetFormat(const TextFormat& format, std::string& out) {
  if (flowing_ && !inLine_) {
    out += '\n';
    flowing_ = false;
  }
  format_ = format;
}

void PlainHtml::EndSignature(std::string& out) {
  if (!signature_) return;
  out += "</span>";
  signature_ = false;
}

void PlainHtml::Depth(size_t depth, std::string& out) {
  if (depth == depth_) return;
  EndSignature(out);
  // A quotation is a block: an empty line beside it would only add space.
  if (blanks_ > 0) --blanks_;
  for (; depth_ > depth; --depth_) out += "</blockquote>";
  for (; depth_ < depth; ++depth_) out += "<blockquote>";
}

void PlainHtml::Line(std::string_view text, bool ends, std::string& out) {
  if (!inLine_) {
    // The quotation marks: ">" at the start, each may be followed by blanks
    // (">>", "> > "); flowed text writes them without (RFC 3676 4.5) and
    // one blank after them, or at the start, is stuffing.
    size_t depth = 0, at = 0;
    while (at < text.size() && text[at] == '>') {
      ++depth;
      ++at;
      if (!format_.Flowed) {
        size_t next = at;
        while (next < text.size() && text[next] == ' ') ++next;
        if (next < text.size() && text[next] == '>') at = next;
      }
    }
    if (at < text.size() && text[at] == ' ' && (depth > 0 || format_.Flowed)) ++at;
    text.remove_prefix(at);
    if (depth > kMaxQuoteDepth) depth = kMaxQuoteDepth;
    const bool separator = ends && (text == "-- " || text == "--");
    if (flowing_ && (depth != depth_ || separator)) {
      out += '\n';  // a paragraph that flowed on into another depth ends
      flowing_ = false;
    }
    if (!flowing_) {
      if (ends && text.empty() && depth == 0) {
        blanks_ += started_ ? 1 : 0;
        return;
      }
      Depth(depth, out);
      if (started_) out.append(blanks_, '\n');
      blanks_ = 0;
      if (separator && !signature_) {
        out += std::string("<span class=\"") + kSignatureClass + "\">";
        signature_ = true;
      }
    }
    started_ = true;
    inLine_ = true;
  }
  const bool soft = ends && format_.Flowed && !text.empty() && text.back() == ' ' && !(text == "-- ");
  if (soft && format_.DelSp) text.remove_suffix(1);
  AppendLinkedText(text, out);
  if (!ends) return;
  inLine_ = false;
  flowing_ = soft;
  if (!soft) out += '\n';
}

void PlainHtml::End(std::string& out) {
  if (inLine_ || flowing_) out += '\n';
  inLine_ = flowing_ = false;
  EndSignature(out);
  for (; depth_ > 0; --depth_) out += "</blockquote>";
  blanks_ = 0;
  started_ = false;
}

}  // namespace txview
