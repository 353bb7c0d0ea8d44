// The lines the filter shows of a text, as txview will hand them to the
// mail-text modules: the characters of each line outside mail field values
// and object labels (tabs and form feeds as "\t" and "\f"), whether the
// filter cut it, and the object announced in its place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace txmailtest {

struct FilterLine {
  std::string Bytes;
  bool Cut = false;
  bool HoldsObject = false;
  uint32_t KindWord = 0;
  uint32_t Position = 0;
};

// The text read to its end under a recording host, one line a break.
inline std::vector<FilterLine> FilterLines(const std::string& text) {
  txtest::Doc doc(text, kTypeAnsi8, "mail.eml");
  doc.ReadToEnd();
  std::vector<FilterLine> lines(1);
  bool inField = false;
  bool inObject = false;
  for (const txhost::HostCall& c : doc.Host().Calls()) {
    FilterLine& line = lines.back();
    switch (c.Id) {
      case kOutChar:
        if (!inField && !inObject) line.Bytes += static_cast<char>(c.Args[0]);
        break;
      case kOutSpecial:
        if (!inField && !inObject) line.Bytes += c.Args[0] == kSpecialTab ? '\t' : '\f';
        break;
      case kOutTagBegin:
        if (c.Args[0] == kTagField && c.Kind != kFieldKindPreamble) inField = true;
        if (c.Args[0] == kTagObject) inObject = true;
        break;
      case kOutTagEnd:
        if (c.Args[0] == kTagField) inField = false;
        if (c.Args[0] == kTagObject) inObject = false;
        break;
      case kOutControl:
        if (c.Args[0] == kControlObjectPlace) {
          line.HoldsObject = true;
          line.KindWord = c.Args[3];
          line.Position = c.Args[2];
        }
        break;
      case kOutBreak:
        if ((c.Args[0] & 0xFFFF) == kBreakEnd) break;
        line.Cut = (c.Args[0] & 0xFFFF) == kBreakForced;
        lines.emplace_back();
        break;
      default:
        break;
    }
  }
  if (lines.back().Bytes.empty() && !lines.back().HoldsObject) lines.pop_back();
  return lines;
}

}  // namespace txmailtest
