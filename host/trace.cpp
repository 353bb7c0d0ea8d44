// The trace of a text, written by the document driver's trace.
#include "host/trace.h"

#include <memory>
#include <string>

namespace txhost {

void TraceText(const FilterApi& api, const std::function<void(Document&)>& open, const TraceOutFn& out,
               bool shownChars) {
  Document doc(api);
  doc.SetTrace([&out](int depth, const std::string& line) {
    out(std::string(static_cast<size_t>(depth) * 2, ' ') + line + "\n");
  });
  doc.SetTraceShownChars(shownChars);
  doc.SetKeepObjects(false);
  open(doc);
  struct Opener : DocumentSink {
    Opener(Document& d, const TraceOutFn& o) : Doc(d), Out(o) {}
    void OnObject(const ObjectInfo& object) override {
      Out("# attachment " + std::to_string(object.Index + 1) + "\n");
      try {
        std::unique_ptr<Attachment> stream = Doc.OpenObject(object);
        stream->Name(kUueInfoBaseName);
        stream->Name(kUueInfoFullName);
        stream->Size();
        stream->Close();
      } catch (const IoFault&) {
        throw;  // the file, not the attachment: the trace ends with it
      } catch (const HostError& e) {
        Out(std::string("# ") + e.what() + "\n");
      }
    }
    Document& Doc;
    const TraceOutFn& Out;
  } opener(doc, out);
  doc.ReadToEnd(opener);
}

}  // namespace txhost
