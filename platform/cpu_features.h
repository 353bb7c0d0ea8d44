// Internal to the filter; a host must not include this header.
// What the processor offers beyond the i386 baseline, asked once: the line
// cutter and the alphabet checks take sixteen bytes at a time with SSE2, the
// group decoders sixteen codes at a time with SSSE3, the CRC-32 sixty-four
// bytes at a time with PCLMULQDQ.
#pragma once

#include <atomic>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#define TXF_HAVE_X86_SIMD 1
#else
#define TXF_HAVE_X86_SIMD 0
#endif

namespace txf {

#if TXF_HAVE_X86_SIMD
namespace detail {
// One feature bit of cpuid leaf 1 (in edx, or in ecx), asked once. A race
// between two first callers stores the same answer.
template <bool kInEcx, unsigned kBit>
inline bool CpuHas() {
  static std::atomic<int> known{-1};
  int answer = known.load(std::memory_order_relaxed);
  if (answer < 0) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    answer = __get_cpuid(1, &a, &b, &c, &d) != 0 && ((kInEcx ? c : d) & kBit) != 0 ? 1 : 0;
    known.store(answer, std::memory_order_relaxed);
  }
  return answer != 0;
}
}  // namespace detail

inline bool HasSse2() { return detail::CpuHas<false, bit_SSE2>(); }
// Byte shuffles and multiply-adds of bytes: the group decoders take four
// groups at a time with them.
inline bool HasSsse3() { return detail::CpuHas<true, bit_SSSE3>(); }
// Carry-less multiplication: the CRC-32 of yEnc data folds 64 bytes at a time with it.
inline bool HasPclmul() { return detail::CpuHas<true, bit_PCLMUL>() && HasSse2(); }
#else
inline bool HasSse2() { return false; }
inline bool HasSsse3() { return false; }
inline bool HasPclmul() { return false; }
#endif

}  // namespace txf
