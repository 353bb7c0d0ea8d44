// Encoders for test texts: uuencode-style lines in any 64-character alphabet
// (uuencode, xxencode, a declared table), base64 MIME parts, and yEnc blocks
// written from the format's definition.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace txtest {

// Deterministic pseudo-random bytes.
inline std::string RandomData(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

inline const std::string kUuAlphabet = [] {
  std::string a;
  for (int i = 0; i < 64; ++i) a += static_cast<char>(0x20 + i);
  return a;
}();
inline const std::string kXxAlphabet = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
inline const std::string kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// An alphabet of a text's own: 64 distinct printable characters.
inline const std::string kOwnAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ!#";

// Lines of 45 bytes each (the last shorter), padded to whole groups, then
// the closing line of count 0; every line ends with eol.
inline std::string EncodedLines(const std::string& data, const std::string& alphabet, const char* eol = "\n") {
  std::string out;
  for (size_t at = 0; at < data.size(); at += 45) {
    const size_t n = data.size() - at < 45 ? data.size() - at : 45;
    out += alphabet[n];
    for (size_t g = 0; g < n; g += 3) {
      uint8_t b[3] = {0, 0, 0};
      for (size_t k = 0; k < 3 && g + k < n; ++k) b[k] = static_cast<uint8_t>(data[at + g + k]);
      out += alphabet[b[0] >> 2];
      out += alphabet[((b[0] & 3) << 4) | (b[1] >> 4)];
      out += alphabet[((b[1] & 15) << 2) | (b[2] >> 6)];
      out += alphabet[b[2] & 63];
    }
    out += eol;
  }
  out += alphabet[0];
  out += eol;
  return out;
}

// A "begin " block with its "end" line.
inline std::string BeginBlock(const std::string& name, const std::string& data, const std::string& alphabet,
                              const char* eol = "\n") {
  return "begin 644 " + name + eol + EncodedLines(data, alphabet, eol) + "end" + eol;
}

// A block in an alphabet of the text's own, declared by a "table" directive.
inline std::string TableBlock(const std::string& name, const std::string& data, const std::string& alphabet,
                              const char* eol = "\n") {
  return "table" + std::string(eol) + alphabet.substr(0, 32) + eol + alphabet.substr(32) + eol +
         BeginBlock(name, data, alphabet, eol);
}

inline std::string Base64(const std::string& data) {
  std::string out;
  for (size_t i = 0; i < data.size(); i += 3) {
    const size_t n = data.size() - i < 3 ? data.size() - i : 3;
    uint32_t v = 0;
    for (size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? static_cast<uint8_t>(data[i + k]) : 0);
    out += kBase64Alphabet[v >> 18 & 63];
    out += kBase64Alphabet[v >> 12 & 63];
    out += n > 1 ? kBase64Alphabet[v >> 6 & 63] : '=';
    out += n > 2 ? kBase64Alphabet[v & 63] : '=';
  }
  return out;
}

// A multipart message with a text part and one base64 part of 76-character lines.
inline std::string Base64Message(const std::string& name, const std::string& data, const char* eol = "\r\n") {
  const std::string b64 = Base64(data);
  std::string body;
  for (size_t i = 0; i < b64.size(); i += 76) body += b64.substr(i, 76) + eol;
  const std::string e = eol;
  return "From: a@example.org" + e + "MIME-Version: 1.0" + e +
         "Content-Type: multipart/mixed; boundary=\"=-=b=-=\"" + e + e + "preamble" + e + "--=-=b=-=" + e +
         "Content-Type: text/plain" + e + e + "See the attachment." + e + "--=-=b=-=" + e +
         "Content-Type: application/octet-stream; name=\"" + name + "\"" + e +
         "Content-Transfer-Encoding: base64" + e + e + body + "--=-=b=-=--" + e + "epilogue" + e;
}

// CRC-32 of zip and yEnc, bit by bit.
inline uint32_t Crc32(const std::string& data) {
  uint32_t c = 0xFFFFFFFFu;
  for (char ch : data) {
    c ^= static_cast<uint8_t>(ch);
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return ~c;
}

inline std::string Hex8(uint32_t v) {
  char s[9];
  std::snprintf(s, sizeof s, "%08x", static_cast<unsigned>(v));
  return s;
}

// How a yEnc writer lays out its data lines.
struct YencStyle {
  size_t Line = 128;         // characters after which a line ends (an escape pair may make it one more)
  bool EscapeEdges = true;   // a tab or blank that starts or ends a line, and a "." that starts one, escaped
  bool DoubleDots = false;   // a line that begins with "." gets another, as news transport does
  std::string Eol = "\r\n";
};

// The data lines of a yEnc block: each byte plus 42, and "=" and 64 more for
// NUL, LF, CR and "=" (and the edges, as the style says).
inline std::string YencLines(const std::string& data, const YencStyle& style = {}) {
  std::string out;
  std::string line;
  for (size_t i = 0; i < data.size(); ++i) {
    const auto c = static_cast<uint8_t>(static_cast<uint8_t>(data[i]) + 42);
    const bool first = line.empty();
    const bool last = line.size() + 1 >= style.Line || i + 1 == data.size();
    bool escape = c == 0 || c == '\n' || c == '\r' || c == '=';
    if (style.EscapeEdges && ((first || last) && (c == '\t' || c == ' '))) escape = true;
    if (style.EscapeEdges && first && c == '.') escape = true;
    if (escape) {
      line += '=';
      line += static_cast<char>(static_cast<uint8_t>(c + 64));
    } else {
      line += static_cast<char>(c);
    }
    if (line.size() >= style.Line || i + 1 == data.size()) {
      if (style.DoubleDots && line[0] == '.') line.insert(0, ".");
      out += line + style.Eol;
      line.clear();
    }
  }
  return out;
}

// A single-part block with its end line.
inline std::string YencBlock(const std::string& name, const std::string& data, const YencStyle& style = {}) {
  return "=ybegin line=" + std::to_string(style.Line) + " size=" + std::to_string(data.size()) + " name=" + name +
         style.Eol + YencLines(data, style) + "=yend size=" + std::to_string(data.size()) +
         " crc32=" + Hex8(Crc32(data)) + style.Eol;
}

// The parts of a multi-part file of partBytes bytes each (the last shorter),
// each a block with its "=ypart" line.
inline std::vector<std::string> YencParts(const std::string& name, const std::string& data, size_t partBytes,
                                          const YencStyle& style = {}) {
  std::vector<std::string> parts;
  const size_t total = (data.size() + partBytes - 1) / partBytes;
  for (size_t k = 0; k < total; ++k) {
    const std::string piece = data.substr(k * partBytes, partBytes);
    const std::string number = std::to_string(k + 1);
    parts.push_back("=ybegin part=" + number + " total=" + std::to_string(total) + " line=" +
                    std::to_string(style.Line) + " size=" + std::to_string(data.size()) + " name=" + name +
                    style.Eol + "=ypart begin=" + std::to_string(k * partBytes + 1) +
                    " end=" + std::to_string(k * partBytes + piece.size()) + style.Eol + YencLines(piece, style) +
                    "=yend size=" + std::to_string(piece.size()) + " part=" + number +
                    " pcrc32=" + Hex8(Crc32(piece)) + " crc32=" + Hex8(Crc32(data)) + style.Eol);
  }
  return parts;
}

}  // namespace txtest
