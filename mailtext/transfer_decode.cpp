// Lenient base64 and quoted-printable decoding for mail text.
#include "mailtext/transfer_decode.h"

#include <array>
#include <cstdint>

#include "mailtext/ascii.h"

namespace txview {
namespace {

constexpr uint8_t kNotInAlphabet = 0xFF;

constexpr std::array<uint8_t, 256> MakeBase64Values() {
  std::array<uint8_t, 256> v{};
  for (auto& x : v) x = kNotInAlphabet;
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (uint8_t i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = i;
  return v;
}
inline constexpr std::array<uint8_t, 256> kBase64Values = MakeBase64Values();
static_assert(kBase64Values['A'] == 0 && kBase64Values['/'] == 63 && kBase64Values['='] == kNotInAlphabet);

}  // namespace

void DecodeBase64(std::string_view text, std::string& out) {
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const uint8_t v = kBase64Values[static_cast<unsigned char>(c)];
    if (v == kNotInAlphabet) continue;
    bits = bits << 6 | v;
    if (++count == 4) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8 & 0xFF);
      out += static_cast<char>(bits & 0xFF);
      bits = 0;
      count = 0;
    }
  }
  if (count == 2) {
    out += static_cast<char>(bits >> 4);
  } else if (count == 3) {
    out += static_cast<char>(bits >> 10);
    out += static_cast<char>(bits >> 2 & 0xFF);
  }
}

void DecodeQuotedPrintable(std::string_view text, std::string& out, QuotedForm form) {
  const bool body = form == QuotedForm::kBody;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (body && (c == '\r' || c == '\n' || IsBlank(c))) {
      // Blanks before a line end (or the end of the text) were added on the
      // way; others are kept.
      size_t j = i;
      while (j < text.size() && IsBlank(text[j])) ++j;
      if (j < text.size() && text[j] != '\r' && text[j] != '\n') {
        out.append(text.substr(i, j - i));
        i = j;
        continue;
      }
      // The line end itself, as it is.
      i = j;
      if (i < text.size() && text[i] == '\r') out += text[i++];
      if (i < text.size() && text[i] == '\n') out += text[i++];
      continue;
    }
    if (c == '=') {
      if (i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 && HexDigitValue(text[i + 2]) >= 0) {
        out += static_cast<char>(HexDigitValue(text[i + 1]) << 4 | HexDigitValue(text[i + 2]));
        i += 3;
        continue;
      }
      if (body) {
        // A soft line break: "=", maybe blanks, then the line end or the end.
        size_t j = i + 1;
        while (j < text.size() && IsBlank(text[j])) ++j;
        if (j == text.size() || text[j] == '\r' || text[j] == '\n') {
          if (j < text.size() && text[j] == '\r') ++j;
          if (j < text.size() && text[j] == '\n') ++j;
          i = j;
          continue;
        }
      }
      out += '=';
      ++i;
      continue;
    }
    out += !body && c == '_' ? ' ' : c;
    ++i;
  }
}

}  // namespace txview
