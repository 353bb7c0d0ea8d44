// Arbitrary bytes read as txview's view and html read a text: through the
// filter (linked in), each line with the structure of its mail and its text
// decoded, the reader's view of them and the raw one, each object described
// and, where it is a text part, read and shown. Whatever the input, every
// piece of text handed out must be valid UTF-8 without control characters
// (but tab, form feed and, in lines, line ends), no header value or name may
// hold a line end, every attachment's name must be valid UTF-8 and its file
// name a plain, safe one.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/common.h"
#include "host/memory_io.h"
#include "reader/reader_view.h"
#include "tests/support/linked_filter.h"

namespace {

using namespace txview;

void CheckShown(std::string_view text, bool lineEnds, const char* what) {
  TXF_CHECK(IsValidUtf8(text), "%s is no valid UTF-8", what);
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    TXF_CHECK(b >= 0x20 || b == '\t' || b == '\f' || (lineEnds && b == '\n'), "%s holds control byte %02X", what, b);
  }
}

class Checks : public ReaderOutput {
 public:
  void Header(const MessageHeader& header) override {
    for (const auto& [name, value] : header.Fields) CheckShown(value, false, "a header value");
    for (const std::string& value : header.Tagged) CheckShown(value, false, "a tagged value");
  }
  // A line of UTF-16 text may hold a line separator, shown as a line end.
  void Text(Role, MailLineKind, std::string_view text, bool) override { CheckShown(text, true, "a line"); }
  void PlainText(std::string_view text) override { CheckShown(text, true, "plain lines"); }
  void Attachment(const AttachmentInfo& a, Shown) override {
    if (a.Name) TXF_CHECK(IsValidUtf8(*a.Name), "a name is no valid UTF-8");
    CheckShown(a.ShownName(), false, "a shown name");
    const std::string& safe = a.SafeName;
    TXF_CHECK(!safe.empty() && safe != "." && safe != ".." && safe.find('/') == std::string::npos &&
                  safe[0] != '.' && safe[0] != '-',
              "an unsafe file name: %s", safe.c_str());
  }
  void End() override {}
};

void Read(const std::shared_ptr<const std::string>& bytes, const std::string& forced, bool raw) {
  txhost::MemoryIo io(bytes);
  txhost::Document doc(txhost::LinkedFilterApi());
  doc.SetRawText(true);
  doc.SetKeepObjects(false);
  doc.Open(io.Io(), "mail.eml", kTypeAnsi8);
  const ReadBytesFn read = [bytes](uint64_t offset, char* buffer, size_t size) -> size_t {
    if (offset >= bytes->size()) return 0;
    const size_t n = std::min<size_t>(size, static_cast<size_t>(bytes->size() - offset));
    std::memcpy(buffer, bytes->data() + offset, n);
    return n;
  };
  MailReader reader(doc, read, forced, true);
  Checks checks;
  ReaderView view(doc, reader, checks, ReaderOptions{raw, 0});
  reader.Run(view);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kForced[] = {"", "", "utf-8", "koi8-r", "shift_jis", "iso-2022-jp"};
  txfuzz::Input in(data, size);
  const uint8_t control = in.Byte();
  const auto bytes = std::make_shared<const std::string>(in.Rest());
  Read(bytes, kForced[control % (sizeof kForced / sizeof kForced[0])], (control & 0x80) != 0);
  return 0;
}
