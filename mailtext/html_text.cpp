// HTML escaping, base64, percent-encoding of own file names and picture
// recognition for txview html.
#include "mailtext/html_text.h"

#include <array>
#include <cstdint>

namespace txview {

// Appends to out and keeps what it already holds. done marks the first byte not yet written: for
// "a<b" the loop appends "a" and "&lt;", and the append after it adds "b".
void AppendEscapedHtml(std::string_view text, std::string& out) {
  // Runs without a character to escape go in whole.
  size_t done = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    const char* entity;
    switch (text[at]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\'': entity = "&#39;"; break;
      // Goes on with the for loop, not just out of the switch, so entity is set whenever the lines
      // below read it.
      default: continue;
    }
    out.append(text.data() + done, at - done);
    out += entity;
    done = at + 1;
  }
  out.append(text.data() + done, text.size() - done);
}

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  AppendEscapedHtml(text, out);
  return out;
}

std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // The step through unsigned char keeps a byte of 0x80 or more from being sign-extended, which
  // would set high bits of v and index past kAlphabet.
  auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left, padded with zero bits. "M" (0x4D) gives v = 0x4D0000, so indexes 19
  // and 16, and "TQ==".
  if (const size_t rest = bytes.size() - i; rest > 0) {
    const uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string PercentEncodeName(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : name) {
    // Unsigned, so that c >> 4 stays within 0 to 15 for bytes outside ASCII: 0xC3 becomes %C3.
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

const char* PictureType(std::string_view head) {
  struct Magic {
    std::string_view Bytes;
    const char* Type;
  };
  static constexpr std::array<Magic, 4> kMagic = {{
      {std::string_view("\x89PNG\r\n\x1a\n", 8), "image/png"},
      {std::string_view("\xff\xd8\xff", 3), "image/jpeg"},
      {std::string_view("GIF87a", 6), "image/gif"},
      {std::string_view("GIF89a", 6), "image/gif"},
  }};
  for (const Magic& m : kMagic) {
    // substr stops at the end of head, so a head shorter than the signature, even an empty one,
    // compares unequal.
    if (head.substr(0, m.Bytes.size()) == m.Bytes) return m.Type;
  }
  return nullptr;
}

}  // namespace txview
