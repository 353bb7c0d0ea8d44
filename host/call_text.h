// How a host writes out the calls the filter makes into its output
// routines: one call decoded with its routine's name and the meaning of its
// arguments (for traces), and the small formatting pieces that go with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "txfilter.h"

namespace txhost {

struct HostCall {
  uint32_t Id = 0;             // routine id (kOutChar, ...)
  std::vector<uint32_t> Args;  // the words before the two user words
  std::string Text;            // copy of a FieldTagRecord value or an object name
  uint32_t Kind = 0;           // kind word of a FieldTagRecord
  bool operator==(const HostCall&) const = default;
};

// One call decoded: the routine's name, then its arguments with their
// meaning (break types, tag ids and data, object types, control words).
// shown is how the host renders an OutChar character that is no printable
// ASCII, added behind its code.
std::string DescribeCall(const HostCall& call, const std::string& shown = {});
// An OutTagBegin call with copies of what its tag data holds: the value and
// kind word of a FieldTagRecord, or the name (and any nonzero leading word)
// of an object's tag data; the data address itself for any other tag.
HostCall TagBeginCall(uint32_t tag, uint32_t index, uint32_t data);
const char* RoutineName(uint32_t id);
// Bytes in double quotes, printable ASCII as it is and every other byte
// as \xNN.
std::string QuotedBytes(const std::string& bytes);
// A word in capital hexadecimal without a prefix.
std::string HexWord(uint32_t value);
// Words separated by commas, in decimal or hexadecimal.
std::string WordList(const std::vector<uint32_t>& words, bool hex = false);

}  // namespace txhost
