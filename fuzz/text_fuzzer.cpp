// Arbitrary bytes read as a text of any file type, with OutBreak answers and
// snapshot points taken from the input. The reading in many read calls must
// give what one uninterrupted read call gives, a snapshot restored into a
// second instance must give exactly the rest of the reading, and the reading
// must end within a bound of read calls, also from a snapshot with bytes
// changed by the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/common.h"

namespace {

struct Snapshot {
  std::vector<unsigned char> Save;
  size_t Calls;   // recorded calls when it was taken
  size_t Breaks;  // OutBreak answers given by then
};

// The calls without the OutMode that opens every read call, up to the first
// end-of-stream break (a UTF-16 text repeats it until the host answers 1).
std::vector<txhost::HostCall> Content(const std::vector<txhost::HostCall>& calls) {
  std::vector<txhost::HostCall> out;
  for (const txhost::HostCall& c : calls) {
    if (c.Id == kOutMode) continue;
    out.push_back(c);
    if (c.Id == kOutBreak && c.Args[0] == kBreakEnd) break;
  }
  return out;
}

size_t BreaksBeforeTheEnd(const std::vector<txhost::HostCall>& calls) {
  size_t n = 0;
  for (const txhost::HostCall& c : calls) {
    if (c.Id != kOutBreak) continue;
    if (c.Args[0] == kBreakEnd) break;
    ++n;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  txfuzz::Input in(data, size);
  const uint32_t type = txfuzz::kFileTypes[in.Byte() % txfuzz::kFileTypeCount];
  const uint32_t breakBits = in.Word();     // OutBreak answer i is bit i % 32
  const uint8_t stride = 1 + in.Byte() % 8;  // a snapshot after every stride-th call
  const uint8_t pick = in.Byte();            // which snapshots are restored
  // Bytes changed in one more snapshot, as a host may hand back any.
  std::vector<std::pair<size_t, uint8_t>> edits(in.Byte() % 8);
  for (auto& e : edits) {
    e.first = (in.Byte() | in.Byte() << 8) % kSaveAreaSize;
    e.second = in.Byte();
  }
  const std::string text = in.Rest();

  // One answer per break, for as many breaks as the reading can give.
  const size_t maxCalls = 4 * text.size() + 64;
  std::vector<uint32_t> answers(maxCalls);
  for (size_t i = 0; i < answers.size(); ++i) answers[i] = breakBits >> (i % 32) & 1;

  txtest::Doc whole(text, type);
  whole.Host().SetBreakAnswers(answers, 1);
  std::vector<Snapshot> snapshots;
  bool ended = false;
  for (size_t call = 0; call < maxCalls && !ended; ++call) {
    ended = whole.ReadCall();
    if (call % stride == 0 && !ended) {
      Snapshot s{std::vector<unsigned char>(kSaveAreaSize), whole.Host().Calls().size(), whole.Host().BreakCount()};
      TXF_CHECK(VwStreamTell(0, whole.Proc()) == kResultOk, "tell failed");
      VwGetData(s.Save.data(), whole.Proc());
      snapshots.push_back(std::move(s));
      // Between read calls the host may read the objects announced so far;
      // put back with VwStreamSeek, the text reads on as if it had not.
      if ((pick & 1) != 0) {
        for (const txtest::Announced& o : txtest::AnnouncedObjects(whole.Host())) {
          void* stream = txtest::OpenStream(whole.Proc(), o);
          TXF_CHECK(stream != nullptr, "VwDoSpecial failed with memory to spare");
          txtest::ReadRest(stream, 5000);
          UueClose(stream);
        }
        TXF_CHECK(VwStreamSeek(0, whole.Proc()) == kResultOk, "the text could not be put back");
      }
    }
  }
  TXF_CHECK(ended, "no end of stream after %zu read calls on %zu bytes", maxCalls, text.size());
  const std::vector<txhost::HostCall>& all = whole.Host().Calls();

  // One read call that goes on at every break up to the end.
  txtest::Doc straight(text, type);
  straight.Host().SetBreakAnswers(std::vector<uint32_t>(BreaksBeforeTheEnd(all), 0), 1);
  TXF_CHECK(straight.ReadCall(), "one read call did not reach the end");
  TXF_CHECK(Content(straight.Host().Calls()) == Content(all), "read calls cut the text differently:\n%s\n%s",
            straight.Compact().c_str(), whole.Compact().c_str());

  // Restore at most four snapshots, chosen by the input.
  for (size_t n = 0; n < 4 && !snapshots.empty(); ++n) {
    const Snapshot& s = snapshots[(pick + n * 37) % snapshots.size()];
    txtest::Doc resumed(text, type);
    resumed.Host().SetBreakAnswers(std::vector<uint32_t>(answers.begin() + s.Breaks, answers.end()), 1);
    VwSetData(s.Save.data(), resumed.Proc());
    TXF_CHECK(VwStreamSeek(0, resumed.Proc()) == kResultOk, "seek to a snapshot failed");
    TXF_CHECK(resumed.ReadToEnd(static_cast<int>(maxCalls)) > 0, "resumed reading did not end");
    const std::vector<txhost::HostCall>& rest = resumed.Host().Calls();
    TXF_CHECK(rest.size() == all.size() - s.Calls && std::equal(rest.begin(), rest.end(), all.begin() + s.Calls),
              "resumed reading after call %zu differs: %s\nexpected: %s", s.Calls, resumed.Compact().c_str(),
              whole.Host().Compact(s.Calls, all.size()).c_str());
  }
  // A changed snapshot: whatever it holds, the reading ends and every
  // object it announces can be read.
  if (!edits.empty() && !snapshots.empty()) {
    std::vector<unsigned char> save = snapshots[pick % snapshots.size()].Save;
    for (const auto& e : edits) save[e.first] = e.second;
    txtest::Doc changed(text, type);
    changed.Host().StopAtEveryBreak();
    VwSetData(save.data(), changed.Proc());
    VwStreamSeek(0, changed.Proc());
    TXF_CHECK(changed.ReadToEnd(static_cast<int>(maxCalls)) > 0, "reading from a changed snapshot did not end");
    for (const txtest::Announced& o : txtest::AnnouncedObjects(changed.Host())) {
      void* s = txtest::OpenStream(changed.Proc(), o);
      TXF_CHECK(s != nullptr, "VwDoSpecial failed with memory to spare");
      txtest::ReadRest(s);
      UueSeek(s, 2, 0);
      UueClose(s);
    }
  }
  return 0;
}
