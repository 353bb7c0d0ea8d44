// The UTF-16 reader: turns the code units of a Unicode stream into characters
// and breaks, chunk by chunk, until the host answers a break with 1. A CR and
// an LF pair up across chunks and read calls through the instance's PrevUnit.
#include "text/unicode_reader.h"

namespace txf {
namespace {

constexpr int16_t kChunkCharLimit = 2048;  // a chunk ends after its 2049th character
constexpr int16_t kChunkTabLimit = 10;     // or after its 11th tab

constexpr uint32_t kUnitTab = 0x0009;
constexpr uint32_t kUnitLf = 0x000A;
constexpr uint32_t kUnitCr = 0x000D;
constexpr uint32_t kUnitLineSeparator = 0x2028;
constexpr uint32_t kUnitParagraphSeparator = 0x2029;
constexpr uint32_t kUnitByteOrderMark = 0xFEFF;
constexpr uint32_t kNoUnit = 0x10000;  // the data ended before a whole unit

// The next code unit, or kNoUnit at the end of the data (an odd last byte is
// dropped). A read error reads as the end.
inline uint32_t TakeUnit(Reader* reader, bool littleEndian) {
  const uint32_t first = ReaderGetByte(reader);
  if (first == kEndMarker) return kNoUnit;
  const uint32_t second = ReaderGetByte(reader);
  if (second == kEndMarker) return kNoUnit;
  return littleEndian ? first | second << 8 : first << 8 | second;
}

// Emits one chunk and answers its break type. The previous unit goes back to
// PrevUnit before the break is reported, so a pair split by a break (and by
// the end of a read call) still pairs up. Without a reader the text reads as
// empty.
uint16_t ReadChunk(Reader* reader, Proc& proc, bool littleEndian) {
  if (reader == nullptr) return kBreakEnd;
  uint16_t prev = proc.PrevUnit;
  int16_t chars = 0;
  int16_t tabs = 0;
  uint16_t type = kBreakLine;
  for (;;) {
    const uint32_t unit = TakeUnit(reader, littleEndian);
    if (unit == kNoUnit) {
      type = kBreakEnd;
      break;
    }
    uint16_t recorded = static_cast<uint16_t>(unit);
    bool lineEnd = false;
    switch (unit) {
      case kUnitLf:
      case kUnitCr:
        // The second unit of CR LF or LF CR completes the line end of the first.
        if (prev == (unit == kUnitLf ? kUnitCr : kUnitLf)) {
          recorded = 0;
        } else {
          lineEnd = true;
        }
        break;
      case kUnitParagraphSeparator:
        lineEnd = true;
        break;
      case kUnitByteOrderMark:
        break;
      case kUnitTab:
        OutSpecial(proc, kSpecialTab);
        ++chars;
        ++tabs;
        break;
      case kUnitLineSeparator:
        OutSpecial(proc, kSpecialLineSeparator);
        ++chars;
        break;
      default:
        OutChar(proc, static_cast<uint16_t>(unit));
        ++chars;
        break;
    }
    prev = recorded;
    if (chars > kChunkCharLimit || tabs > kChunkTabLimit) {
      type = kBreakForced;
      break;
    }
    if (lineEnd) break;
  }
  proc.PrevUnit = prev;
  return type;
}

}  // namespace

uint16_t ReadUnicodeText(Reader* reader, Proc* proc) {
  const bool littleEndian = (proc->Flags3 & kFlags3LittleEndian) != 0;
  // At the end of the data every chunk meets the end at once; only the
  // host's answer 1 ends the call.
  while (OutBreak(*proc, ReadChunk(reader, *proc, littleEndian)) != 1) {
  }
  return 0;
}

}  // namespace txf
