// The trace of a text: every call between the host and the filter while the
// text is read to its end and each announced object is opened at its
// announcement (as every command of a viewer opens it), one decoded call per
// line; the calls the filter makes into the host are indented under the entry
// point the host was in. txview trace prints it, and so does the small trace
// host on Linux and on Windows.
#pragma once

#include <functional>
#include <string_view>

#include "host/document.h"
#include "host/filter_api.h"

namespace txhost {

// Takes the trace a piece at a time; each line ends with "\n".
using TraceOutFn = std::function<void(std::string_view text)>;

// Opens the text with open, which opens it into the document it is handed,
// and writes the trace of its reading to out. With shownChars off, a
// character beyond ASCII is given by its code alone, without how the host
// shows it: the one part of the trace that the platform's conversion of the
// character set decides. Throws what open throws, and
// IoFault when the file fails to read.
void TraceText(const FilterApi& api, const std::function<void(Document&)>& open, const TraceOutFn& out,
               bool shownChars = true);

}  // namespace txhost
