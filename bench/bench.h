// A small benchmark harness: named cases that time a piece of work over a
// known number of input bytes and report throughput, plus a host whose
// output routines only count.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/filter_api.h"
#include "txfilter.h"

namespace txbench {

struct Result {
  std::string Name;
  double BytesPerRun = 0;  // input bytes one run handles
  double Seconds = 0;      // median seconds of one run
  int Runs = 0;
  std::string Note;        // anything else worth printing (peak memory, ...)
};

using Case = std::function<Result()>;

// Registers a case under a name; returns true so it can initialise a static.
bool Register(const std::string& name, Case run);

// Times work(): runs it until at least minSeconds have passed (at least
// three runs) and takes the median.
Result Measure(const std::string& name, double bytesPerRun, const std::function<void()>& work,
               double minSeconds = 0.5);

// A host whose routines count calls and nothing else.
struct CountingHost {
  uint64_t Chars = 0;
  uint64_t Specials = 0;
  uint64_t Breaks = 0;
  uint64_t Others = 0;
  uint32_t BreakAnswer = 0;  // what OutBreak answers, but 1 to the end of the text

  // VwLocalUp, the counting routines and the user words, through the given
  // entry points (the filter linked into the benchmark by default).
  void Attach(void* proc, const txhost::FilterApi& api = LinkedFilter());

  static const txhost::FilterApi& LinkedFilter();
};

// The filter as a viewer loads it: build/lib/libtxfilter.so beside the
// benchmark's folder. Null when it cannot be loaded.
const txhost::FilterApi* SharedFilter();

// The counting OnChar, for loops that call it themselves.
uint32_t CountChar(uint32_t ch, uint32_t self, uint32_t);

// Deterministic pseudo-random bytes.
std::string RandomBytes(size_t n, uint32_t seed);

}  // namespace txbench
