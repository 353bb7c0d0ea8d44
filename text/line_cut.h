// Internal to the filter; a host must not include this header.
// Cutting one line out of the byte stream: its bytes up to a line terminator,
// the end of the data or the length limit, sixteen bytes at a time with SSE2
// while no terminator or NUL is among them. What the line is, is the
// scanner's business. All of it is inline in the line reader, its one user:
// it is the loop of every line of every text, and the copy loops keep the
// register calls of functions local to that file.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/reader.h"
#include "core/scan_state.h"
#include "platform/cpu_features.h"
#if TXF_HAVE_X86_SIMD
#include <emmintrin.h>
#endif

namespace txf {

inline constexpr uint16_t kLineFeed = 0x0A;
inline constexpr uint16_t kCarriageReturn = 0x0D;

static inline bool IsStop(uint8_t b) { return b < 0x20 && (b == 0 || b == kLineFeed || b == kCarriageReturn); }

// Copies bytes from next to out up to the first NUL, LF or CR, at most count;
// answers how many. Four bytes at a time while none of them is below 0x20:
// the word expression is zero exactly when no byte of w is below 0x20.
// Without kCopy it only looks (out is not touched).
template <bool kCopy>
static inline uint32_t CopyUntilStopWords(const uint8_t* next, uint32_t count, char* out) {
  uint32_t i = 0;
  for (;;) {
    while (i + 4 <= count) {
      uint32_t w;
      std::memcpy(&w, next + i, 4);
      if (((w - 0x20202020u) & ~w & 0x80808080u) != 0) break;
      if constexpr (kCopy) std::memcpy(out + i, &w, 4);
      i += 4;
    }
    // The word with a control byte in it, one byte at a time.
    const uint32_t wordEnd = i + 4 < count ? i + 4 : count;
    for (; i < wordEnd; ++i) {
      if (IsStop(next[i])) return i;
      if constexpr (kCopy) out[i] = static_cast<char>(next[i]);
    }
    if (i >= count) return i;
  }
}

#if TXF_HAVE_X86_SIMD
// The same sixteen bytes at a time, on processors with SSE2.
template <bool kCopy>
[[gnu::target("sse2")]] static inline uint32_t CopyUntilStopSse2(const uint8_t* next, uint32_t count, char* out) {
  const __m128i nul = _mm_setzero_si128();
  const __m128i lf = _mm_set1_epi8(static_cast<char>(kLineFeed));
  const __m128i cr = _mm_set1_epi8(static_cast<char>(kCarriageReturn));
  uint32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(next + i));
    const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, nul), _mm_cmpeq_epi8(v, lf)),
                                       _mm_cmpeq_epi8(v, cr));
    // All sixteen go into the line, which has room for count bytes; only
    // those before the stop count.
    if constexpr (kCopy) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    const auto mask = static_cast<uint32_t>(_mm_movemask_epi8(stops));
    if (mask != 0) return i + static_cast<uint32_t>(__builtin_ctz(mask));
  }
  return i + CopyUntilStopWords<kCopy>(next + i, count - i, kCopy ? out + i : out);
}
#endif

inline uint32_t CopyUntilStop(const uint8_t* next, uint32_t count, char* out) {
#if TXF_HAVE_X86_SIMD
  if (HasSse2()) return CopyUntilStopSse2<true>(next, count, out);
#endif
  return CopyUntilStopWords<true>(next, count, out);
}

// The index of the first NUL, LF or CR among count bytes at next, or count.
inline uint32_t FindStop(const uint8_t* next, uint32_t count) {
#if TXF_HAVE_X86_SIMD
  if (HasSse2()) return CopyUntilStopSse2<false>(next, count, nullptr);
#endif
  return CopyUntilStopWords<false>(next, count, nullptr);
}

// The length of the terminator that begins at at (avail bytes there), when
// it is one of those CutLine consumes without looking past the byte after
// it: LF, LF CR, CR LF, or CR before another byte. 0 for a NUL, for a
// doubled LF or CR, and when the byte after the terminator is not at hand.
inline uint32_t PlainTerminatorLength(const uint8_t* at, uint32_t avail) {
  if (avail < 2 || (at[0] != kLineFeed && at[0] != kCarriageReturn)) return 0;
  if (at[1] == at[0]) return 0;
  return at[1] == kLineFeed || at[1] == kCarriageReturn ? 2 : 1;
}

// Reads the bytes of one line from the reader into Text (at most
// kMaxLineBytes, two NULs behind them), sets Len, adds kLineEndAfterBytes or
// kLineEndBeforeBytes to LineFlags when the data ends, and answers the break
// type: kBreakLine, kBreakEnd or kBreakForced. Leaves the reader behind the
// line's terminator. NUL bytes are dropped.
[[gnu::always_inline]] inline uint16_t CutLine(LineRecord* line, Reader* reader) {
  char* const text = line->Text;
  uint16_t len = 0;
  uint16_t type = kBreakLine;
  for (;;) {
    // Fast path over the bytes already in the window. It keeps the window's
    // position in locals, since every store into the line could otherwise
    // alias the reader's fields. Precondition: Count > 0. It stops before a
    // NUL, LF or CR, at the end of the window, or at the cut.
    if (reader->Count > 0) {
      const uint8_t* next = reader->Next;
      const uint32_t room = kMaxLineBytes - len;
      const uint32_t avail = static_cast<uint32_t>(reader->Count) < room ? static_cast<uint32_t>(reader->Count) : room;
      const uint32_t i = CopyUntilStop(next, avail, text + len);
      len = static_cast<uint16_t>(len + i);
      reader->Next = const_cast<uint8_t*>(next) + i;
      reader->Count = static_cast<int16_t>(reader->Count - i);
      if (len == kMaxLineBytes) {
        type = kBreakForced;
        break;
      }
    }
    const uint16_t c = ReaderGetByte(reader);
    if (c - 0x20u < 0xE0u) {
      text[len] = static_cast<char>(c);
      if (++len == kMaxLineBytes) {
        type = kBreakForced;
        break;
      }
      continue;
    }
    if (c == kEndMarker) {
      type = kBreakEnd;
      line->LineFlags |= len > 0 ? kLineEndAfterBytes : kLineEndBeforeBytes;
      break;
    }
    if (c == 0) continue;
    if (c == kLineFeed || c == kCarriageReturn) {
      // LF CR, LF LF CR, CR LF and CR CR LF end a line as one terminator; a
      // doubled LF or CR without its partner ends this line after the first.
      const uint16_t partner = c == kLineFeed ? kCarriageReturn : kLineFeed;
      const uint16_t next = ReaderGetByte(reader);
      if (next == c) {
        if (ReaderGetByte(reader) != partner) ReaderSeek(reader, static_cast<uint32_t>(-2), kSeekFromCurrent);
      } else if (next != partner) {
        // The byte after a lone terminator goes back: it came from the
        // window, so one step back stays inside it.
        if (next != kEndMarker) {
          --reader->Next;
          ++reader->Count;
        } else {
          ReaderSeek(reader, static_cast<uint32_t>(-1), kSeekFromCurrent);
        }
      }
      break;
    }
    text[len] = static_cast<char>(c);
    if (++len == kMaxLineBytes) {
      type = kBreakForced;
      break;
    }
  }
  line->Len = len;
  text[len] = '\0';
  text[len + 1] = '\0';
  return type;
}

}  // namespace txf
