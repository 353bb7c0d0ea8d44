// txview trace: every call between host and filter while the text is read
// and while each announced object is opened, one decoded call per line; the
// calls the filter makes into the host are indented under the entry point
// the host was in.
#include <cstdio>
#include <string>

#include "cli/txview.h"

namespace txview {

int RunTrace(const txhost::FilterApi& api, const Options& options) {
  txhost::Document doc(api);
  doc.SetTrace([](int depth, const std::string& line) {
    std::printf("%*s%s\n", depth * 2, "", line.c_str());
  });
  OpenDocument(doc, options);
  struct Quiet : txhost::DocumentSink {} quiet;
  doc.ReadToEnd(quiet);
  for (const txhost::ObjectInfo& object : doc.Objects()) {
    std::printf("# attachment %u\n", object.Index + 1);
    try {
      std::unique_ptr<txhost::Attachment> stream = doc.OpenObject(object);
      stream->Name(kUueInfoBaseName);
      stream->Name(kUueInfoFullName);
      stream->Size();
      stream->Close();
    } catch (const txhost::IoFault&) {
      throw;  // the file, not the attachment: the trace ends with it
    } catch (const txhost::HostError& e) {
      std::printf("# %s\n", e.what());
    }
  }
  return kExitOk;
}

}  // namespace txview
