// Arbitrary bytes read as txview's view and html read a text: through the
// filter (linked in), each line with the structure of its mail and its text
// decoded, the reader's view of them and the raw one, each object described
// and, where it is a text part, read and shown. Whatever the input, every
// piece of text handed out must be valid UTF-8 without control characters
// (but tab, form feed and, in lines, line ends), no header value or name may
// hold a line end, every attachment's name must be valid UTF-8 and its file
// name a plain, safe one; attachments come numbered 1, 2, ... without gaps
// (an attached message after those within it), and a part read from the text
// lies within it and decodes to no more bytes than it holds. HTML handed
// out whole (as the page takes it) is sanitized and held to the allow-list,
// and its frame's height estimated within its bound; the HTML of its
// begun-and-ended pairs never overlaps; text lines written as the page's
// plain text close every quotation and signature they open.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <algorithm>

#include "fuzz/common.h"
#include "host/memory_io.h"
#include "mailtext/frame_height.h"
#include "mailtext/html_parse.h"
#include "mailtext/html_sanitize.h"
#include "reader/reader_view.h"
#include "tests/mailtext/sanitize_oracle.h"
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

size_t Count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class Checks : public ReaderOutput {
 public:
  Checks(const ReadBytesFn& bytes, size_t size, bool html) : bytes_(bytes), size_(size), html_(html) {}
  ~Checks() override {
    for (size_t i = 0; i < numbers_.size(); ++i) {
      TXF_CHECK(numbers_[i] == i + 1, "attachment numbers run 1, 2, ...: number %u missing", static_cast<unsigned>(i + 1));
    }
  }
  void Header(const MessageHeader& header) override {
    for (const auto& [name, value] : header.Fields) CheckShown(value, false, "a header value");
    for (const std::string& value : header.Tagged) CheckShown(value, false, "a tagged value");
  }
  // A line of UTF-16 text may hold a line separator, shown as a line end.
  void Text(Role role, MailLineKind, std::string_view text, bool ends) override {
    CheckShown(text, true, "a line");
    if (role == Role::kText && text.find('\n') == std::string_view::npos) plain_.Line(text, ends, written_);
  }
  void Format(const TextFormat& format) override { plain_.SetFormat(format, written_); }
  void AttachedHeader(const std::vector<std::pair<std::string, std::string>>& fields) override {
    for (const auto& [name, value] : fields) CheckShown(value, false, "a header value of a message within");
  }
  void HtmlBegins() override {
    TXF_CHECK(!begun_, "HTML begins while other HTML has not ended");
    begun_ = true;
  }
  void HtmlEnds() override { begun_ = false; }
  bool Html(const HtmlBody& html) override {
    if (!html_) return false;
    TXF_CHECK(html.Bytes.size() <= kMaxHtmlBytes, "HTML within its bound");
    SanitizeOptions options;
    options.Pictures = [](std::string_view) { return std::string("data:image/gif;base64,R0lGODlhAQABAAAAACw="); };
    const SanitizedHtml s = SanitizeHtml(HtmlToUtf8(html.Bytes, charsets_, html.Charset, html.Fallback), options);
    const std::string fault = txmailtest::SanitizedFault(s.Html, false);
    TXF_CHECK(fault.empty(), "the sanitized HTML holds %s", fault.c_str());
    const size_t widths[2] = {854, 358};
    size_t heights[2] = {0, 0};
    EstimateFrameHeights(s.Html, widths, heights, 2);
    TXF_CHECK(heights[0] > 0 && heights[0] <= kMaxFrameHeight && heights[1] <= kMaxFrameHeight,
              "a frame's height within its bounds");
    return true;
  }
  void PlainText(std::string_view text) override { CheckShown(text, true, "plain lines"); }
  void Attachment(const AttachmentInfo& a, Shown) override {
    if (a.Name) TXF_CHECK(IsValidUtf8(*a.Name), "a name is no valid UTF-8");
    CheckShown(a.ShownName(), false, "a shown name");
    const std::string& safe = a.SafeName;
    TXF_CHECK(!safe.empty() && safe != "." && safe != ".." && safe.find('/') == std::string::npos &&
                  safe[0] != '.' && safe[0] != '-',
              "an unsafe file name: %s", safe.c_str());
    if (a.Kind == AttachmentKind::kBody) return;  // the raw view's objects of text parts
    numbers_.insert(std::upper_bound(numbers_.begin(), numbers_.end(), a.Index), a.Index);
    if (a.Source == AttachmentSource::kPart && a.BodyKnown) {
      TXF_CHECK(a.BodyBegin <= a.BodyEnd && a.BodyEnd <= size_, "a part's body lies outside the text");
      uint64_t got = 0;
      try {
        got = ReadPart(a, bytes_, [](const char*, size_t) { return true; });
      } catch (const txhost::HostError&) {
        return;
      }
      TXF_CHECK(!a.Measured || got == a.Size, "a part gives other bytes than its size says");
      // (A uuencoded line says how many bytes it holds, and is filled with
      // zeros where it holds fewer: at most 63 bytes of a line of two.)
      const uint64_t most = a.BodyEnd - a.BodyBegin;
      TXF_CHECK(got <= (a.TransferEncoding.find("uu") != std::string::npos ? 32 * most : most),
                "a part decodes to more bytes than it holds");
    }
  }
  void End() override {
    TXF_CHECK(!begun_, "HTML begun and never ended");
    plain_.End(written_);
    TXF_CHECK(IsValidUtf8(written_), "the text as HTML is no valid UTF-8");
    TXF_CHECK(Count(written_, "<blockquote>") == Count(written_, "</blockquote>"), "every quotation closed");
    TXF_CHECK(Count(written_, "<span") == Count(written_, "</span>"), "every signature closed");
    TXF_CHECK(Count(written_, "<a ") == Count(written_, "</a>"), "every link closed");
    written_.clear();
  }

 private:
  const ReadBytesFn& bytes_;
  size_t size_;
  bool html_;
  Charsets charsets_;
  std::vector<uint32_t> numbers_;
  bool begun_ = false;
  PlainHtml plain_;
  std::string written_;
};

void Read(const std::shared_ptr<const std::string>& bytes, const std::string& forced, bool raw, uint8_t control) {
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
  Checks checks(read, bytes->size(), (control & 0x40) != 0);
  static const Prefer kPrefer[] = {Prefer::kPlain, Prefer::kHtml, Prefer::kPlainAlways, Prefer::kHtml};
  ReaderView view(doc, reader, checks, ReaderOptions{raw, 0, kPrefer[(control >> 3) & 3], (control & 0x20) ? 0u : 40u});
  reader.Run(view);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kForced[] = {"", "", "utf-8", "koi8-r", "shift_jis", "iso-2022-jp"};
  txfuzz::Input in(data, size);
  const uint8_t control = in.Byte();
  const auto bytes = std::make_shared<const std::string>(in.Rest());
  Read(bytes, kForced[control % (sizeof kForced / sizeof kForced[0])], (control & 0x80) != 0, control);
  return 0;
}
