// Generated texts for the benchmarks.
#pragma once

#include <cstdint>
#include <string>

#include "bench/bench.h"

namespace txbench {

// Text of the given character set, about n bytes: words of ASCII and of
// double-byte characters, some tabs, lines of 20 to 140 bytes ending in CR LF.
inline std::string MakeText(size_t n, uint32_t type, uint32_t seed) {
  const std::string noise = txbench::RandomBytes(n + 64, seed);
  std::string out;
  size_t k = 0;
  auto next = [&] { return static_cast<uint8_t>(noise[k++ % noise.size()]); };
  while (out.size() < n) {
    const size_t lineLen = 20 + next() % 120;
    const size_t start = out.size();
    bool twoByte = false;
    while (out.size() - start < lineLen) {
      const uint8_t r = next();
      if (r < 8) {
        out += '\t';
      } else if (r < 40) {
        out += ' ';
      } else if (r < 150 || type == kTypeAnsi8) {
        if (type == kTypeJis7 && twoByte) {
          out += "\x1B(B";
          twoByte = false;
        }
        out += static_cast<char>('a' + r % 26);
      } else if (type == kTypeShiftJis) {
        out += static_cast<char>(0x88 + r % 0x18);
        out += static_cast<char>(0x40 + next() % 0x3F);
      } else if (type == kTypeJapaneseEuc) {
        out += static_cast<char>(0xB0 + r % 0x40);
        out += static_cast<char>(0xA1 + next() % 0x5E);
      } else {
        if (!twoByte) out += "\x1B$B";
        twoByte = true;
        out += static_cast<char>(0x30 + r % 0x40);
        out += static_cast<char>(0x21 + next() % 0x5E);
      }
    }
    if (type == kTypeJis7 && twoByte) out += "\x1B(B";
    out += "\r\n";
  }
  return out;
}

// ASCII text as UTF-16, little-endian.
inline std::string ToUtf16Le(const std::string& ascii) {
  std::string out;
  out.reserve(ascii.size() * 2);
  for (const char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

}  // namespace txbench
