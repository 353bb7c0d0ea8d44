// The sixteen-byte paths of the host kit and of txview: their intrinsics where
// the processor family has them, and whether this processor does, asked once.
#pragma once

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#define TXBASE_SSE2 1
#else
#define TXBASE_SSE2 0
#endif

namespace txbase {

inline bool HaveSse2() {
#if TXBASE_SSE2
  static const bool have = __builtin_cpu_supports("sse2");
  return have;
#else
  return false;
#endif
}

}  // namespace txbase
