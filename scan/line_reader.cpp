// The line reader: cuts one line out of the byte stream, consumes its
// terminator, and classifies it (MIME start, "table" and "begin " directives,
// the end of a block, encoded lines), handing MIME lines and encoded lines to
// the mail and attachment code. It shows nothing itself.
#include <cstring>

#include "platform/cpu_features.h"
#if TXF_HAVE_X86_SIMD
#include <emmintrin.h>
#endif

#include "codec/decode_tables.h"
#include "mail/mail.h"
#include "core/reader.h"
#include "text/text.h"

namespace txf {
namespace {

constexpr uint16_t kLf = 0x0A;
constexpr uint16_t kCr = 0x0D;
constexpr uint16_t kAlphabetLineBytes = 32;

// A directive looks ahead by reading the following lines through this same
// reader, and a look-ahead line can itself be a directive. Each level reads
// two more lines, so an unbounded chain of directive lines would cost stack
// and time without bound; directives are recognised only in the line being
// read and in its look-ahead lines.
constexpr int kMaxDirectiveDepth = 1;

uint16_t ReadLineAt(LineRecord* line, ScanState* scan, int depth);

bool IsStop(uint8_t b) { return b < 0x20 && (b == 0 || b == kLf || b == kCr); }

// Copies bytes from next to out up to the first NUL, LF or CR, at most count;
// answers how many. Four bytes at a time while none of them is below 0x20:
// the word expression is zero exactly when no byte of w is below 0x20.
uint32_t CopyUntilStopWords(const uint8_t* next, uint32_t count, char* out) {
  uint32_t i = 0;
  for (;;) {
    while (i + 4 <= count) {
      uint32_t w;
      std::memcpy(&w, next + i, 4);
      if (((w - 0x20202020u) & ~w & 0x80808080u) != 0) break;
      std::memcpy(out + i, &w, 4);
      i += 4;
    }
    // The word with a control byte in it, one byte at a time.
    const uint32_t wordEnd = i + 4 < count ? i + 4 : count;
    for (; i < wordEnd; ++i) {
      if (IsStop(next[i])) return i;
      out[i] = static_cast<char>(next[i]);
    }
    if (i >= count) return i;
  }
}

#if TXF_HAVE_X86_SIMD
// The same sixteen bytes at a time, on processors with SSE2.
[[gnu::target("sse2")]] uint32_t CopyUntilStopSse2(const uint8_t* next, uint32_t count, char* out) {
  const __m128i nul = _mm_setzero_si128();
  const __m128i lf = _mm_set1_epi8(static_cast<char>(kLf));
  const __m128i cr = _mm_set1_epi8(static_cast<char>(kCr));
  uint32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(next + i));
    const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, nul), _mm_cmpeq_epi8(v, lf)),
                                       _mm_cmpeq_epi8(v, cr));
    // All sixteen go into the line, which has room for count bytes; only
    // those before the stop count.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    const auto mask = static_cast<uint32_t>(_mm_movemask_epi8(stops));
    if (mask != 0) return i + static_cast<uint32_t>(__builtin_ctz(mask));
  }
  return i + CopyUntilStopWords(next + i, count - i, out + i);
}

uint32_t CopyUntilStop(const uint8_t* next, uint32_t count, char* out) {
  return HasSse2() ? CopyUntilStopSse2(next, count, out) : CopyUntilStopWords(next, count, out);
}
#else
uint32_t CopyUntilStop(const uint8_t* next, uint32_t count, char* out) { return CopyUntilStopWords(next, count, out); }
#endif

// The byte loop. Answers the break type; leaves the reader behind the line's
// terminator.
uint16_t CutLine(LineRecord* line, Reader* reader) {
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
    if (c == kLf || c == kCr) {
      // LF CR, LF LF CR, CR LF and CR CR LF end a line as one terminator; a
      // doubled LF or CR without its partner ends this line after the first.
      const uint16_t partner = c == kLf ? kCr : kLf;
      const uint16_t next = ReaderGetByte(reader);
      if (next == c) {
        if (ReaderGetByte(reader) != partner) ReaderSeek(reader, static_cast<uint32_t>(-2), 1);
      } else if (next != partner) {
        // The byte after a lone terminator goes back: it came from the
        // window, so one step back stays inside it.
        if (next != kEndMarker) {
          --reader->Next;
          ++reader->Count;
        } else {
          ReaderSeek(reader, static_cast<uint32_t>(-1), 1);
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

// Most lines fail on their first byte.
bool BeginsWithMimeVersion(const LineRecord* line) {
  return (line->Text[0] | 0x20) == 'm' && BeginsWithKeyword(line->Text, kMimeKeywords[kKeyMimeVersion]);
}

// "table" declares an alphabet of the text's own in the next two lines of 32
// characters each; on success the line's text becomes the 128-byte table.
void TableDirective(LineRecord* line, ScanState* scan, int depth) {
  Reader* reader = ScanReaderOf(*scan);
  const uint32_t back = ReaderTell(reader);
  LineRecord first;
  LineRecord second;
  ReadLineAt(&first, scan, depth + 1);
  ReadLineAt(&second, scan, depth + 1);
  if (first.LineFlags != 0 || first.Len != kAlphabetLineBytes || second.LineFlags != 0 ||
      second.Len != kAlphabetLineBytes) {
    ReaderSeek(reader, back, 0);
    return;
  }
  uint8_t table[kTableSize];
  std::memset(table, 0xFF, sizeof table);
  for (uint16_t i = 0; i < 2 * kAlphabetLineBytes; ++i) {
    const auto c = static_cast<uint8_t>(i < kAlphabetLineBytes ? first.Text[i] : second.Text[i - kAlphabetLineBytes]);
    if (c == 0 || c >= kTableSize || table[c] != 0xFF) {
      ReaderSeek(reader, back, 0);
      return;
    }
    table[c] = static_cast<uint8_t>(i);
  }
  std::memcpy(line->Text, table, sizeof table);
  line->Len = sizeof table;
  line->LineFlags = kLineTable;
}

// "begin " opens a block when the next two lines are encoded lines. The block
// itself is opened only when the read loop announces it.
void BeginDirective(LineRecord* line, ScanState* scan, int depth) {
  Reader* reader = ScanReaderOf(*scan);
  const uint32_t back = ReaderTell(reader);
  scan->Flags |= kFlagsBlockOpen;
  LineRecord ahead;
  ReadLineAt(&ahead, scan, depth + 1);
  if ((ahead.LineFlags & kLineEncoded) != 0) {
    ReadLineAt(&ahead, scan, depth + 1);
    if ((ahead.LineFlags & kLineEncoded) != 0) {
      scan->EncKind = static_cast<EncodingKind>(ClassifyEncodedLine(&ahead, scan));
      line->LineFlags |= kLineBlockStarts;
    }
  }
  ReaderSeek(reader, back, 0);
  scan->Flags &= static_cast<uint16_t>(~kFlagsBlockOpen);
}

void ClassifyOutsideBlock(LineRecord* line, ScanState* scan, int depth) {
  if (BeginsWithMimeVersion(line)) {
    scan->Flags2 = kFlags2Mime;
    scan->Name[0] = '\0';
    scan->EncKind = EncodingKind::kMimeText;
    return;
  }
  if (depth > kMaxDirectiveDepth) return;
  const char* text = line->Text;
  if (std::memcmp(text, "table", 5) == 0 && (text[5] == '\0' || text[5] == ' ')) {
    TableDirective(line, scan, depth);
  } else if (std::memcmp(text, "begin ", 6) == 0) {
    BeginDirective(line, scan, depth);
  }
}

void ClassifyInMimeBlock(LineRecord* line, ScanState* scan) {
  if ((scan->Flags2 & kFlags2Boundary) != 0) {
    if (LineBeginsWith(*line, scan->CloseBoundary, scan->CloseLen)) {
      scan->Flags2 |= kFlags2ClosedBase64;
      line->LineFlags |= kLineBlockEnds;
    } else if (LineBeginsWith(*line, scan->Boundary, scan->BoundLen)) {
      line->LineFlags |= kLineBlockEnds;
    }
  }
  if ((line->LineFlags & kLineBlockEnds) == 0 && line->Len > 0) {
    line->LineFlags |= kLineEncoded;
    if ((scan->Flags & kFlagsDecodeMode) != 0) DecodeMimeLine(line, scan);
  }
}

void ClassifyInBlock(LineRecord* line, ScanState* scan) {
  if (line->Len == 3 && std::memcmp(line->Text, "end", 3) == 0) {
    line->LineFlags |= kLineBlockEnds;
    return;
  }
  const bool decode = (scan->Flags & kFlagsDecodeMode) != 0;
  if ((decode ? ClassifyAndDecodeEncodedLine(line, scan) : ClassifyEncodedLine(line, scan)) == 0) return;
  line->LineFlags |= kLineEncoded;
}

uint16_t ReadLineAt(LineRecord* line, ScanState* scan, int depth) {
  Reader* reader = ScanReaderOf(*scan);
  line->Len = 0;
  line->LineFlags = 0;
  uint16_t type;
  if (reader != nullptr) {
    line->Pos = ReaderTell(reader);
    type = CutLine(line, reader);
  } else {
    // A stream without a reader reads as a text of no bytes.
    line->Pos = 0;
    line->Text[0] = '\0';
    line->Text[1] = '\0';
    line->LineFlags = kLineEndBeforeBytes;
    type = kBreakEnd;
  }

  const bool block = (scan->Flags & kFlagsBlockOpen) != 0;
  const bool mime = (scan->Flags2 & kFlags2Mime) != 0;
  if (!block && !mime) {
    ClassifyOutsideBlock(line, scan, depth);
  } else if (!block) {
    if ((scan->Flags & kFlagsQuotedBody) != 0) {
      QuotedBodyLine(line, scan);
    } else {
      MimeHeaderLine(line, scan);
    }
  } else if (!mime) {
    ClassifyInBlock(line, scan);
  } else {
    ClassifyInMimeBlock(line, scan);
  }
  return type;
}

}  // namespace

uint16_t ReadLine(LineRecord* line, ScanState* scan) { return ReadLineAt(line, scan, 0); }

}  // namespace txf
