// Throughput of the text output: the UTF-16 reader through the read call, and
// the line output of each character set over lines as the line reader leaves
// them, under a host whose routines only count.
#include <cstring>
#include <string>
#include <vector>

#include "bench.h"
#include "host_io.h"
#include "proc.h"
#include "text.h"

namespace {

constexpr size_t kUnicodeBytes = 8u << 20;
constexpr size_t kLineCount = 4096;

// Text of the given character set, about n bytes: words of ASCII and of
// double-byte characters, some tabs, lines of 20 to 140 bytes ending in CR LF.
std::string MakeText(size_t n, uint32_t type, uint32_t seed) {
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

std::string ToUtf16Le(const std::string& ascii) {
  std::string out;
  out.reserve(ascii.size() * 2);
  for (const char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// The UTF-16 reader as a host drives it: one chunk per read call.
txbench::Result BenchUnicodeRead() {
  const std::string text = ToUtf16Le(MakeText(kUnicodeBytes / 2, kTypeAnsi8, 11));
  txbench::CountingHost host;
  host.BreakAnswer = 1;
  return txbench::Measure("unicode/read", static_cast<double>(text.size()), [&] {
    txhost::MemoryIo io(text);
    void* proc = VwAllocProc();
    host.Attach(proc);
    StreamInfo info{};
    VwStreamOpen(io.Io(), kTypeUnicode, "u.txt", &info, proc);
    const txf::Proc& p = *static_cast<txf::Proc*>(proc);
    // The end has been reported once the position stands past the last byte.
    do {
      VwStreamRead(0, proc);
      VwStreamTell(0, proc);
    } while (p.SeekPos <= text.size());
    VwStreamClose(0, proc);
    VwFreeProc(proc);
  });
}

// EmitLine over lines of one character set.
txbench::Result BenchEmitLine(const char* name, uint32_t type) {
  const std::string text = MakeText(kLineCount * 80, type, 29 + type);
  std::vector<LineRecord> lines;
  double bytes = 0;
  for (size_t at = 0; at < text.size() && lines.size() < kLineCount;) {
    const size_t end = text.find("\r\n", at);
    LineRecord line;
    std::memset(&line, 0, sizeof line);
    line.Len = static_cast<uint16_t>(end - at);
    std::memcpy(line.Text, text.data() + at, line.Len);
    bytes += line.Len;
    lines.push_back(line);
    at = end + 2;
  }
  txhost::MemoryIo io("");
  void* proc = VwAllocProc();
  txbench::CountingHost host;
  host.Attach(proc);
  StreamInfo info{};
  VwStreamOpen(io.Io(), type, "t.txt", &info, proc);
  txbench::Result r = txbench::Measure(name, bytes, [&] {
    for (LineRecord& line : lines) txf::EmitLine(&line, static_cast<txf::Proc*>(proc));
  });
  VwStreamClose(0, proc);
  VwFreeProc(proc);
  return r;
}

const bool kRegistered = txbench::Register("unicode/read", BenchUnicodeRead) &&
                         txbench::Register("emit/ansi", [] { return BenchEmitLine("emit/ansi", kTypeAnsi8); }) &&
                         txbench::Register("emit/shiftjis", [] { return BenchEmitLine("emit/shiftjis", kTypeShiftJis); }) &&
                         txbench::Register("emit/euc", [] { return BenchEmitLine("emit/euc", kTypeJapaneseEuc); }) &&
                         txbench::Register("emit/jis", [] { return BenchEmitLine("emit/jis", kTypeJis7); });

}  // namespace
