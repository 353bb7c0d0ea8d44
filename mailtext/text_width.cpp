// Column widths by ranges of code points: the East Asian wide and fullwidth
// blocks and the emoji blocks, and the combining and zero-width ranges that
// mail text holds.
#include "mailtext/text_width.h"

#include <algorithm>
#include <array>

namespace txview {
namespace {

// Widths come from two tables of such ranges, both ends included: CodePointWidth looks a code
// point up in them through In, and TextWidth adds up the results over a string.
struct Range {
  uint32_t First;
  uint32_t Last;
};

// Both tables must stay sorted and free of overlaps, as In searches them by halves.
constexpr std::array<Range, 18> kZero = {{
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
}};

constexpr std::array<Range, 16> kWide = {{
    {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF}, {0xA960, 0xA97F}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE30, 0xFE4F},
    {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
}};

template <size_t N>
bool In(const std::array<Range, N>& ranges, uint32_t cp) {
  // Finds the first range starting after cp, so only the one before it can hold cp: 0x0E32 lands
  // on 0x0E34, and the range before ends at 0x0E31, so the answer is no.
  const auto it = std::upper_bound(ranges.begin(), ranges.end(), cp,
                                   [](uint32_t v, const Range& r) { return v < r.First; });
  return it != ranges.begin() && cp <= (it - 1)->Last;
}

}  // namespace

int CodePointWidth(uint32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return 0;
  // Neither table starts below 0x300, so a range added below it would never be consulted.
  if (cp < 0x300) return 1;
  if (In(kZero, cp)) return 0;
  return In(kWide, cp) ? 2 : 1;
}

// Code points are summed singly: two emoji joined by U+200D count 2 + 0 + 2 = 4.
size_t TextWidth(std::string_view utf8) {
  size_t width = 0;
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      width += b >= 0x20 && b != 0x7F ? 1 : 0;
      ++i;
      continue;
    }
    size_t n = 1;
    width += static_cast<size_t>(CodePointWidth(DecodeAt(utf8, i, &n)));
    // n must be at least 1 here, or the loop would not end.
    i += n;
  }
  return width;
}

}  // namespace txview
