// The number of threads a run may use, and the output of one text given out
// in its turn.
#include "cli/batch.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>

namespace txview {

unsigned UsableProcessors() {
  unsigned n = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
  if (n == 0) n = std::thread::hardware_concurrency();
  return std::clamp(n, 1u, kMaxJobs);
}

void UnitOutput::Replay(Output& out) const {
  size_t at = 0;
  for (const auto& [until, line] : errs_) {
    out.Add(std::string_view(out_).substr(at, until - at));
    at = until;
    out.Flush();
    std::fflush(stdout);
    std::fputs(line.c_str(), stderr);
  }
  out.Add(std::string_view(out_).substr(at));
}

}  // namespace txview
