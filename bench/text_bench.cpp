// Throughput of the text output: the UTF-16 reader through the read call, and
// the line output of each character set over lines as the line reader leaves
// them, under a host whose routines only count.
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/texts.h"
#include "core/proc.h"
#include "tests/support/faulty_io.h"
#include "text/emit_line.h"

namespace {

constexpr size_t kUnicodeBytes = 8u << 20;
constexpr size_t kLineCount = 4096;


// The UTF-16 reader as a host drives it: one chunk per read call.
txbench::Result BenchUnicodeRead() {
  const std::string text = txbench::ToUtf16Le(txbench::MakeText(kUnicodeBytes / 2, kTypeAnsi8, 11));
  txbench::CountingHost host;
  host.BreakAnswer = 1;
  return txbench::Measure("unicode/read", static_cast<double>(text.size()), [&] {
    txtest::FaultyIo io(text);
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
  const std::string text = txbench::MakeText(kLineCount * 80, type, 29 + type);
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
  txtest::FaultyIo io("");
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
