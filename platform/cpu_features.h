// Internal to the filter; a host must not include this header.
// What the processor offers beyond the i386 baseline, asked once: the line
// cutter and the alphabet checks take sixteen bytes at a time with SSE2.
#pragma once

#include <atomic>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#define TXF_HAVE_X86_SIMD 1
#else
#define TXF_HAVE_X86_SIMD 0
#endif

namespace txf {

inline bool HasSse2() {
#if TXF_HAVE_X86_SIMD
  // A race between two first callers stores the same answer.
  static std::atomic<int> known{-1};
  int answer = known.load(std::memory_order_relaxed);
  if (answer < 0) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    answer = __get_cpuid(1, &a, &b, &c, &d) != 0 && (d & bit_SSE2) != 0 ? 1 : 0;
    known.store(answer, std::memory_order_relaxed);
  }
  return answer != 0;
#else
  return false;
#endif
}

}  // namespace txf
