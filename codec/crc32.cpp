// CRC-32 over bytes in pieces: eight bytes at a time through eight tables,
// or, where the processor multiplies without carries, sixty-four bytes at a
// time by folding; and the value of two pieces joined.
#include "codec/crc32.h"

#include <array>
#include <cstring>

#include "platform/cpu_features.h"
#if TXF_HAVE_X86_SIMD
#include <emmintrin.h>
#include <wmmintrin.h>
#endif

namespace txf {
namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;  // reflected

using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

// Table 0 steps one byte; table k steps a byte that k more bytes follow.
constexpr CrcTables MakeTables() {
  CrcTables t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t c = b;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? (c >> 1) ^ kPolynomial : c >> 1;
    t[0][b] = c;
  }
  for (uint32_t b = 0; b < 256; ++b) {
    for (int k = 1; k < 8; ++k) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  }
  return t;
}
inline constexpr CrcTables kTables = MakeTables();
static_assert(kTables[0][1] == 0x77073096u && kTables[0][255] == 0x2D02EF8Du);

// The register (the inverted CRC) over count bytes, eight at a time.
uint32_t StepTables(uint32_t s, const uint8_t* p, uint32_t count) {
  for (; count >= 8; count -= 8, p += 8) {
    uint32_t lo;
    uint32_t hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    lo ^= s;
    s = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
        kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
        kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
  }
  for (; count > 0; --count, ++p) s = kTables[0][(s ^ *p) & 0xFF] ^ (s >> 8);
  return s;
}

#if TXF_HAVE_X86_SIMD
// The register over blocks of 16 bytes (at least four of them), folded four
// blocks at a time and reduced at the end by Barrett's method: the fold
// constants are x^(4*128+32), x^(4*128-32), x^(128+32), x^(128-32) and x^64
// modulo the polynomial, bit-reflected, and the reduction takes the
// polynomial itself and its quotient x^64 / P.
[[gnu::target("pclmul,sse2")]] inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

[[gnu::target("sse2")]] inline __m128i Load(const uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// Four lanes of 128 bits, kept in memory between the pieces of a run.
struct Lanes {
  __m128i x1, x2, x3, x4;
};

[[gnu::target("sse2")]] inline Lanes LoadLanes(const uint8_t* at) {
  return Lanes{Load(at), Load(at + 16), Load(at + 32), Load(at + 48)};
}

[[gnu::target("sse2")]] inline void StoreLanes(const Lanes& l, uint8_t* at) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), l.x1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 16), l.x2);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 32), l.x3);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 48), l.x4);
}

// The lanes of the first 64 bytes, the register s taken in.
[[gnu::target("sse2")]] inline Lanes StartLanes(uint32_t s, const uint8_t* p) {
  Lanes l = LoadLanes(p);
  l.x1 = _mm_xor_si128(l.x1, _mm_cvtsi32_si128(static_cast<int>(s)));
  return l;
}

// The lanes moved on over count blocks of 64 bytes.
[[gnu::target("pclmul,sse2")]] inline void FoldLanes(Lanes& l, const uint8_t* p, uint32_t count) {
  const __m128i k1k2 = _mm_set_epi64x(0x1C6E41596LL, 0x154442BD4LL);
  for (; count > 0; --count, p += 64) {
    l.x1 = Fold(l.x1, k1k2, Load(p));
    l.x2 = Fold(l.x2, k1k2, Load(p + 16));
    l.x3 = Fold(l.x3, k1k2, Load(p + 32));
    l.x4 = Fold(l.x4, k1k2, Load(p + 48));
  }
}

// The register of the lanes and of blocks more blocks of 16 bytes at p.
[[gnu::target("pclmul,sse2")]] uint32_t ReduceLanes(const Lanes& l, const uint8_t* p, uint32_t blocks) {
  const __m128i k3k4 = _mm_set_epi64x(0x0CCAA009ELL, 0x1751997D0LL);
  __m128i x1 = Fold(l.x1, k3k4, l.x2);
  x1 = Fold(x1, k3k4, l.x3);
  x1 = Fold(x1, k3k4, l.x4);
  for (; blocks > 0; --blocks, p += 16) x1 = Fold(x1, k3k4, Load(p));

  // 128 bits to 64, then to 32 and 32 zero bits more, then Barrett.
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(k3k4, x1, 0x01));
  const __m128i k5 = _mm_set_epi64x(0, 0x163CD6124LL);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00));
  const __m128i poly = _mm_set_epi64x(0x1F7011641LL, 0x1DB710641LL);
  __m128i t = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10), mask32);
  t = _mm_clmulepi64_si128(t, poly, 0x00);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(_mm_xor_si128(x1, t), 4)));
}

// The register over blocks of 16 bytes, at least four of them.
[[gnu::target("pclmul,sse2")]] uint32_t StepFolding(uint32_t s, const uint8_t* p, uint32_t blocks) {
  Lanes l = StartLanes(s, p);
  FoldLanes(l, p + 64, blocks / 4 - 1);
  return ReduceLanes(l, p + 64 * (blocks / 4), blocks % 4);
}

// A run's pieces: held until 64 bytes are there, then folded 64 at a time.
[[gnu::target("pclmul,sse2")]] void AddFolding(Crc32Run* run, const uint8_t* bytes, uint32_t count) {
  Lanes l{};
  const bool started = run->Folding != 0;
  if (started) l = LoadLanes(run->Lanes);
  if (run->HeldCount + count < 64) {
    std::memcpy(run->Held + run->HeldCount, bytes, count);
    run->HeldCount += count;
    return;
  }
  if (run->HeldCount > 0) {
    const uint32_t fill = 64 - run->HeldCount;
    std::memcpy(run->Held + run->HeldCount, bytes, fill);
    bytes += fill;
    count -= fill;
    if (started) {
      FoldLanes(l, run->Held, 1);
    } else {
      l = StartLanes(~0u, run->Held);
    }
  } else if (!started) {
    l = StartLanes(~0u, bytes);
    bytes += 64;
    count -= 64;
  }
  FoldLanes(l, bytes, count / 64);
  run->HeldCount = count % 64;
  std::memcpy(run->Held, bytes + (count - run->HeldCount), run->HeldCount);
  run->Folding = 1;
  StoreLanes(l, run->Lanes);
}

[[gnu::target("pclmul,sse2")]] uint32_t FoldedValue(const Crc32Run* run) {
  const uint32_t blocks = run->HeldCount / 16;
  const uint32_t s = ReduceLanes(LoadLanes(run->Lanes), run->Held, blocks);
  return ~StepTables(s, run->Held + 16 * blocks, run->HeldCount - 16 * blocks);
}
#endif

// Joining: the register of A followed by n zero bytes is a linear map of
// A's register, a 32 x 32 matrix over GF(2) raised to n by squaring.
uint32_t MatrixTimes(const uint32_t* matrix, uint32_t vector) {
  uint32_t sum = 0;
  for (int i = 0; vector != 0; ++i, vector >>= 1) {
    if ((vector & 1) != 0) sum ^= matrix[i];
  }
  return sum;
}

void MatrixSquare(uint32_t* square, const uint32_t* matrix) {
  for (int i = 0; i < 32; ++i) square[i] = MatrixTimes(matrix, matrix[i]);
}

}  // namespace

uint32_t Crc32Update(uint32_t crc, const uint8_t* bytes, uint32_t count) {
  uint32_t s = ~crc;
#if TXF_HAVE_X86_SIMD
  if (count >= 64 && HasPclmul()) {
    const uint32_t blocks = count / 16;
    s = StepFolding(s, bytes, blocks);
    bytes += 16 * blocks;
    count -= 16 * blocks;
  }
#endif
  return ~StepTables(s, bytes, count);
}

void Crc32Begin(Crc32Run* run) {
  run->HeldCount = 0;
  run->Register = ~0u;
  run->Folding = 0;
}

void Crc32Add(Crc32Run* run, const uint8_t* bytes, uint32_t count) {
#if TXF_HAVE_X86_SIMD
  if (HasPclmul()) {
    AddFolding(run, bytes, count);
    return;
  }
#endif
  run->Register = StepTables(run->Register, bytes, count);
}

uint32_t Crc32Value(const Crc32Run* run) {
#if TXF_HAVE_X86_SIMD
  if (HasPclmul()) {
    if (run->Folding != 0) return FoldedValue(run);
    return ~StepTables(~0u, run->Held, run->HeldCount);
  }
#endif
  return ~run->Register;
}

uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, uint32_t lengthB) {
  if (lengthB == 0) return crcA;
  uint32_t even[32];  // the operator for 2^k zero bits, k even
  uint32_t odd[32];   // ... k odd
  odd[0] = kPolynomial;  // one zero bit
  for (int i = 1; i < 32; ++i) odd[i] = 1u << (i - 1);
  MatrixSquare(even, odd);  // two zero bits
  MatrixSquare(odd, even);  // four
  // Apply lengthB zero bytes to crcA, one bit of the length at a time.
  uint64_t n = lengthB;
  do {
    MatrixSquare(even, odd);
    if ((n & 1) != 0) crcA = MatrixTimes(even, crcA);
    n >>= 1;
    if (n == 0) break;
    MatrixSquare(odd, even);
    if ((n & 1) != 0) crcA = MatrixTimes(odd, crcA);
    n >>= 1;
  } while (n != 0);
  return crcA ^ crcB;
}

}  // namespace txf
