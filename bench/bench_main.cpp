// Runs the registered benchmark cases whose names contain the first argument
// (all of them without one) and prints one line each.
#include <algorithm>
#include <cstdio>
#include <map>

#include "bench.h"

namespace txbench {
namespace {

std::map<std::string, Case>& Cases() {
  static std::map<std::string, Case> cases;
  return cases;
}

uint32_t OnChar(uint32_t, uint32_t self, uint32_t) {
  ++reinterpret_cast<CountingHost*>(static_cast<uintptr_t>(self))->Chars;
  return 0;
}
uint32_t OnSpecial(uint32_t, uint32_t self, uint32_t) {
  ++reinterpret_cast<CountingHost*>(static_cast<uintptr_t>(self))->Specials;
  return 0;
}
uint32_t OnBreak(uint32_t, uint32_t, uint32_t self, uint32_t) {
  auto* host = reinterpret_cast<CountingHost*>(static_cast<uintptr_t>(self));
  ++host->Breaks;
  return host->BreakAnswer;
}
uint32_t OnOther2(uint32_t, uint32_t self, uint32_t) {
  ++reinterpret_cast<CountingHost*>(static_cast<uintptr_t>(self))->Others;
  return 0;
}

}  // namespace

bool Register(const std::string& name, Case run) {
  Cases()[name] = std::move(run);
  return true;
}

Result Measure(const std::string& name, double bytesPerRun, const std::function<void()>& work, double minSeconds) {
  std::vector<double> times;
  double total = 0;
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
  r.Seconds = times[times.size() / 2];
  r.Runs = static_cast<int>(times.size());
  return r;
}

void CountingHost::Attach(void* proc) {
  uint32_t where = 0;
  VwLocalUp(0, &where, proc);
  VwSetSoRtn(kOutChar, reinterpret_cast<void*>(&OnChar), proc);
  VwSetSoRtn(kOutSpecial, reinterpret_cast<void*>(&OnSpecial), proc);
  VwSetSoRtn(kOutBreak, reinterpret_cast<void*>(&OnBreak), proc);
  VwSetSoRtn(kOutObjectName, reinterpret_cast<void*>(&OnOther2), proc);
  VwSetSoRtn(kOutObjectType, reinterpret_cast<void*>(&OnOther2), proc);
  VwSetUser(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)), 0, proc);
}

std::string RandomBytes(size_t n, uint32_t seed) {
  std::string out(n, '\0');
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
  const std::string filter = argc > 1 ? argv[1] : "";
  std::printf("%-44s %12s %10s %6s  %s\n", "case", "MB/s", "ms/run", "runs", "note");
  for (auto& [name, run] : txbench::Cases()) {
    if (name.find(filter) == std::string::npos) continue;
    const txbench::Result r = run();
    const double mbps = r.Seconds > 0 ? r.BytesPerRun / r.Seconds / 1e6 : 0;
    std::printf("%-44s %12.1f %10.3f %6d  %s\n", r.Name.c_str(), mbps, r.Seconds * 1e3, r.Runs, r.Note.c_str());
    std::fflush(stdout);
  }
  return 0;
}
