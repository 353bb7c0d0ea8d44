// txview trace: every call between host and filter while the text is read
// and while each announced object is opened (at its announcement, as every
// command opens it), one decoded call per line; the calls the filter makes
// into the host are indented under the entry point the host was in.
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/inputs.h"
#include "cli/output.h"

namespace txview {
namespace {

void TraceText(const txhost::FilterApi& api, const Text& text, const Options& options, Output& out) {
  txhost::Document doc(api);
  doc.SetTrace([&out](int depth, const std::string& line) {
    out.Add(std::string(static_cast<size_t>(depth) * 2, ' '));
    out.Add(line);
    out.Add('\n');
  });
  doc.SetKeepObjects(false);
  text.Open(doc, options.FileType);
  struct Opener : txhost::DocumentSink {
    Opener(txhost::Document& d, Output& o) : Doc(d), Out(o) {}
    void OnObject(const txhost::ObjectInfo& object) override {
      Out.Add("# attachment " + std::to_string(object.Index + 1) + "\n");
      try {
        std::unique_ptr<txhost::Attachment> stream = Doc.OpenObject(object);
        stream->Name(kUueInfoBaseName);
        stream->Name(kUueInfoFullName);
        stream->Size();
        stream->Close();
      } catch (const txhost::IoFault&) {
        throw;  // the file, not the attachment: the trace ends with it
      } catch (const txhost::HostError& e) {
        Out.Add(std::string("# ") + e.what() + "\n");
      }
    }
    txhost::Document& Doc;
    Output& Out;
  } opener(doc, out);
  doc.ReadToEnd(opener);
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
