// UTF-8 as the host kit and txview write it, and its visible form.
#include "base/utf8.h"

#include <cstdio>

#include "base/sse2.h"

namespace txbase {

void AppendUtf8(std::string& out, uint32_t cp) {
  char buf[4];
  out.append(buf, EncodeUtf8(buf, cp));
}

uint32_t NextCodePoint(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i++]);
  if (b0 < 0x80) return b0;
  int extra = b0 >= 0xF0 && b0 <= 0xF4 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC2 && b0 < 0xE0 ? 1 : -1;
  if (extra < 0 || b0 > 0xF4) return kReplacement;
  uint32_t cp = b0 & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return kReplacement;
    cp = cp << 6 | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  const uint32_t min = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
  return cp < min ? kReplacement : cp;
}

namespace {

// The place of the first CR or LF, sixteen at a time; n when there is none
// in the whole blocks.
[[gnu::target("sse2")]] size_t LineEndSse2(const char* p, size_t n) {
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
    if (hits != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
  return i;
}

// Whether AppendVisible shows the character at s[i] as it stands; i goes
// past it.
bool StandsAsItIs(std::string_view s, size_t& i) {
  const size_t start = i;
  const uint32_t cp = VisibleCodePoint(NextCodePoint(s, i));
  char buf[4];
  const size_t n = cp < 0x80 ? (buf[0] = static_cast<char>(cp), 1) : EncodeUtf8(buf, cp);
  return s.substr(start, i - start) == std::string_view(buf, n);
}

// The same for the common characters, without decoding them: printable
// ASCII, and letters of two and three bytes.
inline bool StandsAsItIsQuick(std::string_view s, size_t& i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t left = s.size() - i;
  const unsigned char c = p[i];
  if (c >= 0x20 && c < 0x7F) {
    ++i;
  } else if (c >= 0xC2 && c <= 0xDF && left >= 2 && (p[i + 1] & 0xC0) == 0x80 && (c != 0xC2 || p[i + 1] >= 0xA0)) {
    i += 2;  // no C1 control
  } else if (c >= 0xE0 && c <= 0xEF && c != 0xED && left >= 3 && (p[i + 1] & 0xC0) == 0x80 &&
             (p[i + 2] & 0xC0) == 0x80 && (c != 0xE0 || p[i + 1] >= 0xA0)) {
    i += 3;  // neither overlong nor a surrogate
  } else {
    return StandsAsItIs(s, i);
  }
  return true;
}

// IsVisible, sixteen bytes at a time where they are printable ASCII.
[[gnu::target("sse2")]] bool VisibleSse2(std::string_view s) {
  const __m128i low = _mm_set1_epi8(0x1F);
  const __m128i high = _mm_set1_epi8(0x7F);
  for (size_t i = 0; i < s.size();) {
    if (s.size() - i >= 16) {
      // Signed: a byte from 0x80 up is below 0x20 too.
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
      if (_mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(v, low), _mm_cmplt_epi8(v, high))) == 0xFFFF) {
        i += 16;
        continue;
      }
    }
    if (!StandsAsItIsQuick(s, i)) return false;
  }
  return true;
}

// Whether the byte at p[i] of valid UTF-8 shows as it stands: no control
// character but a tab, line feed or form feed, and no C1 control (C2 80 to
// C2 9F).
inline bool ValidByteStands(const unsigned char* p, size_t n, size_t i) {
  const unsigned char c = p[i];
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\f';
  if (c == 0x7F) return false;
  return c != 0xC2 || i + 1 >= n || p[i + 1] >= 0xA0;
}

// IsVisibleValid sixteen bytes at a time: a block with no byte below 0x20,
// no 0x7F and no 0xC2 shows as it stands.
[[gnu::target("sse2")]] bool VisibleValidSse2(const unsigned char* p, size_t n) {
  const __m128i low = _mm_set1_epi8(0x1F);
  const __m128i del = _mm_set1_epi8(0x7F);
  const __m128i c2 = _mm_set1_epi8(static_cast<char>(0xC2));
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i below = _mm_cmpeq_epi8(_mm_min_epu8(v, low), v);
    int hits = _mm_movemask_epi8(_mm_or_si128(below, _mm_or_si128(_mm_cmpeq_epi8(v, del), _mm_cmpeq_epi8(v, c2))));
    for (; hits != 0; hits &= hits - 1) {
      if (!ValidByteStands(p, n, i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(hits))))) return false;
    }
  }
  for (; i < n; ++i) {
    if (!ValidByteStands(p, n, i)) return false;
  }
  return true;
}

}  // namespace

bool IsVisibleValid(std::string_view validUtf8) {
  const auto* p = reinterpret_cast<const unsigned char*>(validUtf8.data());
  if (HaveSse2()) return VisibleValidSse2(p, validUtf8.size());
  for (size_t i = 0; i < validUtf8.size(); ++i) {
    if (!ValidByteStands(p, validUtf8.size(), i)) return false;
  }
  return true;
}

bool IsVisible(std::string_view utf8) {
  if (HaveSse2()) return VisibleSse2(utf8);
  for (size_t i = 0; i < utf8.size();) {
    if (!StandsAsItIsQuick(utf8, i)) return false;
  }
  return true;
}

size_t FindLineEnd(std::string_view bytes) {
  size_t i = HaveSse2() ? LineEndSse2(bytes.data(), bytes.size()) : 0;
  for (; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' || bytes[i] == '\n') return i;
  }
  return std::string_view::npos;
}

void AppendVisible(std::string& out, std::string_view utf8) {
  // Most text is printable ASCII and stays as it is.
  size_t plain = 0;
  while (plain < utf8.size()) {
    const auto c = static_cast<unsigned char>(utf8[plain]);
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\f') || c >= 0x7F) break;
    ++plain;
  }
  out.append(utf8.data(), plain);
  for (size_t i = plain; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const uint32_t cp = VisibleCodePoint(NextCodePoint(utf8, i));
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else {
      AppendUtf8(out, cp);
    }
  }
}

std::string VisibleText(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  AppendVisible(out, utf8);
  return out;
}

bool IsFormatOrSeparator(uint32_t cp) {
  if (cp < 0xAD) return false;
  return cp == 0xAD || cp == 0x61C || cp == 0x180E || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF ||
         (cp >= 0xFFF9 && cp <= 0xFFFB) || cp == 0x110BD || cp == 0x110CD || (cp >= 0x13430 && cp <= 0x1343F) ||
         (cp >= 0x1BCA0 && cp <= 0x1BCA3) || (cp >= 0x1D173 && cp <= 0x1D17A) || cp == 0xE0001 ||
         (cp >= 0xE0020 && cp <= 0xE007F);
}

std::string VisibleName(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const uint32_t cp = VisibleCodePoint(NextCodePoint(utf8, i));
    AppendUtf8(out, IsFormatOrSeparator(cp) ? kReplacement : cp);
  }
  return out;
}

std::string JsonString(std::string_view bytes) {
  std::string out = "\"";
  out.reserve(bytes.size() + 2);
  char buf[16];
  for (size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x80) {
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
      ++i;
    } else {
      const size_t start = i;
      const uint32_t cp = NextCodePoint(bytes, i);
      const bool valid = (cp != kReplacement || bytes.substr(start, i - start) == "\xEF\xBF\xBD") &&
                         (cp < 0xD800 || cp > 0xDFFF) && cp <= 0x10FFFF;
      if (!valid) {
        // NextCodePoint took the longest ill-formed prefix: each of its bytes
        // on its own.
        for (size_t k = start; k < i; ++k) {
          std::snprintf(buf, sizeof buf, "\\udc%02x", static_cast<unsigned char>(bytes[k]));
          out += buf;
        }
      } else if ((cp >= 0x80 && cp < 0xA0) || IsFormatOrSeparator(cp)) {
        if (cp > 0xFFFF) {
          std::snprintf(buf, sizeof buf, "\\u%04x\\u%04x", 0xD800 + ((cp - 0x10000) >> 10),
                        0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
          std::snprintf(buf, sizeof buf, "\\u%04x", cp);
        }
        out += buf;
      } else {
        out.append(bytes.substr(start, i - start));
      }
    }
  }
  return out + "\"";
}

}  // namespace txbase
