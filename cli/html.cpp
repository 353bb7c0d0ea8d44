// txview html: the document as one self-contained HTML page: a panel with the
// mail fields, the text as it was laid out with the mail's structure lines
// set apart, and each attachment as a card in its place, pictures shown.
// Everything from the text is escaped; the only URLs are data: URIs and the
// percent-encoded names of files written beside the page. The page is
// written as the text is read, so its size costs no memory: only the mail
// header waits, for the panel that comes first.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "cli/commands.h"
#include "cli/inputs.h"
#include "cli/output.h"
#include "cli/output_dir.h"
#include "host/filter_charset.h"
#include "mailtext/html_text.h"
#include "reader/reader_view.h"
#include "reader/safe_name.h"

namespace txview {
namespace {

constexpr const char* kStyle = R"(
:root{color-scheme:light dark;--bg:#fff;--fg:#1f2328;--muted:#6a717b;--panel:#f5f6f8;--line:#d8dce1;--link:#0b5cc6}
@media (prefers-color-scheme:dark){:root{--bg:#17191d;--fg:#e4e6e9;--muted:#99a0a8;--panel:#21252b;--line:#3a4049;--link:#86b3f7}}
*{box-sizing:border-box}
body{margin:0;background:var(--bg);color:var(--fg);font:15px/1.5 system-ui,-apple-system,"Segoe UI",Roboto,"Noto Sans","DejaVu Sans",sans-serif}
main{max-width:56rem;margin:0 auto;padding:1.5rem 1.25rem 3rem}
.fields{background:var(--panel);border:1px solid var(--line);border-radius:10px;padding:.8rem 1.1rem;margin:0 0 1.5rem}
.fields dl{display:grid;grid-template-columns:max-content 1fr;gap:.25rem 1.1rem;margin:0}
.fields dl>div{display:contents}
.fields dt{color:var(--muted);font-weight:600}
.fields dd{margin:0;overflow-wrap:anywhere}
.fields .subject dd{font-weight:600}
.text{white-space:pre-wrap;overflow-wrap:anywhere;tab-size:8;
font:13.5px/1.55 ui-monospace,"SF Mono",Menlo,Consolas,"DejaVu Sans Mono","Liberation Mono",monospace}
.mime{color:var(--muted)}
.note{color:var(--muted);font-style:italic}
details.aside{display:inline}
details.aside>summary{display:inline-block;color:var(--muted);cursor:pointer;font:12px/1.6 system-ui,sans-serif;opacity:.8}
details.aside[open]{display:block}
details.aside[open]>summary{display:block}
hr.message{border:0;border-top:1px solid var(--line);margin:2rem 0}
.boundary{color:var(--muted);opacity:.75}
.card{white-space:normal;font:14px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"Noto Sans","DejaVu Sans",sans-serif;
background:var(--panel);border:1px solid var(--line);border-radius:10px;padding:.7rem .9rem;margin:.5rem 0;max-width:100%}
.card img{display:block;max-width:100%;height:auto;margin:0 0 .6rem;border-radius:6px}
.card .name{font-weight:600;overflow-wrap:anywhere}
.card .info,.card .note{color:var(--muted)}
.card .note{display:block;margin-top:.2rem}
.card a{color:var(--link);margin-left:.6rem}
)";

// The most blanks after a card held back to see whether text follows.
constexpr size_t kMaxPendingSpace = 64 * 1024;

std::string SizeText(uint64_t size) { return std::to_string(size) + (size == 1 ? " byte" : " bytes"); }


// The card of each attachment, with its bytes read at once from the text's
// own document, between two read calls.
class Cards {
 public:
  Cards(const Options& options, OutputDir* beside) : options_(options), beside_(beside) {}

  std::vector<ChosenFile> Written;  // the files beside the page, in the order of the cards
  int Status = kExitOk;

  // The card of an attachment of doc, read at once, between two read calls.
  std::string Card(txhost::Document& doc, const ReadBytesFn& bytes, const AttachmentInfo& a, const std::string& label) {
    const std::string number = a.Number();
    const std::string name = a.ShownName();
    std::string info = a.Encoding();
    if (!a.ContentType.empty()) info = a.ContentType + " · " + info;
    std::string url, link, note, download = a.SafeName;
    const char* picture = nullptr;
    try {
      const Data data = Read(doc, bytes, a);
      info += " · " + SizeText(data.Size);
      picture = PictureType(data.Head);
      if (data.Embedded) {
        url = std::string("data:") + (picture != nullptr ? picture : "application/octet-stream") + ";base64," +
              Base64(data.Bytes);
        link = "download";
      } else if (!data.Beside.empty()) {
        url = PercentEncodeName(data.Beside);
        link = "download";
        download = data.Beside;
        note = "saved beside the page as " + txbase::VisibleText(data.Beside);
        if (data.Renamed) note += ", a name no browser opens as a page";
      } else {
        picture = nullptr;
        note = "not in the page: larger than " + SizeText(options_.InlineLimit) +
               "; write the page with -o to have it saved beside, or use txview extract -n " + number;
      }
      if (data.Parts > 0) info += " · in " + std::to_string(data.Parts) + " files";
    } catch (const txhost::IoFault&) {
      throw;  // the file, not this attachment: the page cannot be made
    } catch (const Failure&) {
      throw;  // the folder: full, at a limit, or a name it must not take
    } catch (const std::exception& e) {
      note = std::string("could not be read: ") + e.what();
      ErrorLine("txview: " + label + ": attachment " + number + ": " + e.what());
      Status = kExitError;
    }
    std::string html = "<div class=\"card\" id=\"attachment-" + number + "\">";
    if (picture != nullptr) html += "<img src=\"" + url + "\" alt=\"" + EscapeHtml(name) + "\">";
    html += "<span class=\"name\">" + EscapeHtml(name) + "</span> <span class=\"info\">" + EscapeHtml(info) +
            "</span>";
    if (!link.empty()) html += "<a href=\"" + url + "\" download=\"" + EscapeHtml(download) + "\">" + link + "</a>";
    if (!note.empty()) html += "<span class=\"note\">" + EscapeHtml(note) + "</span>";
    return html + "</div>";
  }

 private:
  // What became of an object's bytes.
  struct Data {
    std::string Bytes;  // all of them, when they fit in the page
    std::string Head;   // the first bytes, for the picture test
    uint64_t Size = 0;
    size_t Parts = 0;   // the files the data runs through, when more than one
    bool Embedded = false;
    std::string Beside;  // the file written beside the page, or empty
    bool Renamed = false;  // its name got a safe extension
  };

  Data Read(txhost::Document& doc, const ReadBytesFn& bytes, const AttachmentInfo& a) {
    Data data;
    std::optional<OutputDir::File> file;
    bool over = false;
    auto each = [&](const char* p, size_t n) {
      if (data.Head.size() < kPictureHead) data.Head.append(p, std::min<size_t>(n, kPictureHead - data.Head.size()));
      if (file) {
        file->Write(p, n);
        return true;
      }
      data.Bytes.append(p, n);
      if (data.Bytes.size() <= options_.InlineLimit) return true;
      over = true;
      if (beside_ == nullptr) return false;  // nowhere to put them: only the size is wanted now
      file.emplace(beside_->Create(a.SafeName));
      file->Write(data.Bytes.data(), data.Bytes.size());
      data.Bytes = std::string();
      return true;
    };
    if (a.Source == AttachmentSource::kObject) {
      std::unique_ptr<txhost::Attachment> stream = doc.OpenObject(a.Object);
      ReadStream(*stream, [&](const char* p, uint32_t n) { return each(p, n); });
      data.Size = stream->Size();
      data.Parts = stream->Parts().size();
      stream->Close();
    } else {
      // Read to its end to know its size, also when the page has no room.
      const uint64_t size = ReadHeld(a, bytes, [&](const char* p, size_t n) {
        if (!over || file) return each(p, n);
        return true;
      });
      data.Size = size;
    }
    data.Embedded = !over;
    if (!over) return data;
    data.Bytes = std::string();
    if (file) {
      file->Finish();
      const std::string& name = a.SafeName;
      const std::string safe = InertFileName(name, PictureType(data.Head), a.ContentType.rfind("text/", 0) == 0);
      data.Renamed = safe != name;
      data.Beside = beside_->Choose(safe, options_.Force);
      Written.push_back(ChosenFile{std::move(*file), data.Beside});
    }
    return data;
  }

  const Options& options_;
  OutputDir* beside_;
};

// The page as the texts are read: for each message a panel with its
// header fields, then its text as the reader's view has it, the mail's
// structure and what the reader is not shown dimmed, each attachment a card
// in its place.
class HtmlPage : public ReaderOutput {
 public:
  HtmlPage(Output& out, Cards& cards, const Options& options, bool beside)
      : out_(out), cards_(cards), options_(options), beside_(beside) {}

  // The text whose messages come next.
  void Start(txhost::Document& doc, const txview::Text& text) {
    doc_ = &doc;
    bytes_ = text.Bytes();
    label_ = text.Label();
  }

  void Header(const MessageHeader& header) override {
    if (!started_) Head(header);
    if (messages_++ > 0) out_.Add("<hr class=\"message\">\n");
    std::string rows;
    for (const auto& [name, value] : header.Fields) {
      std::string cls = name;
      for (char& c : cls) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
      rows += "<div class=\"" + cls + "\"><dt>" + name + "</dt><dd>" + EscapeHtml(value) + "</dd></div>\n";
    }
    if (!rows.empty()) out_.Add("<header class=\"fields\"><dl>\n" + rows + "</dl></header>\n");
    out_.Add("<div class=\"text\">");
  }

  void Text(Role role, MailLineKind kind, std::string_view text, bool ends) override {
    if (!lineOpen_) {
      // The lines a reader is not shown stand folded away, run by run; empty
      // ones open no fold of their own.
      const bool aside = role == Role::kStructure || role == Role::kLeftOut;
      if (aside && !folded_ && ends && text.empty()) {
        ++asideEmpty_;
        return;
      }
      if (aside && !folded_) {
        out_.Add(std::string("<details class=\"aside\"><summary>") +
                 (role == Role::kLeftOut ? "not shown" : kind == MailLineKind::kHeader ? "header" : "structure") +
                 "</summary>");
        folded_ = true;
        for (; asideEmpty_ > 0; --asideEmpty_) out_.Add("<span class=\"mime\"></span>\n");
      } else if (!aside) {
        Unfold();
      }
      cls_ = role == Role::kStructure ? (kind == MailLineKind::kBoundary ? "mime boundary" : "mime")
             : role == Role::kLeftOut ? "mime"
             : role == Role::kNote    ? "note"
                                      : "";
      if (!cls_.empty()) out_.Add("<span class=\"" + std::string(cls_) + "\">");
    }
    lineOpen_ = !ends;
    if (afterCard_ && cls_.empty()) {
      // A card is a block of its own: text behind it in its line shows only
      // when there is some, and no line end follows it, which would show as
      // an empty line.
      if (text.find_first_not_of(" \t") == std::string_view::npos && pendingSpace_.size() < kMaxPendingSpace) {
        pendingSpace_ += text;
        if (ends) {
          pendingSpace_.clear();
          afterCard_ = false;
        }
        return;
      }
      out_.Add(EscapeHtml(pendingSpace_));
      pendingSpace_.clear();
      afterCard_ = false;
    }
    out_.Add(EscapeHtml(text));
    if (!ends) return;
    out_.Add(cls_.empty() ? "\n" : "</span>\n");
  }

  void Attachment(const AttachmentInfo& attachment, Shown shown) override {
    if (shown == Shown::kAsText) return;
    if (lineOpen_ && !cls_.empty()) out_.Add("</span>");  // a card stands in no structure line
    Unfold();
    cls_ = "";
    pendingSpace_.clear();
    out_.Add(cards_.Card(*doc_, bytes_, attachment, label_));
    afterCard_ = true;
    lineOpen_ = true;
  }

  void End() override {
    if (lineOpen_ && !cls_.empty()) out_.Add("</span>");
    Unfold();
    lineOpen_ = false;
    afterCard_ = false;
    pendingSpace_.clear();
    out_.Add("</div>\n");
  }

  void Finish() {
    if (!started_) Head(MessageHeader{});
    out_.Add("</main>\n</body>\n</html>\n");
    out_.Flush();
  }

 private:
  void Unfold() {
    if (folded_) out_.Add("</details>");
    folded_ = false;
    asideEmpty_ = 0;
  }

  // The page's head; its title is the first message's subject.
  void Head(const MessageHeader& header) {
    started_ = true;
    const std::string& subject = header.Field("Subject");
    const std::string file = options_.Files.empty() ? std::string() : options_.Files[0];
    const size_t slash = file.find_last_of('/');
    const std::string title =
        !subject.empty() ? subject : txbase::VisibleText(slash == std::string::npos ? file : file.substr(slash + 1));
    // Nothing may run, load or be sent: the page holds all it shows, but
    // for the pictures written beside it.
    out_.Add(std::string("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:") +
             (beside_ ? " 'self'" : "") +
             "; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'\">\n"
             "<meta name=\"referrer\" content=\"no-referrer\">\n<title>" +
             EscapeHtml(title) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n<main>\n");
  }

  Output& out_;
  Cards& cards_;
  const Options& options_;
  bool beside_;
  txhost::Document* doc_ = nullptr;
  ReadBytesFn bytes_;
  std::string label_;
  bool started_ = false;
  uint64_t messages_ = 0;
  bool lineOpen_ = false;
  bool folded_ = false;       // lines a reader is not shown are being written, folded away
  uint64_t asideEmpty_ = 0;   // empty ones held until a fold opens
  std::string_view cls_;      // the class of the line being written, empty for text
  bool afterCard_ = false;
  std::string pendingSpace_;  // blanks after a card, shown only if text follows
};

void PageOfText(const txhost::FilterApi& api, const Text& text, const Options& options, HtmlPage& page) {
  txhost::Document doc(api);
  doc.SetRawText(true);
  doc.SetKeepObjects(false);
  // The filter reads on while what it read is written as the page, in a
  // thread of its own: for a text large enough to pay for one.
  doc.SetReadAhead(text.Size() >= kReadAheadFrom);
  text.Open(doc, options.FileType);
  page.Start(doc, text);
  MailReader reader(doc, text.Bytes(), options.Charset, true, text.Message());
  ReaderView view(doc, reader, page, ReaderOptions{false, text.Message()});
  reader.Run(view);
}

}  // namespace

int RunHtml(const txhost::FilterApi& api, const Options& options) {
  // The page's own name is checked before anything is read or written.
  std::string folder = ".", pageName;
  const std::string& out = options.OutputFile;
  if (!out.empty()) {
    const size_t slash = out.find_last_of('/');
    if (slash != std::string::npos) folder = slash == 0 ? "/" : out.substr(0, slash);
    pageName = slash == std::string::npos ? out : out.substr(slash + 1);
    struct stat st = {};
    const bool exists = lstat(out.c_str(), &st) == 0;
    if (pageName.empty() || pageName == "." || pageName == ".." || (exists && S_ISDIR(st.st_mode))) {
      throw Failure(out + ": " + std::strerror(EISDIR));
    }
    if (exists && !options.Force) throw Failure(out + ": exists already (--force replaces it)");
  }
  std::optional<OutputDir> dir;
  std::optional<OutputDir::File> pageFile;
  if (!out.empty()) {
    dir.emplace(folder, options.Sync);
    dir->Choose(pageName, options.Force, OutputDir::IfTaken::kFail);  // no file beside it takes its name
    pageFile.emplace(dir->Create(pageName));
  }
  Output page(pageFile ? &*pageFile : nullptr);
  Cards cards(options, dir ? &*dir : nullptr);
  HtmlPage sink(page, cards, options, dir.has_value());
  const bool complete =
      ForEachText(options, [&](const Text& text) { PageOfText(api, text, options, sink); });
  sink.Finish();
  if (pageFile) {
    // The page last, so that it never links to a file not yet named.
    for (ChosenFile& f : cards.Written) f.File.Commit(f.Name, options.Force);
    pageFile->Commit(pageName, options.Force);
  }
  return complete ? cards.Status : kExitError;
}

}  // namespace txview
