// The boundary tests of a multipart message, and the nesting of multiparts:
// the boundaries of the open ones, kept as lengths and hashes in the scan
// state's table bytes while in MIME mode.
#include "mail/boundary.h"

#include "mail/keywords.h"

namespace txf {

// Tells in two separate ways whether a line is a multipart boundary. BoundaryLineOf compares the
// line's text with the scan state's two boundary fields, while MatchBoundaryLine searches the
// levels that PushBoundary records. Those levels lie in DecodeTable: byte 0 holds the depth, and
// behind it each level has a length byte and four hash bytes. Only levels below the depth are
// searched.
bool LineBeginsWith(const LineRecord& line, const char (&field)[kBoundarySize], uint8_t n) {
  const uint16_t length = n < kBoundarySize ? n : static_cast<uint16_t>(kBoundarySize);
  // Most lines differ in their first byte.
  if (length > 0 && line.Text[0] != field[0]) return false;
  return length <= StoredLength(line) && KeywordMatch(field, line.Text, length) == 0;
}

BoundaryLine BoundaryLineOf(const LineRecord& line, const ScanState& scan) {
  if ((scan.Flags2 & kFlags2Boundary) == 0) return BoundaryLine::kNone;
  if (LineBeginsWith(line, scan.CloseBoundary, scan.CloseLen)) return BoundaryLine::kClose;
  if (LineBeginsWith(line, scan.Boundary, scan.BoundLen)) return BoundaryLine::kPart;
  return BoundaryLine::kNone;
}

namespace {

constexpr uint32_t kHashStart = 2166136261u;

// FNV-1a goes on from any hash, so a boundary's hash can be taken in pieces.
uint32_t BoundaryHash(const char* text, unsigned n, uint32_t h = kHashStart) {
  for (unsigned i = 0; i < n; ++i) h = (h ^ static_cast<uint8_t>(text[i])) * 16777619u;
  return h;
}

uint8_t* LevelBytes(ScanState* scan, unsigned index) { return scan->DecodeTable + 1 + kMimeLevelBytes * index; }
const uint8_t* LevelBytes(const ScanState& scan, unsigned index) {
  return scan.DecodeTable + 1 + kMimeLevelBytes * index;
}

void StoreLevel(ScanState* scan, unsigned index, unsigned n, uint32_t h) {
  uint8_t* level = LevelBytes(scan, index);
  level[0] = static_cast<uint8_t>(n);
  for (unsigned b = 0; b < 4; ++b) level[1 + b] = static_cast<uint8_t>(h >> (8 * b));
}

void SetLevel(ScanState* scan, unsigned index, const char* text, unsigned n) {
  StoreLevel(scan, index, n, BoundaryHash(text, n));
}

bool LevelIs(const ScanState& scan, unsigned index, const char* text, unsigned n) {
  const uint8_t* level = LevelBytes(scan, index);
  if (level[0] != n) return false;
  const uint32_t h = BoundaryHash(text, n);
  for (unsigned b = 0; b < 4; ++b) {
    if (level[1 + b] != static_cast<uint8_t>(h >> (8 * b))) return false;
  }
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

uint8_t MimeDepth(const ScanState& scan) {
  // Clamped on reading too, so that a larger byte in the table cannot lead the callers to a level
  // past the last one.
  return scan.DecodeTable[0] < kMaxMimeDepth ? scan.DecodeTable[0] : kMaxMimeDepth;
}

void SetMimeDepth(ScanState* scan, unsigned depth) {
  scan->DecodeTable[0] = static_cast<uint8_t>(depth < kMaxMimeDepth ? depth : kMaxMimeDepth);
}

bool PushBoundary(ScanState* scan, const char* text, unsigned n, bool replaceInnermost) {
  if (n == 0 || n > kMaxBoundaryText) return false;  // no line can be told by it
  const unsigned depth = MimeDepth(*scan);
  // Replacing leaves the depth alone, so it works even at full nesting. With nothing open, the
  // boundary is pushed as the first level instead.
  if (replaceInnermost && depth > 0) {
    SetLevel(scan, depth - 1, text, n);
    return true;
  }
  if (depth >= kMaxMimeDepth) return false;
  SetLevel(scan, depth, text, n);
  SetMimeDepth(scan, depth + 1);
  return true;
}

bool ExtendInnermostBoundary(ScanState* scan, const char* text, unsigned n) {
  const unsigned depth = MimeDepth(*scan);
  if (depth == 0) return false;
  const uint8_t* level = LevelBytes(*scan, depth - 1);
  const unsigned length = level[0] + n;
  if (length > kMaxBoundaryText) {
    SetMimeDepth(scan, depth - 1);
    return false;
  }
  uint32_t h = 0;
  for (unsigned b = 0; b < 4; ++b) h |= static_cast<uint32_t>(level[1 + b]) << (8 * b);
  StoreLevel(scan, depth - 1, length, BoundaryHash(text, n, h));
  return true;
}

unsigned MatchBoundaryLine(const LineRecord& line, const ScanState& scan, bool* close) {
  const uint16_t length = StoredLength(line);
  if (length < 3 || line.Text[0] != '-' || line.Text[1] != '-') return 0;
  unsigned end = length;
  while (end > 2 && IsBlank(line.Text[end - 1])) --end;
  const char* rest = line.Text + 2;
  const unsigned n = end - 2;
  const bool dashes = n >= 2 && rest[n - 2] == '-' && rest[n - 1] == '-';
  // Innermost first: if two open levels have the same boundary, the inner one gets the line.
  for (unsigned level = MimeDepth(scan); level > 0; --level) {
    if (LevelIs(scan, level - 1, rest, n)) {
      *close = false;
      return level;
    }
    // Tried after the whole text, so a boundary that itself ends in "--" still gives a part line.
    // For "--ab--" and a level "ab", n is 4: the four characters "ab--" fail above, then the first
    // two match here and the line closes the level.
    if (dashes && LevelIs(scan, level - 1, rest, n - 2)) {
      *close = true;
      return level;
    }
  }
  return 0;
}

}  // namespace txf
