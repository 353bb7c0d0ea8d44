// Throughput of the read call end to end over large generated texts (plain
// 8-bit text, Shift-JIS text, a mail message whose large attachments the
// read loop only hides), under a host whose routines only count.
#include <string>

#include "../tests/support/encode.h"
#include "bench.h"
#include "host_io.h"
#include "texts.h"

namespace {

constexpr size_t kTextBytes = 32u << 20;

// Reads the whole text in one read call (OutBreak answers 0).
txbench::Result BenchRead(const char* name, const std::string& text, uint32_t type) {
  txbench::CountingHost host;
  return txbench::Measure(name, static_cast<double>(text.size()), [&] {
    txhost::MemoryIo io(text);
    void* proc = VwAllocProc();
    host.Attach(proc);
    StreamInfo info{};
    VwStreamOpen(io.Io(), type, "t.txt", &info, proc);
    VwStreamRead(0, proc);
    VwStreamClose(0, proc);
    VwFreeProc(proc);
  });
}

std::string MailWithAttachments() {
  const std::string uu = txbench::RandomBytes(12u << 20, 3);
  const std::string b64 = txbench::RandomBytes(12u << 20, 4);
  return "From: a@example.org\r\nSubject: two large files\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\n\r\n"
         "The first file follows.\r\n\r\n" +
         txtest::BeginBlock("first.bin", uu, txtest::kUuAlphabet, "\r\n") + "\r\nThe second one is attached.\r\n" +
         txtest::Base64Message("second.bin", b64);
}

const bool kRegistered =
    txbench::Register("read/ansi8",
                      [] { return BenchRead("read/ansi8", txbench::MakeText(kTextBytes, kTypeAnsi8, 5), kTypeAnsi8); }) &&
    txbench::Register("read/shiftjis",
                      [] {
                        return BenchRead("read/shiftjis", txbench::MakeText(kTextBytes, kTypeShiftJis, 6),
                                         kTypeShiftJis);
                      }) &&
    txbench::Register("read/mail-hidden-attachments",
                      [] { return BenchRead("read/mail-hidden-attachments", MailWithAttachments(), kTypeTextMail); });

}  // namespace
