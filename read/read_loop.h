// Internal to the filter; a host must not include this header.
// The read call: UTF-16 text to its own reader, every other text line by
// line through the loop that decides what the host is shown of each line.
#pragma once

#include <cstdint>

#include "core/proc.h"

namespace txf {

// One read call: OutMode(kModeText, kModeTextArg), then UTF-16 text chunk by
// chunk, any other text line by line, until the host answers a break with 1
// or the line path reaches the end. The scan state reads through the
// instance's own reader (RebindReader). Answers 0.
uint32_t ReadStream(Proc& proc);

}  // namespace txf
