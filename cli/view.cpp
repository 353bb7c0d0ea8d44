// txview view: the document as a reader wants it. The mail fields come first
// as a header block; the text follows in UTF-8, with each attachment as a
// marked line in place of its label.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/txview.h"
#include "host/charset.h"

namespace txview {
namespace {

// Text held back while the mail header may still report fields: the header
// ends at the first blank line, and past this much text no header is left
// to wait for.
constexpr size_t kHeaderWindow = 64 * 1024;

const char* EncodingWord(const txhost::ObjectInfo& object) {
  const std::string encoding = object.Encoding();
  if (encoding == "uuencode") return "uuencoded";
  if (encoding == "xxencode") return "xxencoded";
  if (encoding == "table") return "encoded with its own table";
  return "base64";
}

bool Blank(const std::string& line) {
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\n') return false;
  }
  return true;
}

class ViewSink : public txhost::DocumentSink {
 public:
  explicit ViewSink(uint32_t charset) : charset_(charset) {}

  // The document shows its text visible already. Once the header block is
  // out, text goes straight into the output, a line of any length too.
  void OnText(std::string_view utf8) override {
    if (released_) {
      out_ += utf8;
      lineHasText_ = true;
    } else {
      line_ += utf8;
      if (held_.size() + line_.size() <= kHeaderWindow) return;
      Release();  // no header is that long
      out_ += line_;
      lineHasText_ = !line_.empty();
      line_.clear();
    }
    if (out_.size() >= kWriteSize) Write();
  }

  void OnBreak(uint32_t type) override {
    if (type == kBreakForced) return;  // the line goes on
    if (released_) {
      if (type == kBreakEnd && !lineHasText_) return;
      out_ += '\n';
      lineHasText_ = false;
      if (out_.size() >= kWriteSize) Write();
      return;
    }
    if (type == kBreakEnd && line_.empty()) return;
    line_ += '\n';
    EndLine();
  }

  // Each field is reported once; the block shows them in the order From,
  // Subject, Date whatever their order in the mail.
  void OnField(const txhost::MailField& field) override {
    if (field.Index < header_.size()) {
      header_[field.Index] = std::string(field.Label()) + ": " + txhost::VisibleText(field.Value) + "\n";
    }
  }

  void OnObject(const txhost::ObjectInfo& object) override {
    const std::string mark = Mark(object);
    OnText(mark);
  }

  // Whatever is still held back goes out at the end.
  void Finish() {
    if (released_ ? lineHasText_ : !line_.empty()) OnBreak(kBreakLine);
    Release();
    Write();
  }

 private:
  std::string Mark(const txhost::ObjectInfo& object) const {
    std::string name = txhost::VisibleText(ObjectName(object, charset_));
    if (name.empty()) name = "(no name)";
    std::string mark = "[attachment " + std::to_string(object.Index + 1) + ": " + name + ", " + EncodingWord(object);
    if (object.Measured) {
      mark += ", " + std::to_string(object.Size) + (object.Size == 1 ? " byte" : " bytes");
      if (!object.Parts.empty()) mark += ", in " + std::to_string(object.Parts.size()) + " files";
    } else {
      mark += ", size unknown";
    }
    return mark + "]";
  }

  // Output goes out in large writes.
  static constexpr size_t kWriteSize = 64 * 1024;

  void Write() {
    if (std::fwrite(out_.data(), 1, out_.size(), stdout) != out_.size()) {
      throw Failure(std::string("standard output: ") + std::strerror(errno));
    }
    out_.clear();
  }

  void EndLine() {
    if (released_) {
      out_ += line_;
      if (out_.size() >= kWriteSize) Write();
    } else {
      held_ += line_;
      if (Blank(line_) || held_.size() > kHeaderWindow) Release();
    }
    line_.clear();
  }

  void Release() {
    if (released_) return;
    released_ = true;
    std::string block;
    for (const std::string& field : header_) block += field;
    if (!block.empty()) out_ += block + '\n';
    out_ += held_;
    held_.clear();
  }

  uint32_t charset_;
  std::string line_;
  std::array<std::string, 3> header_;  // by tag index: From, Subject, Date
  std::string held_;
  std::string out_;  // written, not yet handed to stdout
  bool released_ = false;
  bool lineHasText_ = false;  // once released: the line being written holds text
};

}  // namespace

int RunView(const txhost::FilterApi& api, const Options& options) {
  txhost::Document doc(api);
  doc.SetVisibleText(true);
  OpenDocument(doc, options);
  doc.SetMeasureObjects(true);
  doc.SetKeepObjects(false);
  ViewSink sink(doc.Charset());
  doc.ReadToEnd(sink);
  sink.Finish();
  return kExitOk;
}

}  // namespace txview
