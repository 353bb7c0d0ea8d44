// Throughput of the read call end to end over large generated texts (plain
// 8-bit text, Shift-JIS text, UTF-16 text, a mail message whose large
// attachments the read loop only hides), under a host whose routines only
// count, with the filter loaded as a viewer loads it. The yardstick beside
// them: a loop in a shared object making one indirect call per byte.
#include <cstdio>
#include <string>

#include "bench/bench.h"
#include "bench/texts.h"
#include "core/reader.h"
#include "core/scan_state.h"
#include "scan/line_reader.h"
#include "tests/support/encode.h"
#include "tests/support/faulty_io.h"

extern "C" void CallEachByte(const uint8_t* bytes, uint32_t count, uint32_t (*routine)(uint32_t, uint32_t, uint32_t),
                             uint32_t user1, uint32_t user2) noexcept;

namespace {

constexpr size_t kTextBytes = 32u << 20;

const txhost::FilterApi& Filter() {
  const txhost::FilterApi* shared = txbench::SharedFilter();
  return shared != nullptr ? *shared : txbench::CountingHost::LinkedFilter();
}

txbench::Result BenchCallLoop(const char* name, const std::string& text) {
  txbench::CountingHost host;
  const auto self = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&host));
  return txbench::Measure(name, static_cast<double>(text.size()), [&] {
    CallEachByte(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()),
                 &txbench::CountChar, self, 0);
  });
}

// Reads the whole text in one read call: OutBreak answers 0 but to the end.
txbench::Result BenchRead(const char* name, const std::string& text, uint32_t type, bool withYardstick = false) {
  const txhost::FilterApi& api = Filter();
  txbench::CountingHost host;
  // One object over the text for all runs, put back at its start each time.
  txtest::FaultyIo io(text);
  txbench::Result r = txbench::Measure(name, static_cast<double>(text.size()), [&] {
    io.Io()->Seek(io.Io(), 0, 0);
    void* proc = api.AllocProc();
    host.Attach(proc, api);
    StreamInfo info{};
    api.StreamOpen(io.Io(), type, "t.txt", &info, proc);
    api.StreamRead(0, proc);
    api.StreamClose(0, proc);
    api.FreeProc(proc);
  });
  if (withYardstick) {
    const txbench::Result loop = BenchCallLoop("", text);
    char note[96];
    std::snprintf(note, sizeof note, "%.2f x the call-per-byte loop", loop.Seconds / r.Seconds);
    r.Note = note;
  }
  return r;
}

// The line reader alone: every line cut out of the stream with the inline
// get-byte and classified, nothing shown.
txbench::Result BenchReadLines(const std::string& text) {
  txtest::FaultyIo io(text);
  return txbench::Measure("line/read-lines", static_cast<double>(text.size()), [&] {
    io.Io()->Seek(io.Io(), 0, 0);
    txf::Reader* reader = txf::ReaderOpen(io.Io());
    txf::ScanState scan{};
    txf::SetScanReader(scan, reader);
    scan.TablePos = txf::kNoPosition;
    LineRecord line;
    while (txf::ReadLine(&line, &scan) != kBreakEnd) {
    }
    txf::ReaderClose(reader);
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
    txbench::Register("baseline/call-per-byte",
                      [] { return BenchCallLoop("baseline/call-per-byte", txbench::RandomBytes(kTextBytes, 9)); }) &&
    txbench::Register("line/read-lines",
                      [] { return BenchReadLines(txbench::MakeText(kTextBytes, kTypeAnsi8, 5)); }) &&
    txbench::Register("read/ansi8",
                      [] {
                        return BenchRead("read/ansi8", txbench::MakeText(kTextBytes, kTypeAnsi8, 5), kTypeAnsi8, true);
                      }) &&
    txbench::Register("read/shiftjis",
                      [] {
                        return BenchRead("read/shiftjis", txbench::MakeText(kTextBytes, kTypeShiftJis, 6),
                                         kTypeShiftJis);
                      }) &&
    txbench::Register("read/utf16",
                      [] {
                        return BenchRead("read/utf16",
                                         "\xFF\xFE" + txbench::ToUtf16Le(txbench::MakeText(kTextBytes / 2, kTypeAnsi8, 7)),
                                         kTypeUnicode);
                      }) &&
    txbench::Register("read/mail-hidden-attachments",
                      [] { return BenchRead("read/mail-hidden-attachments", MailWithAttachments(), kTypeTextMail); });

}  // namespace
