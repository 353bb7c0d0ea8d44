// Runs the registered benchmark cases whose names contain the first argument
// (all of them without one), or those named after --exact, and prints one
// line each.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "bench/bench.h"
#include "tests/support/linked_filter.h"

namespace txbench {
namespace {

// Collects the cases that other files' static initialisers register, then runs the selected ones
// and prints a throughput line for each. The map is a function-local static because registration
// happens before main, in no fixed order between files; it is built on first use, and main walks
// it in name order. Cases call Measure for the median time and RandomBytes for repeatable input.
// CountingHost hands its own address to the filter as a user word, which the counting routines
// turn back into the host.
std::map<std::string, Case>& Cases() {
  static std::map<std::string, Case> cases;
  return cases;
}

uint32_t OnSpecial(uint32_t, uint32_t self, uint32_t) {
  ++reinterpret_cast<CountingHost*>(static_cast<uintptr_t>(self))->Specials;
  return 0;
}
// The end of the text always ends the read call: a UTF-16 text reports its
// end again for as long as the host answers 0.
uint32_t OnBreak(uint32_t type, uint32_t, uint32_t self, uint32_t) {
  // Here the host's word is the third argument, not the second as in the other routines.
  auto* host = reinterpret_cast<CountingHost*>(static_cast<uintptr_t>(self));
  ++host->Breaks;
  return (type & 0xFFFF) == kBreakEnd ? 1 : host->BreakAnswer;
}
uint32_t OnOther2(uint32_t, uint32_t self, uint32_t) {
  ++reinterpret_cast<CountingHost*>(static_cast<uintptr_t>(self))->Others;
  return 0;
}

}  // namespace

uint32_t CountChar(uint32_t, uint32_t self, uint32_t) {
  ++reinterpret_cast<CountingHost*>(static_cast<uintptr_t>(self))->Chars;
  return 0;
}

bool Register(const std::string& name, Case run) {
  // A name registered again replaces the earlier case.
  Cases()[name] = std::move(run);
  return true;
}

Result Measure(const std::string& name, double bytesPerRun, const std::function<void()>& work, double minSeconds) {
  std::vector<double> times;
  double total = 0;
  // Both conditions must be met: work of 1 s still runs three times, and short work repeats until
  // its total reaches minSeconds.
  while (times.size() < 3 || total < minSeconds) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    times.push_back(s);
    total += s;
  }
  std::sort(times.begin(), times.end());
  Result r;
  r.Name = name;
  r.BytesPerRun = bytesPerRun;
  // With an even count this is the upper of the two middle times: index 2 of 4.
  r.Seconds = times[times.size() / 2];
  r.Runs = static_cast<int>(times.size());
  return r;
}

void CountingHost::Attach(void* proc, const txhost::FilterApi& api) {
  uint32_t where = 0;
  api.LocalUp(0, &where, proc);
  api.SetSoRtn(kOutChar, reinterpret_cast<void*>(&CountChar), proc);
  api.SetSoRtn(kOutSpecial, reinterpret_cast<void*>(&OnSpecial), proc);
  api.SetSoRtn(kOutBreak, reinterpret_cast<void*>(&OnBreak), proc);
  api.SetSoRtn(kOutObjectName, reinterpret_cast<void*>(&OnOther2), proc);
  api.SetSoRtn(kOutObjectType, reinterpret_cast<void*>(&OnOther2), proc);
  // The host must stay at this address for as long as the proc can call its routines.
  api.SetUser(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)), 0, proc);
}

const txhost::FilterApi& CountingHost::LinkedFilter() { return txhost::LinkedFilterApi(); }

const txhost::FilterApi* SharedFilter() {
  // Static, so the library stays loaded for the Api reference handed out; a failed load is
  // remembered and not tried again.
  static txhost::FilterLibrary library;
  static const bool loaded = [] {
    char self[4096] = {};
    // readlink writes no terminator, so the length comes from n.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("./txf_bench");
    dir = dir.substr(0, dir.find_last_of('/'));
    std::string error;
    if (!library.Load(dir + "/../lib/libtxfilter.so", &error)) {
      std::fprintf(stderr, "txf_bench: %s\n", error.c_str());
      return false;
    }
    return true;
  }();
  return loaded ? &library.Api() : nullptr;
}

std::string RandomBytes(size_t n, uint32_t seed) {
  std::string out(n, '\0');
  // Seed 0 starts at 1; xorshift never leaves a state of 0.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<char>(x >> 24);
  }
  return out;
}

}  // namespace txbench

int main(int argc, char** argv) {
  // txf_bench [FILTER]: the cases whose names contain FILTER (all without
  // one); txf_bench --exact NAME...: exactly the cases named.
  std::vector<std::string> exact;
  std::string filter;
  if (argc > 1 && std::string(argv[1]) == "--exact") {
    for (int i = 2; i < argc; ++i) exact.emplace_back(argv[i]);
  } else if (argc > 1) {
    filter = argv[1];
  }
  std::printf("%-44s %9s %8s %10s %6s  %s\n", "case", "MB/s", "ns/B", "ms/run", "runs", "note");
  for (auto& [name, run] : txbench::Cases()) {
    // --exact without names leaves exact empty, so all cases run.
    if (exact.empty() ? name.find(filter) == std::string::npos
                      : std::find(exact.begin(), exact.end(), name) == exact.end()) {
      continue;
    }
    const txbench::Result r = run();
    // MB here is 10^6 bytes: 67108864 bytes in 0.5 s give 134.2 MB/s and 7.451 ns/B.
    const double mbps = r.Seconds > 0 ? r.BytesPerRun / r.Seconds / 1e6 : 0;
    const double nsPerByte = r.BytesPerRun > 0 ? r.Seconds * 1e9 / r.BytesPerRun : 0;
    std::printf("%-44s %9.1f %8.3f %10.3f %6d  %s\n", r.Name.c_str(), mbps, nsPerByte, r.Seconds * 1e3, r.Runs,
                r.Note.c_str());
    std::fflush(stdout);
  }
  return 0;
}
