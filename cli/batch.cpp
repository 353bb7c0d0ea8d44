// The number of threads a run may use, and the output of one text given out
// in its turn.
#include "cli/batch.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "cli/output.h"

namespace txview {

unsigned UsableProcessors() {
  unsigned n = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
  if (n == 0) n = std::thread::hardware_concurrency();
  return std::clamp(n, 1u, kMaxJobs);
}

unsigned JobsWithinMemory(unsigned jobs) {
  struct rlimit limit = {};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return jobs;
  // The address space in use now: the program, its libraries, the main
  // thread's stack.
  unsigned long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  const uint64_t used = static_cast<uint64_t>(pages) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t room = limit.rlim_cur > used + kMemoryOfRun ? limit.rlim_cur - used - kMemoryOfRun : 0;
  const uint64_t fit = room / kMemoryOfJob;
  return static_cast<unsigned>(std::clamp<uint64_t>(fit, 1, jobs));
}

void UnitOutput::Replay(Output& out) const {
  size_t at = 0;
  for (const auto& [until, line] : errs_) {
    out.Add(std::string_view(out_).substr(at, until - at));
    at = until;
    out.Flush();
    ErrorLine(line);
  }
  out.Add(std::string_view(out_).substr(at));
}

}  // namespace txview
