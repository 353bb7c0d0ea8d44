// Line output in the stream's character set: single bytes, the double-byte
// pairs of Shift-JIS, GB, Hangul and Big 5, Japanese EUC and 7-bit JIS turned
// into Shift-JIS, tabs and form feeds. The caller ends the line.
#include "text/emit_line.h"

#include <array>
#include <cstddef>
#include <initializer_list>

namespace txf {
namespace {

// What a byte of a line shows, before any pairing.
enum class ByteClass : uint8_t {
  Char,      // OutChar of the byte
  Hidden,    // nothing (NUL; backspace in the sets that hide it)
  Tab,       // OutSpecial(tab)
  FormFeed,  // OutSpecial(form feed)
  Lead,      // the first byte of a double-byte pair
  Shift2,    // EUC single shift 2: a half-width katakana byte may follow
};

using ClassTable = std::array<ByteClass, 256>;

struct ByteRange {
  uint8_t First;
  uint8_t Last;
};

// Printable ASCII and the control bytes come first; the first-byte ranges of
// a set lie at 0x81 and above, so they never take over one of them.
constexpr ClassTable MakeClasses(bool showBackspace, std::initializer_list<ByteRange> leads,
                                 bool eucShift2 = false) {
  ClassTable table{};
  for (unsigned b = 0; b < 256; ++b) table[b] = ByteClass::Char;
  for (const ByteRange& r : leads) {
    for (unsigned b = r.First; b <= r.Last; ++b) table[b] = ByteClass::Lead;
  }
  if (eucShift2) table[0x8E] = ByteClass::Shift2;
  table[0x00] = ByteClass::Hidden;
  table[0x08] = showBackspace ? ByteClass::Char : ByteClass::Hidden;
  table[0x09] = ByteClass::Tab;
  table[0x0C] = ByteClass::FormFeed;
  return table;
}

inline constexpr ClassTable kSingleByteClasses = MakeClasses(true, {});
inline constexpr ClassTable kNoBackspaceClasses = MakeClasses(false, {});
inline constexpr ClassTable kShiftJisClasses = MakeClasses(false, {{0x81, 0x9F}, {0xE0, 0xFC}});
inline constexpr ClassTable kGbClasses = MakeClasses(false, {{0xA1, 0xA9}, {0xB0, 0xF7}});
inline constexpr ClassTable kHangulClasses = MakeClasses(false, {{0xA1, 0xAC}, {0xB0, 0xC8}, {0xCA, 0xFD}});
inline constexpr ClassTable kBig5Classes = MakeClasses(false, {{0xA1, 0xC6}, {0xC9, 0xF9}});
inline constexpr ClassTable kEucClasses = MakeClasses(false, {{0xA1, 0xFE}}, true);

static_assert(kSingleByteClasses[0x08] == ByteClass::Char && kNoBackspaceClasses[0x08] == ByteClass::Hidden);
static_assert(kSingleByteClasses[0xE9] == ByteClass::Char && kSingleByteClasses[0x1B] == ByteClass::Char);
static_assert(kShiftJisClasses[0x80] == ByteClass::Char && kShiftJisClasses[0x81] == ByteClass::Lead);
static_assert(kShiftJisClasses[0xA0] == ByteClass::Char && kShiftJisClasses[0xB1] == ByteClass::Char);
static_assert(kShiftJisClasses[0xFC] == ByteClass::Lead && kShiftJisClasses[0xFD] == ByteClass::Char);
static_assert(kGbClasses[0xAA] == ByteClass::Char && kGbClasses[0xF7] == ByteClass::Lead);
static_assert(kHangulClasses[0xC9] == ByteClass::Char && kHangulClasses[0xFD] == ByteClass::Lead);
static_assert(kBig5Classes[0xC7] == ByteClass::Char && kBig5Classes[0xF9] == ByteClass::Lead);
static_assert(kEucClasses[0x8E] == ByteClass::Shift2 && kEucClasses[0xA0] == ByteClass::Char);
static_assert(kEucClasses[0x41] == ByteClass::Char && kEucClasses[0x09] == ByteClass::Tab);

// In the single-byte sets every byte from 0x20 up is a character of its own.
constexpr bool PrintableAreChars(const ClassTable& table) {
  for (unsigned b = 0x20; b < 256; ++b) {
    if (table[b] != ByteClass::Char) return false;
  }
  return true;
}
static_assert(PrintableAreChars(kSingleByteClasses) && PrintableAreChars(kNoBackspaceClasses));

constexpr bool AsciiAreChars(const ClassTable& table) {
  for (unsigned b = 0x20; b < 0x80; ++b) {
    if (table[b] != ByteClass::Char) return false;
  }
  return true;
}
static_assert(AsciiAreChars(kShiftJisClasses) && AsciiAreChars(kGbClasses) && AsciiAreChars(kHangulClasses) &&
              AsciiAreChars(kBig5Classes) && AsciiAreChars(kEucClasses));

constexpr uint8_t kEscape = 0x1B;

// Bytes of Text that may be shown: Len, but never beyond the 1024 bytes.
inline size_t ShownLength(const LineRecord& line) {
  return line.Len < sizeof line.Text ? line.Len : sizeof line.Text;
}

// The byte after index i within the line; NUL past its end, so that stale
// bytes behind Len are never shown.
inline uint8_t ByteAfter(const uint8_t* text, size_t len, size_t i) { return i + 1 < len ? text[i + 1] : 0; }

// The non-pair classes: the byte itself, nothing, a tab or a form feed.
inline void EmitSingle(const Proc& proc, ByteClass cls, uint8_t b) {
  switch (cls) {
    case ByteClass::Hidden:
      break;
    case ByteClass::Tab:
      OutSpecial(proc, kSpecialTab);
      break;
    case ByteClass::FormFeed:
      OutSpecial(proc, kSpecialFormFeed);
      break;
    default:
      OutChar(proc, b);
      break;
  }
}

const ClassTable& ClassesOf(const Proc& proc) {
  switch (proc.DbcsType) {
    case 0:
      return proc.FileType == kTypeAscii8 ? kNoBackspaceClasses : kSingleByteClasses;
    case kTypeShiftJis:
      return kShiftJisClasses;
    case kTypeChineseGb:
      return kGbClasses;
    case kTypeKoreanHangul:
      return kHangulClasses;
    case kTypeChineseBig5:
      return kBig5Classes;
    case kTypeJapaneseEuc:
      return kEucClasses;
    default:
      return kNoBackspaceClasses;  // a double-byte type without pairs of its own
  }
}

inline bool IsJisByte(uint8_t b) { return b >= 0x21 && b <= 0x7E; }

// The character set that 7-bit JIS escape sequences select.
enum class JisMode : uint8_t {
  Ascii,     // single bytes (ESC ( B, ESC ( J, and the start of every line)
  TwoByte,   // JIS X 0208 pairs (ESC $ @, ESC $ B)
  Katakana,  // half-width katakana, 0x21 to 0x5F (ESC ( I)
};

// The mode the escape sequence at text[i] selects; false when the bytes there
// are not one of the sequences (the escape is then shown as a byte).
bool JisEscape(const uint8_t* text, size_t len, size_t i, JisMode* mode) {
  if (i + 2 >= len) return false;
  const uint8_t a = text[i + 1];
  const uint8_t b = text[i + 2];
  if (a == '$' && (b == '@' || b == 'B')) {
    *mode = JisMode::TwoByte;
  } else if (a == '(' && (b == 'B' || b == 'J')) {
    *mode = JisMode::Ascii;
  } else if (a == '(' && b == 'I') {
    *mode = JisMode::Katakana;
  } else {
    return false;
  }
  return true;
}

// 7-bit JIS text, each line starting in single-byte mode: pairs become
// Shift-JIS, katakana bytes their 8-bit codes, escape sequences are consumed.
void EmitJisLine(const uint8_t* text, size_t len, const Proc& proc) {
  JisMode mode = JisMode::Ascii;
  for (size_t i = 0; i < len; ++i) {
    const uint8_t b = text[i];
    if (b == kEscape && JisEscape(text, len, i, &mode)) {
      i += 2;
      continue;
    }
    if (mode == JisMode::TwoByte && IsJisByte(b)) {
      const uint8_t t = ByteAfter(text, len, i);
      if (IsJisByte(t)) {
        OutChar(proc, JisToShiftJis(b, t));
        ++i;
        continue;
      }
      if (t == 0) {  // an incomplete pair shows nothing
        ++i;
        continue;
      }
    } else if (mode == JisMode::Katakana && b >= 0x21 && b <= 0x5F) {
      OutChar(proc, static_cast<uint16_t>(b + 0x80));
      continue;
    }
    EmitSingle(proc, kNoBackspaceClasses[b], b);
  }
}

}  // namespace

uint16_t JisToShiftJis(uint8_t j1, uint8_t j2) {
  const unsigned first = (j1 + 1u) / 2 + (j1 <= 0x5E ? 0x70u : 0xB0u);
  unsigned second;
  if ((j1 & 1) != 0) {
    second = j2 <= 0x5F ? j2 + 0x1Fu : j2 + 0x20u;
  } else {
    second = j2 + 0x7Eu;
  }
  return static_cast<uint16_t>((first & 0xFF) << 8 | (second & 0xFF));
}

// The single-byte sets, the common case: one test per byte before the call,
// and the class table only for the control bytes. The loop keeps no more
// than the registers it has across the host's calls.
void EmitSingleByteLine(const uint8_t* text, size_t len, const Proc& proc, const ClassTable& classes) {
  const CharOutput out(proc);
  const uint8_t* const end = text + len;
  for (const uint8_t* p = text; p < end; ++p) {
    const uint8_t b = *p;
    if (b >= 0x20) [[likely]] {
      out(b);
    } else {
      EmitSingle(proc, classes[b], b);
    }
  }
}

void EmitLine(LineRecord* line, Proc* proc) {
  const auto* text = reinterpret_cast<const uint8_t*>(line->Text);
  const size_t len = ShownLength(*line);
  if (proc->DbcsType == kTypeJis7) {
    EmitJisLine(text, len, *proc);
    return;
  }
  const ClassTable& classes = ClassesOf(*proc);
  if (proc->DbcsType == 0) {
    EmitSingleByteLine(text, len, *proc, classes);
    return;
  }
  const bool euc = proc->DbcsType == kTypeJapaneseEuc;
  const CharOutput out(*proc);
  // One class look-up per byte; only the pair classes look at the next byte,
  // and only within the line.
  for (size_t i = 0; i < len; ++i) {
    const uint8_t b = text[i];
    if (b - 0x20u < 0x60u) {  // printable ASCII is a character in every set
      out(b);
      continue;
    }
    const ByteClass cls = classes[b];
    if (cls == ByteClass::Char) {
      out(b);
    } else if (cls == ByteClass::Lead) {
      const uint8_t t = ByteAfter(text, len, i);
      ++i;
      if (t == 0) continue;  // a first byte at the end of the line shows nothing
      if (euc) {
        out(JisToShiftJis(static_cast<uint8_t>(b - 0x80), static_cast<uint8_t>(t - 0x80)));
      } else {
        out(static_cast<uint16_t>(b << 8 | t));
      }
    } else if (cls == ByteClass::Shift2) {
      // EUC half-width katakana: 0x8E and a byte 0xA1 to 0xDF is that byte in Shift-JIS.
      const uint8_t t = ByteAfter(text, len, i);
      if (t >= 0xA1 && t <= 0xDF) {
        OutChar(*proc, t);
        ++i;
      } else {
        OutChar(*proc, b);
      }
    } else {
      EmitSingle(*proc, cls, b);
    }
  }
}

void EmitPlainLine(LineRecord* line, Proc* proc) {
  const auto* text = reinterpret_cast<const uint8_t*>(line->Text);
  const size_t len = ShownLength(*line);
  const CharOutput out(*proc);
  for (size_t i = 0; i < len; ++i) {
    const uint8_t b = text[i];
    if (b >= 0x20 && b <= 0x7E) {
      out(b);
    } else if (b == 0x09) {
      OutSpecial(*proc, kSpecialTab);
    } else if (b == 0x0C) {
      OutSpecial(*proc, kSpecialFormFeed);
    }
  }
}

}  // namespace txf
