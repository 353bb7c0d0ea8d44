// txview html: the document as one self-contained HTML page: a panel with the
// mail fields, the text as it was laid out with the mail's structure lines
// set apart, and each attachment as a card in its place, pictures shown.
// Everything from the text is escaped; the only URLs are data: URIs and the
// percent-encoded names of files written beside the page.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/html_text.h"
#include "cli/mime_lines.h"
#include "cli/output_dir.h"
#include "cli/txview.h"
#include "host/charset.h"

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
.boundary{color:var(--muted);opacity:.75}
.card{white-space:normal;font:14px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"Noto Sans","DejaVu Sans",sans-serif;
background:var(--panel);border:1px solid var(--line);border-radius:10px;padding:.7rem .9rem;margin:.5rem 0;max-width:100%}
.card img{display:block;max-width:100%;height:auto;margin:0 0 .6rem;border-radius:6px}
.card .name{font-weight:600;overflow-wrap:anywhere}
.card .info,.card .note{color:var(--muted)}
.card .note{display:block;margin-top:.2rem}
.card a{color:var(--link);margin-left:.6rem}
)";

// One run of a line: characters, or the object that stands in place of its
// label.
struct Piece {
  std::string Text;       // UTF-8, made visible
  int Object = -1;        // index into HtmlSink::Objects, or -1
};

struct Line {
  std::vector<Piece> Pieces;
  ShownLine Shown;
};

// Takes the whole reading: the page shows the header fields first, and an
// object's bytes are read only after the text, between read calls.
class HtmlSink : public txhost::DocumentSink {
 public:
  void OnText(std::string_view utf8) override {
    const std::string shown = txhost::VisibleText(utf8);
    if (line_.Pieces.empty() || line_.Pieces.back().Object >= 0) line_.Pieces.emplace_back();
    line_.Pieces.back().Text += shown;
    line_.Shown.Text += shown;
  }

  void OnBreak(uint32_t type) override {
    if (type == kBreakForced) return;  // the line goes on
    if (type == kBreakEnd && line_.Pieces.empty()) return;
    EndLine();
  }

  void OnField(const txhost::MailField& field) override {
    if (field.Index < Fields.size()) Fields[field.Index] = txhost::VisibleText(field.Value);
  }

  void OnObject(const txhost::ObjectInfo& object) override {
    Objects.push_back(object);
    line_.Pieces.push_back({{}, static_cast<int>(Objects.size() - 1)});
    line_.Shown.HoldsObject = true;
  }

  void Finish() {
    if (!line_.Pieces.empty()) EndLine();
  }

  std::array<std::string, 3> Fields;  // by tag index: From, Subject, Date
  std::vector<txhost::ObjectInfo> Objects;
  std::vector<Line> Lines;

 private:
  void EndLine() {
    Lines.push_back(std::move(line_));
    line_ = Line{};
  }

  Line line_{{}, {{}, false}};
};

std::string SizeText(uint64_t size) { return std::to_string(size) + (size == 1 ? " byte" : " bytes"); }

// The page being made, and where attachments too large for it go.
class Page {
 public:
  Page(txhost::Document& doc, const Options& options, const OutputDir* beside, std::string pageName)
      : doc_(doc), options_(options), beside_(beside) {
    if (!pageName.empty()) taken_.insert(std::move(pageName));
  }

  std::string Html;
  int Status = kExitOk;

  void Head(const HtmlSink& sink) {
    static constexpr std::array<const char*, 3> kLabels = {"From", "Subject", "Date"};
    static constexpr std::array<const char*, 3> kClasses = {"from", "subject", "date"};
    const std::string& subject = sink.Fields[1];
    const size_t slash = options_.File.find_last_of('/');
    const std::string title = !subject.empty() ? subject
                              : txhost::VisibleText(slash == std::string::npos ? options_.File
                                                                                : options_.File.substr(slash + 1));
    Html += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            // Nothing may run, load or be sent: the page holds all it shows.
            "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data: *; "
            "style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'\">\n"
            "<meta name=\"referrer\" content=\"no-referrer\">\n<title>" +
            EscapeHtml(title) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n<main>\n";
    std::string rows;
    for (size_t i = 0; i < kLabels.size(); ++i) {
      if (sink.Fields[i].empty()) continue;
      rows += std::string("<div class=\"") + kClasses[i] + "\"><dt>" + kLabels[i] + "</dt><dd>" +
              EscapeHtml(sink.Fields[i]) + "</dd></div>\n";
    }
    if (!rows.empty()) Html += "<header class=\"fields\"><dl>\n" + rows + "</dl></header>\n";
  }

  void Body(const HtmlSink& sink) {
    std::vector<ShownLine> shown;
    shown.reserve(sink.Lines.size());
    for (const Line& line : sink.Lines) shown.push_back(line.Shown);
    const bool mail =
        std::any_of(sink.Fields.begin(), sink.Fields.end(), [](const std::string& f) { return !f.empty(); });
    const std::vector<LineKind> kinds = ClassifyLines(shown, mail);
    Html += "<div class=\"text\">";
    for (size_t i = 0; i < sink.Lines.size(); ++i) {
      const Line& line = sink.Lines[i];
      if (kinds[i] != LineKind::kText) {
        Html += kinds[i] == LineKind::kBoundary ? "<span class=\"mime boundary\">" : "<span class=\"mime\">";
        Html += EscapeHtml(line.Shown.Text) + "</span>\n";
        continue;
      }
      // A card is a block of its own: text around it only when there is
      // some, and no line end after it, which would show as an empty line.
      bool afterCard = false;
      for (const Piece& piece : line.Pieces) {
        if (piece.Object >= 0) {
          Card(sink.Objects[static_cast<size_t>(piece.Object)]);
          afterCard = true;
        } else if (!afterCard || piece.Text.find_first_not_of(" \t") != std::string::npos) {
          Html += EscapeHtml(piece.Text);
          afterCard = false;
        }
      }
      if (!afterCard) Html += '\n';
    }
    Html += "</div>\n</main>\n</body>\n</html>\n";
  }

 private:
  // What became of an object's bytes.
  struct Data {
    std::string Bytes;    // all of them, when they fit in the page
    std::string Head;     // the first bytes, for the picture test
    uint64_t Size = 0;
    bool Embedded = false;
    std::string Beside;   // the file written beside the page, or empty
  };

  Data Read(const txhost::ObjectInfo& object) {
    Data data;
    std::unique_ptr<txhost::Attachment> stream = doc_.OpenObject(object);
    std::optional<OutputDir::File> file;
    bool over = false;
    ReadStream(*stream, [&](const char* p, uint32_t n) {
      if (data.Head.size() < kPictureHead) data.Head.append(p, std::min<size_t>(n, kPictureHead - data.Head.size()));
      if (file) {
        file->Write(p, n);
        return true;
      }
      data.Bytes.append(p, n);
      if (data.Bytes.size() <= options_.InlineLimit) return true;
      over = true;
      if (beside_ == nullptr) return false;  // nowhere to put them: only the size is wanted now
      file.emplace(beside_->Create());
      file->Write(data.Bytes.data(), data.Bytes.size());
      data.Bytes.clear();
      return true;
    });
    data.Size = stream->Size();
    stream->Close();
    data.Embedded = !over;
    if (!over) return data;
    data.Bytes.clear();
    if (file) {
      data.Beside = file->Commit(BesideName(object), options_.Force);
      taken_.insert(data.Beside);
    }
    return data;
  }

  // The part files the object's data runs through; none when that cannot be
  // found, which only leaves them out of the card.
  std::vector<std::string> Parts(const txhost::ObjectInfo& object) {
    txhost::ObjectInfo measured = object;
    try {
      doc_.Measure(measured);
    } catch (const std::exception&) {
      return {};
    }
    return measured.Parts;
  }

  // The object's safe file name, numbered past the page and the files this
  // page already links to, which --force must not replace.
  std::string BesideName(const txhost::ObjectInfo& object) const {
    const std::string name = ObjectFileName(object, doc_.Charset());
    std::string candidate = name;
    for (unsigned k = 1; taken_.count(candidate) != 0; ++k) candidate = NumberedName(name, k);
    return candidate;
  }

  void Card(const txhost::ObjectInfo& object) {
    const unsigned index = object.Index + 1;
    std::string name = txhost::VisibleText(ObjectName(object, doc_.Charset()));
    if (name.empty()) name = "(no name)";
    std::string info = object.Encoding();
    std::string url, link, note;
    const char* picture = nullptr;
    try {
      const Data data = Read(object);
      info += " · " + SizeText(data.Size);
      picture = PictureType(data.Head);
      if (data.Embedded) {
        url = std::string("data:") + (picture != nullptr ? picture : "application/octet-stream") + ";base64," +
              Base64(data.Bytes);
        link = "download";
      } else if (!data.Beside.empty()) {
        url = PercentEncodeName(data.Beside);
        link = "download";
        note = "saved beside the page as " + txhost::VisibleText(data.Beside);
      } else {
        picture = nullptr;
        note = "not in the page: larger than " + SizeText(options_.InlineLimit) +
               "; write the page with -o to have it saved beside, or use txview extract -n " +
               std::to_string(index);
      }
    } catch (const std::exception& e) {
      note = std::string("could not be read: ") + e.what();
      std::fflush(stdout);
      std::fprintf(stderr, "txview: %s: attachment %u: %s\n", options_.File.c_str(), index, e.what());
      Status = kExitError;
    }
    if (const size_t parts = Parts(object).size(); parts > 0) info += " · in " + std::to_string(parts) + " files";
    Html += "<div class=\"card\" id=\"attachment-" + std::to_string(index) + "\">";
    if (picture != nullptr) Html += "<img src=\"" + url + "\" alt=\"" + EscapeHtml(name) + "\">";
    Html += "<span class=\"name\">" + EscapeHtml(name) + "</span> <span class=\"info\">" + EscapeHtml(info) +
            "</span>";
    if (!link.empty()) {
      Html += "<a href=\"" + url + "\" download=\"" + EscapeHtml(ObjectFileName(object, doc_.Charset())) + "\">" +
              link + "</a>";
    }
    if (!note.empty()) Html += "<span class=\"note\">" + EscapeHtml(note) + "</span>";
    Html += "</div>";
  }

  txhost::Document& doc_;
  const Options& options_;
  const OutputDir* beside_;
  std::set<std::string> taken_;
};

void WriteAll(const std::string& text, FILE* out) {
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
    throw Failure(std::string("standard output: ") + std::strerror(errno));
  }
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
  txhost::Document doc(api);
  OpenDocument(doc, options);
  HtmlSink sink;
  doc.ReadToEnd(sink);
  sink.Finish();
  std::optional<OutputDir> dir;
  if (!out.empty()) dir.emplace(folder, options.Sync);
  Page page(doc, options, dir ? &*dir : nullptr, pageName);
  page.Head(sink);
  page.Body(sink);
  if (!dir) {
    WriteAll(page.Html, stdout);
    return page.Status;
  }
  OutputDir::File file = dir->Create();
  file.Write(page.Html.data(), page.Html.size());
  file.Commit(pageName, options.Force, OutputDir::IfTaken::kFail);
  return page.Status;
}

}  // namespace txview
