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

// Lines held back while the mail header may still report fields: the header
// ends at the first blank line, and past this much text (or cards) no header
// is left to wait for.
constexpr size_t kHeaderWindow = 64 * 1024;
// The text of a line kept for telling its kind: a longer line is told by its
// first part (a structure line is short) and written as it comes.
constexpr size_t kLineHold = 64 * 1024;
// The page goes out in writes of this size.
constexpr size_t kWriteSize = 64 * 1024;

std::string SizeText(uint64_t size) { return std::to_string(size) + (size == 1 ? " byte" : " bytes"); }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; }

// A file beside the page must not be one a browser opens as a page, or runs,
// when its link is followed: a name with such an extension gets one more,
// the picture's own for a picture (by its bytes), else ".txt".
std::string BesideFileName(const std::string& name, const char* picture) {
  static constexpr std::array<std::string_view, 22> kActive = {
      "html", "htm", "shtml", "shtm", "xhtml", "xht", "svg", "svgz", "xml", "xsl", "xslt",
      "xbl",  "rss", "atom",  "rdf",  "js",    "mjs", "mht", "mhtml", "eml", "hta", "xsd"};
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return name;
  std::string ext;
  for (size_t i = dot + 1; i < name.size(); ++i) ext += Lower(name[i]);
  if (std::find(kActive.begin(), kActive.end(), ext) == kActive.end()) return name;
  const std::string type = picture != nullptr ? picture : "";
  return name + (type == "image/png" ? ".png" : type == "image/jpeg" ? ".jpg" : type == "image/gif" ? ".gif" : ".txt");
}

// Where the page goes: a file being written, or standard output.
class PageOut {
 public:
  explicit PageOut(OutputDir::File* file) : file_(file) {}
  void Add(std::string_view text) {
    buf_ += text;
    if (buf_.size() >= kWriteSize) Flush();
  }
  void Flush() {
    if (file_ != nullptr) {
      file_->Write(buf_.data(), buf_.size());
    } else if (std::fwrite(buf_.data(), 1, buf_.size(), stdout) != buf_.size()) {
      throw Failure(std::string("standard output: ") + std::strerror(errno));
    }
    buf_.clear();
  }

 private:
  OutputDir::File* file_;
  std::string buf_;
};

// The card of each attachment, with its bytes read at once from the text's
// own document, between two read calls.
class Cards {
 public:
  Cards(txhost::Document& doc, const Options& options, OutputDir* beside)
      : doc_(doc), options_(options), beside_(beside) {}

  std::vector<ChosenFile> Written;  // the files beside the page, in the order of the cards
  int Status = kExitOk;

  std::string Card(const txhost::ObjectInfo& object) {
    const unsigned index = object.Index + 1;
    std::string name = txhost::VisibleText(ObjectName(object, doc_.Charset()));
    if (name.empty()) name = "(no name)";
    std::string info = object.Encoding();
    std::string url, link, note, download = ObjectFileName(object, doc_.Charset());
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
        download = data.Beside;
        note = "saved beside the page as " + txhost::VisibleText(data.Beside);
        if (data.Renamed) note += ", a name no browser opens as a page";
      } else {
        picture = nullptr;
        note = "not in the page: larger than " + SizeText(options_.InlineLimit) +
               "; write the page with -o to have it saved beside, or use txview extract -n " +
               std::to_string(index);
      }
      if (data.Parts > 0) info += " · in " + std::to_string(data.Parts) + " files";
    } catch (const txhost::IoFault&) {
      throw;  // the file, not this attachment: the page cannot be made
    } catch (const Failure&) {
      throw;  // the folder: full, at a limit, or a name it must not take
    } catch (const std::exception& e) {
      note = std::string("could not be read: ") + e.what();
      std::fflush(stdout);
      std::fprintf(stderr, "txview: %s: attachment %u: %s\n", options_.File.c_str(), index, e.what());
      Status = kExitError;
    }
    std::string html = "<div class=\"card\" id=\"attachment-" + std::to_string(index) + "\">";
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
      file.emplace(beside_->Create(ObjectFileName(object, doc_.Charset())));
      file->Write(data.Bytes.data(), data.Bytes.size());
      data.Bytes = std::string();
      return true;
    });
    data.Size = stream->Size();
    data.Parts = stream->Parts().size();
    stream->Close();
    data.Embedded = !over;
    if (!over) return data;
    data.Bytes = std::string();
    if (file) {
      file->Finish();
      const std::string name = ObjectFileName(object, doc_.Charset());
      const std::string safe = BesideFileName(name, PictureType(data.Head));
      data.Renamed = safe != name;
      data.Beside = beside_->Choose(safe, options_.Force);
      Written.push_back(ChosenFile{std::move(*file), data.Beside});
    }
    return data;
  }

  txhost::Document& doc_;
  const Options& options_;
  OutputDir* beside_;
};

bool Blank(const std::string& text) { return text.find_first_not_of(" \t\f") == std::string::npos; }

// The page as the text is read. Lines wait while the mail header may still
// report fields; after that each line is told its kind when it ends (or,
// when long, once its first part is in) and written at once.
class HtmlPage : public txhost::DocumentSink {
 public:
  HtmlPage(PageOut& out, Cards& cards, const Options& options, bool beside)
      : out_(out), cards_(cards), options_(options), beside_(beside) {}

  void OnText(std::string_view utf8) override {
    const std::string shown = txhost::VisibleText(utf8);
    if (open_) {
      PutText(shown);
      return;
    }
    if (line_.empty() || line_.back().Card) line_.push_back({});
    line_.back().Text += shown;
    if (text_.Text.size() < kLineHold) text_.Text.append(shown, 0, std::min(shown.size(), kLineHold - text_.Text.size()));
    lineBytes_ += shown.size();
    Overflow();
  }

  void OnBreak(uint32_t type) override {
    if (type == kBreakForced) return;  // the line goes on
    if (type == kBreakEnd && line_.empty() && !open_) return;
    EndLine();
  }

  void OnField(const txhost::MailField& field) override {
    if (field.Index < fields_.size()) fields_[field.Index] = txhost::VisibleText(field.Value);
  }

  void OnObject(const txhost::ObjectInfo& object) override {
    std::string card = cards_.Card(object);
    if (open_) {
      PutCard(card);
      return;
    }
    heldCards_ += card.size();
    line_.push_back({std::move(card), true});
    text_.HoldsObject = true;
    Overflow();
  }

  void Finish() {
    if (open_ || !line_.empty()) EndLine();
    Release();
    out_.Add("</div>\n</main>\n</body>\n</html>\n");
    out_.Flush();
  }

 private:
  struct Piece {
    std::string Text;   // visible UTF-8, or a card's HTML
    bool Card = false;
  };
  struct HeldLine {
    std::vector<Piece> Pieces;
    ShownLine Shown;
  };

  // A line too long to hold, or held text past the header's window.
  void Overflow() {
    if (!released_ && held_ + lineBytes_ + heldCards_ > kHeaderWindow) Release();
    if (released_ && lineBytes_ > kLineHold) Open();
  }

  void EndLine() {
    if (!open_) {
      if (!released_) {
        const bool blank = !text_.HoldsObject && Blank(text_.Text);
        held_ += lineBytes_;
        heldLines_.push_back({std::move(line_), std::move(text_)});
        ResetLine();
        if (blank) Release();
        return;
      }
      Open();
    }
    if (kind_ != LineKind::kText) {
      out_.Add("</span>\n");
    } else if (!afterCard_) {
      out_.Add("\n");
    }
    open_ = false;
  }

  void ResetLine() {
    line_.clear();
    text_ = ShownLine{{}, false};
    lineBytes_ = 0;
  }

  // Tells the line in hand its kind and writes what it holds so far.
  void Open() {
    kind_ = classifier_->Next(text_);
    open_ = true;
    afterCard_ = false;
    pendingSpace_.clear();
    if (kind_ != LineKind::kText) {
      out_.Add(kind_ == LineKind::kBoundary ? "<span class=\"mime boundary\">" : "<span class=\"mime\">");
    }
    std::vector<Piece> pieces = std::move(line_);
    ResetLine();
    for (const Piece& piece : pieces) {
      if (piece.Card) {
        PutCard(piece.Text);
      } else {
        PutText(piece.Text);
      }
    }
  }

  // A card is a block of its own: text around it shows only when there is
  // some, and no line end follows it, which would show as an empty line.
  void PutText(const std::string& shown) {
    if (kind_ == LineKind::kText && afterCard_) {
      if (shown.find_first_not_of(" \t") == std::string::npos && pendingSpace_.size() < kLineHold) {
        pendingSpace_ += shown;
        return;
      }
      out_.Add(EscapeHtml(pendingSpace_));
      pendingSpace_.clear();
      afterCard_ = false;
    }
    out_.Add(EscapeHtml(shown));
  }

  void PutCard(const std::string& card) {
    if (kind_ != LineKind::kText) {
      out_.Add("</span>");  // a structure line holds no card: the rest of it is text
      kind_ = LineKind::kText;
    }
    pendingSpace_.clear();
    out_.Add(card);
    afterCard_ = true;
  }

  // The header panel, then every line held so far.
  void Release() {
    if (released_) return;
    released_ = true;
    Head();
    const bool mail = std::any_of(fields_.begin(), fields_.end(), [](const std::string& f) { return !f.empty(); });
    classifier_.emplace(mail);
    std::vector<Piece> current = std::move(line_);
    ShownLine currentText = std::move(text_);
    const size_t currentBytes = lineBytes_;
    for (HeldLine& held : heldLines_) {
      line_ = std::move(held.Pieces);
      text_ = std::move(held.Shown);
      EndLine();
    }
    heldLines_ = std::vector<HeldLine>();
    line_ = std::move(current);
    text_ = std::move(currentText);
    lineBytes_ = currentBytes;
  }

  void Head() {
    static constexpr std::array<const char*, 3> kLabels = {"From", "Subject", "Date"};
    static constexpr std::array<const char*, 3> kClasses = {"from", "subject", "date"};
    const std::string& subject = fields_[1];
    const size_t slash = options_.File.find_last_of('/');
    const std::string title = !subject.empty() ? subject
                              : txhost::VisibleText(slash == std::string::npos ? options_.File
                                                                                : options_.File.substr(slash + 1));
    // Nothing may run, load or be sent: the page holds all it shows, but
    // for the pictures written beside it.
    out_.Add(std::string("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:") +
             (beside_ ? " 'self'" : "") +
             "; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'\">\n"
             "<meta name=\"referrer\" content=\"no-referrer\">\n<title>" +
             EscapeHtml(title) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n<main>\n");
    std::string rows;
    for (size_t i = 0; i < kLabels.size(); ++i) {
      if (fields_[i].empty()) continue;
      rows += std::string("<div class=\"") + kClasses[i] + "\"><dt>" + kLabels[i] + "</dt><dd>" +
              EscapeHtml(fields_[i]) + "</dd></div>\n";
    }
    if (!rows.empty()) out_.Add("<header class=\"fields\"><dl>\n" + rows + "</dl></header>\n");
    out_.Add("<div class=\"text\">");
  }

  PageOut& out_;
  Cards& cards_;
  const Options& options_;
  bool beside_;
  std::array<std::string, 3> fields_;  // by tag index: From, Subject, Date
  bool released_ = false;
  std::vector<HeldLine> heldLines_;
  size_t held_ = 0;       // text bytes of the held lines
  size_t heldCards_ = 0;  // bytes of the cards held
  std::optional<LineClassifier> classifier_;
  // The line in hand, until it is open.
  std::vector<Piece> line_;
  ShownLine text_{{}, false};  // its text, up to kLineHold, for its kind
  size_t lineBytes_ = 0;
  // The line being written.
  bool open_ = false;
  LineKind kind_ = LineKind::kText;
  bool afterCard_ = false;
  std::string pendingSpace_;  // blanks after a card, shown only if text follows
};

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
  doc.SetKeepObjects(false);
  OpenDocument(doc, options);
  std::optional<OutputDir> dir;
  std::optional<OutputDir::File> pageFile;
  if (!out.empty()) {
    dir.emplace(folder, options.Sync);
    dir->Choose(pageName, options.Force, OutputDir::IfTaken::kFail);  // no file beside it takes its name
    pageFile.emplace(dir->Create(pageName));
  }
  PageOut page(pageFile ? &*pageFile : nullptr);
  Cards cards(doc, options, dir ? &*dir : nullptr);
  HtmlPage sink(page, cards, options, dir.has_value());
  doc.ReadToEnd(sink);
  sink.Finish();
  if (pageFile) {
    // The page last, so that it never links to a file not yet named.
    for (ChosenFile& f : cards.Written) f.File.Commit(f.Name, options.Force);
    pageFile->Commit(pageName, options.Force);
  }
  return cards.Status;
}

}  // namespace txview
