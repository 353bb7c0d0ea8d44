// Line records and scan states for the tests of the per-line routines: a
// line as the line reader leaves it (two NULs behind the text), or with
// stale bytes behind its text that no routine may take part.
#pragma once

#include <cstring>
#include <string>

#include "core/scan_state.h"

namespace txtest {

// A record holding text; every byte from Len on is filler (the reader's NULs
// by default, or stale bytes that must not matter).
inline LineRecord MakeLine(const std::string& text, char filler = '\0') {
  LineRecord line;
  std::memset(&line, 0, sizeof line);
  std::memset(line.Text, filler, sizeof line.Text);
  const size_t n = text.size() < txf::kMaxLineBytes ? text.size() : txf::kMaxLineBytes;
  std::memcpy(line.Text, text.data(), n);
  line.Len = static_cast<uint16_t>(n);
  return line;
}

// The bytes the record holds according to Len.
inline std::string TextOf(const LineRecord& line) { return std::string(line.Text, line.Len); }

// A zero scan state with the given table loaded (Flags 0x2) and kind.
inline txf::ScanState StateWithTable(const uint8_t* table, txf::EncodingKind kind) {
  txf::ScanState scan;
  std::memset(&scan, 0, sizeof scan);
  std::memcpy(scan.DecodeTable, table, sizeof scan.DecodeTable);
  scan.Flags = txf::kFlagsTableLoaded;
  scan.EncKind = kind;
  return scan;
}

inline txf::ScanState ZeroState() {
  txf::ScanState scan;
  std::memset(&scan, 0, sizeof scan);
  return scan;
}

}  // namespace txtest
