// txview trace: every call between host and filter while the text is read
// and while each announced object is opened (at its announcement, as every
// command opens it), one decoded call per line; the calls the filter makes
// into the host are indented under the entry point the host was in.
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/inputs.h"
#include "cli/output.h"
#include "host/trace.h"

namespace txview {
namespace {

void TraceText(const txhost::FilterApi& api, const Text& text, const Options& options, Output& out) {
  txhost::TraceText(
      api, [&](txhost::Document& doc) { text.Open(doc, options.FileType); },
      [&out](std::string_view piece) { out.Add(piece); });
}

}  // namespace

int RunTrace(const txhost::FilterApi& api, const Options& options) {
  Output out;
  std::string input;
  const bool several = SeveralInputs(options);
  const bool complete = ForEachText(options, [&](const Text& text) {
    if (several && text.Label() != input) out.Add(std::string(input.empty() ? "" : "\n") + InputHeading(text.Label()));
    if (text.Message() > 0) out.Add("# message " + std::to_string(text.Message()) + "\n");
    input = text.Label();
    TraceText(api, text, options, out);
    out.Flush();
  });
  out.Flush();
  return complete ? kExitOk : kExitError;
}

}  // namespace txview
