// txview html: the document as one self-contained HTML page, as a mail
// reader shows a mail: a panel with the mail fields; its HTML sanitized in a
// sandboxed frame with its cid: pictures in place, or its plain text with
// its quotations and links; attached messages as cards within; each
// attachment as a card in its place, pictures shown; the source of each
// message folded away at its end. Everything from the text is escaped or
// sanitized; the page's own URLs are data: URIs and the percent-encoded
// names of files written beside it, and the links of the text open apart
// from it. The page is written as the text is read: only the mail header
// waits, for the panel that comes first, and a mail's HTML, for the pictures
// of its multipart/related (each wait bounded).
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "cli/commands.h"
#include "cli/inputs.h"
#include "cli/output.h"
#include "cli/output_dir.h"
#include "host/filter_charset.h"
#include "mailtext/frame_height.h"
#include "mailtext/html_parse.h"
#include "mailtext/html_sanitize.h"
#include "mailtext/html_text.h"
#include "mailtext/plain_html.h"
#include "reader/reader_view.h"
#include "reader/safe_name.h"

namespace txview {
namespace {

constexpr const char* kStyle = R"(
:root{color-scheme:light dark;--bg:#fff;--fg:#1f2328;--muted:#6a717b;--panel:#f5f6f8;--line:#d8dce1;--link:#0b5cc6;--quote:#c5ccd4}
@media (prefers-color-scheme:dark){:root{--bg:#17191d;--fg:#e4e6e9;--muted:#99a0a8;--panel:#21252b;--line:#3a4049;--link:#86b3f7;--quote:#4a525c}}
*{box-sizing:border-box}
body{margin:0;background:var(--bg);color:var(--fg);font:15px/1.5 system-ui,-apple-system,"Segoe UI",Roboto,"Noto Sans","DejaVu Sans",sans-serif}
main{max-width:56rem;margin:0 auto;padding:1.5rem 1.25rem 3rem}
article.message{margin:0 0 2rem}
article.message+article.message{border-top:1px solid var(--line);padding-top:2rem}
.fields{background:var(--panel);border:1px solid var(--line);border-radius:10px;padding:.8rem 1.1rem;margin:0 0 1.25rem}
.fields dl{display:grid;grid-template-columns:max-content 1fr;gap:.25rem 1.1rem;margin:0}
.fields dl>div{display:contents}
.fields dt{color:var(--muted);font-weight:600}
.fields dd{margin:0;overflow-wrap:anywhere}
.fields .subject dd{font-weight:600}
.text{white-space:pre-wrap;overflow-wrap:anywhere;tab-size:8;margin:0 0 1rem;
font:13.5px/1.55 ui-monospace,"SF Mono",Menlo,Consolas,"DejaVu Sans Mono","Liberation Mono",monospace}
.text.plain{font:15px/1.55 system-ui,-apple-system,"Segoe UI",Roboto,"Noto Sans","DejaVu Sans",sans-serif}
.text a{color:var(--link)}
.text blockquote{margin:.25em 0 .25em .15em;padding:0 0 0 .85em;border-left:3px solid var(--quote);color:var(--muted)}
.signature{color:var(--muted);opacity:.85}
.note{color:var(--muted);font-style:italic;font-size:13.5px;margin:.3rem 0 .8rem;white-space:pre-wrap;overflow-wrap:anywhere}
iframe.mail{display:block;width:100%;height:var(--h,70vh);border:1px solid var(--line);border-radius:10px;background:#fff;margin:0 0 1rem;resize:vertical;overflow:auto}
@media (max-width:40rem){iframe.mail{height:var(--hn,var(--h,70vh))}}
section.attached{border:1px solid var(--line);border-left:4px solid var(--link);border-radius:10px;padding:.9rem 1.1rem .6rem;margin:1rem 0}
section.attached>.title{color:var(--muted);font-weight:600;margin:0 0 .7rem}
details.source{margin:.8rem 0 0}
details.source>summary{color:var(--muted);cursor:pointer;font:12px/1.6 system-ui,sans-serif;opacity:.8}
details.source>.lines{white-space:pre-wrap;overflow-wrap:anywhere;tab-size:8;color:var(--muted);background:var(--panel);
border-radius:8px;padding:.6rem .8rem;margin:.4rem 0 0;font:12px/1.5 ui-monospace,"SF Mono",Menlo,Consolas,"DejaVu Sans Mono",monospace}
.boundary,.gap{opacity:.75}
.card{white-space:normal;font:14px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"Noto Sans","DejaVu Sans",sans-serif;
background:var(--panel);border:1px solid var(--line);border-radius:10px;padding:.7rem .9rem;margin:.5rem 0;max-width:100%}
.card img{display:block;max-width:100%;height:auto;margin:0 0 .6rem;border-radius:6px}
.card .name{font-weight:600;overflow-wrap:anywhere}
.card .info,.card .note{color:var(--muted)}
.card .note{display:block;margin:.2rem 0 0}
.card a{color:var(--link);margin-left:.6rem}
)";

std::string SizeText(uint64_t size) { return std::to_string(size) + (size == 1 ? " byte" : " bytes"); }


// The card of each attachment, with its bytes read at once from the text's
// own document, between two read calls.
class Cards {
 public:
  Cards(const Options& options, OutputDir* beside) : options_(options), beside_(beside) {}

  std::vector<ChosenFile> Written;  // the files beside the page, in the order of the cards
  int Status = kExitOk;

  // The card of an attachment of doc, read at once, between two read calls;
  // *picture, when given, gets the data: URI of a picture put into the page.
  std::string Card(txhost::Document& doc, const ReadBytesFn& bytes, const AttachmentInfo& a, const std::string& label,
                   std::string* picture = nullptr, const char* cls = "card") {
    const std::string number = a.Number();
    const std::string name = a.ShownName();
    std::string info = a.Encoding();
    if (!a.ContentType.empty()) info = a.ContentType + " · " + info;
    std::string url, link, note, download = a.SafeName;
    const char* type = nullptr;
    try {
      const Data data = Read(doc, bytes, a);
      info += " · " + SizeText(data.Size);
      type = PictureType(data.Head);
      if (data.Embedded) {
        url = std::string("data:") + (type != nullptr ? type : "application/octet-stream") + ";base64," +
              Base64(data.Bytes);
        if (picture != nullptr && type != nullptr) *picture = url;
        link = "download";
      } else if (!data.Beside.empty()) {
        url = PercentEncodeName(data.Beside);
        link = "download";
        download = data.Beside;
        note = "saved beside the page as " + txbase::VisibleText(data.Beside);
        if (data.Renamed) note += ", a name no browser opens as a page";
      } else {
        type = nullptr;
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
    std::string html = std::string("<div class=\"") + cls + "\" id=\"attachment-" + number + "\">";
    if (type != nullptr) html += "<img src=\"" + url + "\" alt=\"" + EscapeHtml(name) + "\">";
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

// The page as the texts are read: for each message a card with a panel of
// its header fields, then its text as the reader's view has it (plain text
// with its quotations and links, the mail's HTML sanitized in a sandboxed
// frame), each attachment a card in its place, each attached message a
// card within it, and at the card's end one fold with the message's source:
// its raw header, its structure lines and the lines the reader is not shown.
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
    mail_ = header.Mail;
    messages_.clear();
    messages_.push_back({});
    sourceBytes_ = 0;
    pictures_.clear();
    pictureBytes_ = 0;
    tooLarge_.clear();
    Put("<article class=\"message\">\n");
    Panel(header.Fields);
  }

  void Format(const TextFormat& format) override {
    html_.clear();
    plain_.SetFormat(format, html_);
    if (!html_.empty()) PutText(html_);
  }

  void Text(Role role, MailLineKind kind, std::string_view text, bool ends) override {
    if (role == Role::kStructure || role == Role::kLeftOut) {
      Source(kind, text, ends);
      return;
    }
    if (afterCard_) {
      // A card is a block of its own: the rest of the line it stood in
      // shows only when there is some.
      afterCard_ = !ends;
      if (text.find_first_not_of(" \t") == std::string_view::npos) return;
    }
    if (!messages_.empty()) messages_.back().TextSince = true;
    if (role == Role::kNote) {
      note_ += text;
      if (!ends) return;
      CloseBlock();
      Put("<p class=\"note\">" + EscapeHtml(note_) + "</p>\n");
      note_.clear();
      return;
    }
    html_.clear();
    if (!mail_) {
      OpenBlock(Block::kMono);
      AppendEscapedHtml(text, html_);
      if (ends) html_ += '\n';
      Put(html_);
      return;
    }
    plain_.Line(text, ends, html_);
    if (!html_.empty()) PutText(html_);
  }

  void PlainText(std::string_view text) override {
    if (mail_ || afterCard_) {
      ReaderOutput::PlainText(text);
      return;
    }
    OpenBlock(Block::kMono);
    html_.clear();
    AppendEscapedHtml(text, html_);
    Put(html_);
  }

  void Attachment(const AttachmentInfo& attachment, Shown shown) override {
    if (shown == Shown::kAsText) return;
    CloseBlock();
    if (shown == Shown::kFramed) {
      // The end of a message within the mail: its bytes, its source.
      Put(cards_.Card(*doc_, bytes_, attachment, label_, nullptr, "card message-file"));
      if (messages_.size() > 1) {
        EndMessage();
        Put("</section>\n");
      }
      return;
    }
    std::string picture;
    const std::string card = cards_.Card(*doc_, bytes_, attachment, label_, &picture);
    const std::string& id = attachment.ContentId;
    if (!id.empty()) {
      // A picture the mail's HTML may place.
      if (!picture.empty() && pictureBytes_ + picture.size() <= kMaxPictureBytes) {
        pictureBytes_ += picture.size();
        pictures_[id] = std::move(picture);
      } else if (!picture.empty() || attachment.ContentType.rfind("image/", 0) == 0) {
        tooLarge_.insert(id);
      }
    }
    if (holding_ && !id.empty()) {
      Hold(card, id);
    } else {
      Put(card);
    }
    afterCard_ = attachment.Source == AttachmentSource::kObject;
  }

  void AttachedBegins(const AttachmentInfo& named) override {
    CloseBlock();
    Put("<section class=\"message attached\" id=\"message-" + named.Number() + "\">\n<div class=\"title\">" +
        EscapeHtml("Attached message " + named.Number() + (named.Name ? ": " + named.ShownName() : std::string())) +
        "</div>\n");
    messages_.push_back({});
  }

  void AttachedHeader(const std::vector<std::pair<std::string, std::string>>& fields) override {
    CloseBlock();
    Panel(fields);
  }

  // A plain text left out for the HTML goes without saying, as in a mail
  // reader (the source has it); HTML left out does not.
  void AlternativeLeftOut(bool html) override {
    if (html) ReaderOutput::AlternativeLeftOut(html);
  }

  void HtmlBegins() override {
    if (!mail_) return;
    CloseBlock();  // no block of text stands across what is held
    holding_ = true;
  }

  bool Html(const HtmlBody& html) override {
    frame_ = Frame{true, HtmlToUtf8(html.Bytes, charsets_, html.Charset, html.Fallback), html.Cut};
    frame_.Utf8.shrink_to_fit();  // the conversion leaves room for three times the bytes
    if (!holding_) ShowFrame();
    return true;
  }

  void HtmlEnds() override {
    if (frame_.Active) ShowFrame();
    Release();
  }

  void End() override {
    if (frame_.Active) ShowFrame();
    Release();
    CloseBlock();
    if (!note_.empty()) Text(Role::kNote, MailLineKind::kBody, "", true);
    afterCard_ = false;
    // Messages within the mail whose end never came end with it.
    while (messages_.size() > 1) {
      EndMessage();
      Put("</section>\n");
    }
    if (!messages_.empty()) EndMessage();
    messages_.clear();
    Put("</article>\n");
  }

  void Finish() {
    if (!started_) Head(MessageHeader{});
    out_.Add("</main>\n</body>\n</html>\n");
    out_.Flush();
  }

 private:
  enum class Block : uint8_t { kNone, kPlain, kMono };
  // A message of the page: the outer one, or one within it.
  struct Message {
    std::string Source;     // its source lines, as HTML
    uint64_t SourceLeft = 0;  // bytes of them past what is held
    bool SourceOpen = false;  // a source line goes on
    bool TextSince = false;   // text was shown since the last source line
  };
  // The mail's HTML, waiting for its pictures.
  struct Frame {
    bool Active = false;
    std::string Utf8;
    bool Cut = false;
  };
  // A piece of the page held while the HTML waits for its pictures: the card
  // of a picture it may place, or anything else.
  struct Held {
    std::string Html;
    std::string ContentId;  // of the picture; empty for anything else
  };

  // The most bytes of pictures put in place in the HTML of one message, as
  // data: URIs; the most bytes of the page held while HTML waits for its
  // pictures; the most bytes of a message's source held for its fold (those
  // of a message and the messages within it together).
  static constexpr size_t kMaxPictureBytes = 16u << 20;
  static constexpr size_t kMaxHeldBytes = 32u << 20;
  static constexpr size_t kMaxSourceBytes = 1u << 20;
  // The frame's width in a wide window, and in a narrow one (under 40rem):
  // the page's width less its margins.
  static constexpr size_t kWideFrame = 854;
  static constexpr size_t kNarrowFrame = 358;

  void Put(std::string_view html) {
    if (holding_) {
      Hold(html, {});
      return;
    }
    out_.Add(html);
  }

  void Hold(std::string_view html, const std::string& contentId) {
    if (contentId.empty() && !held_.empty() && held_.back().ContentId.empty()) {
      held_.back().Html += html;
    } else {
      held_.push_back({std::string(html), contentId});
    }
    heldBytes_ += html.size();
    if (heldBytes_ <= kMaxHeldBytes) return;
    // Too much to wait for: the HTML shows with the pictures come so far,
    // if it is here; the rest of them are cards.
    if (frame_.Active) ShowFrame();
    Release();
  }

  // What was held goes out: the frame first, then the rest in order but
  // for the cards of pictures the frame placed.
  void Release() {
    holding_ = false;
    std::vector<Held> held = std::move(held_);
    held_ = {};
    heldBytes_ = 0;
    for (const Held& h : held) {
      if (h.ContentId.empty() || placed_.count(h.ContentId) == 0) out_.Add(h.Html);
    }
    placed_.clear();
  }

  // Text lines of a mail, as HTML.
  void PutText(const std::string& html) {
    OpenBlock(Block::kPlain);
    Put(html);
  }

  void OpenBlock(Block block) {
    if (block_ == block) return;
    CloseBlock();
    Put(block == Block::kPlain ? "<div class=\"text plain\">" : "<div class=\"text\">");
    block_ = block;
  }

  void CloseBlock() {
    std::string html;
    plain_.End(html);
    if (block_ == Block::kNone) return;
    Put(html);
    Put("</div>\n");
    block_ = Block::kNone;
  }

  void Panel(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string rows;
    for (const auto& [name, value] : fields) {
      std::string cls = name;
      for (char& c : cls) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
      rows += "<div class=\"" + cls + "\"><dt>" + name + "</dt><dd>" + EscapeHtml(value) + "</dd></div>\n";
    }
    if (!rows.empty()) Put("<header class=\"fields\"><dl>\n" + rows + "</dl></header>\n");
  }

  // A line of the source of the message in hand.
  void Source(MailLineKind kind, std::string_view text, bool ends) {
    if (messages_.empty()) return;
    Message& m = messages_.back();
    const bool goesOn = m.SourceOpen;  // a piece of a line begun
    std::string html;
    if (!goesOn) {
      if (m.TextSince && !m.Source.empty()) html += "<span class=\"gap\">\u22EF</span>\n";
      m.TextSince = false;
      html += kind == MailLineKind::kBoundary ? "<span class=\"mime boundary\">" : "<span class=\"mime\">";
    }
    AppendEscapedHtml(text, html);
    if (ends) html += "</span>\n";
    if (sourceBytes_ + html.size() > kMaxSourceBytes) {
      // Past what is held: counted, and the line begun closed.
      m.SourceLeft += text.size() + (ends ? 1 : 0);
      if (goesOn && ends) m.Source += "</span>\n";
      m.SourceOpen = goesOn && !ends;
      return;
    }
    sourceBytes_ += html.size();
    m.Source += html;
    m.SourceOpen = !ends;
  }

  // The message in hand ends: its source folded away.
  void EndMessage() {
    CloseBlock();
    Message m = std::move(messages_.back());
    messages_.pop_back();
    if (m.SourceOpen) m.Source += "</span>\n";
    if (m.SourceLeft > 0) {
      m.Source += "<span class=\"note\">" +
                  EscapeHtml("[" + std::to_string(m.SourceLeft) +
                             " more bytes of the source are not shown here; txview view --raw shows them]") +
                  "</span>\n";
    }
    sourceBytes_ -= std::min(sourceBytes_, m.Source.size());
    if (m.Source.empty()) return;
    Put("<details class=\"source\"><summary>source</summary><div class=\"lines\">");
    Put(m.Source);
    Put("</div></details>\n");
  }

  // The mail's HTML in its frame.
  void ShowFrame() {
    Frame frame = std::move(frame_);
    frame_ = Frame{};
    size_t missing = 0;
    SanitizeOptions so;
    so.RemoteImages = options_.RemoteImages;
    so.Pictures = [&](std::string_view id) -> std::string {
      const auto it = pictures_.find(std::string(id));
      if (it != pictures_.end()) {
        placed_.insert(it->first);
        return it->second;
      }
      if (tooLarge_.count(std::string(id)) > 0) ++missing;
      return {};
    };
    SanitizedHtml html = SanitizeHtml(frame.Utf8, so);
    frame.Utf8 = std::string();
    CloseBlock();  // (into what is held, if anything is: the frame goes before it)
    const bool holding = holding_;
    holding_ = false;
    if (html.RemotePictures > 0 && !options_.RemoteImages) {
      std::string hosts;
      for (size_t i = 0; i < html.RemoteHosts.size() && i < 3; ++i) hosts += (i > 0 ? ", " : "") + html.RemoteHosts[i];
      if (html.RemoteHosts.size() > 3) hosts += " and " + std::to_string(html.RemoteHosts.size() - 3) + " more";
      NoteLine("[" + std::to_string(html.RemotePictures) +
               (html.RemotePictures == 1 ? " picture" : " pictures") + " from the web not loaded" +
               (hosts.empty() ? std::string() : " (" + hosts + ")") + "; txview html --remote-images loads them]");
    }
    const std::string id = "frame-" + std::to_string(++frames_);
    // A little more than the estimate, which falls short more often than
    // not; and the frame's border.
    const size_t widths[2] = {kWideFrame, kNarrowFrame};
    size_t heights[2] = {0, 0};
    EstimateFrameHeights(html.Html, widths, heights, 2);
    const size_t wide = heights[0] * 21 / 20 + 2;
    const size_t narrow = heights[1] * 21 / 20 + 2;
    Put("<iframe class=\"mail\" id=\"" + id + "\" title=\"the message as HTML\" style=\"--h:" + std::to_string(wide) +
        "px;--hn:" + std::to_string(narrow) +
        "px\" sandbox=\"allow-popups allow-popups-to-escape-sandbox\" referrerpolicy=\"no-referrer\" srcdoc=\"");
    // (In pieces: the document may be large.)
    Put(EscapeHtml(FrameDocumentHead(options_.RemoteImages)));
    for (size_t at = 0; at < html.Html.size(); at += kEscapePiece) {
      Put(EscapeHtml(std::string_view(html.Html).substr(at, kEscapePiece)));
    }
    html.Html = std::string();
    Put(EscapeHtml(kFrameDocumentTail));
    Put("\"></iframe>\n");
    for (const std::string& note : html.Notes) NoteLine(note);
    if (missing > 0) {
      NoteLine("[" + std::to_string(missing) + (missing == 1 ? " picture" : " pictures") +
               " of the HTML not in place: larger than " + SizeText(options_.InlineLimit) + ", or past " +
               SizeText(kMaxPictureBytes) + " of pictures in all; each has its card]");
    }
    if (frame.Cut) NoteLine("[the rest of the HTML was left out: it is larger than 16 MiB]");
    holding_ = holding;
  }

  void NoteLine(const std::string& text) { Put("<p class=\"note\">" + EscapeHtml(text) + "</p>\n"); }

  // The page's head; its title is the first message's subject.
  void Head(const MessageHeader& header) {
    started_ = true;
    const std::string& subject = header.Field("Subject");
    const std::string file = options_.Files.empty() ? std::string() : options_.Files[0];
    const size_t slash = file.find_last_of('/');
    const std::string title =
        !subject.empty() ? subject : txbase::VisibleText(slash == std::string::npos ? file : file.substr(slash + 1));
    // Nothing may run, load or be sent: the page holds all it shows, but
    // for the pictures written beside it (and, if asked for, the pictures
    // a mail's HTML names on the web). A frame's document has this policy
    // and one of its own.
    out_.Add(std::string("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:") +
             (beside_ ? " 'self'" : "") + (options_.RemoteImages ? " http: https:" : "") +
             "; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'\">\n"
             "<meta name=\"referrer\" content=\"no-referrer\">\n<title>" +
             EscapeHtml(title) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n<main>\n");
  }

  static constexpr size_t kEscapePiece = 64 * 1024;

  Output& out_;
  Cards& cards_;
  const Options& options_;
  bool beside_;
  txhost::Document* doc_ = nullptr;
  ReadBytesFn bytes_;
  std::string label_;
  Charsets charsets_;
  bool started_ = false;
  bool mail_ = false;
  std::vector<Message> messages_;  // the message of the text, then those within it open now
  size_t sourceBytes_ = 0;         // held in their sources
  Block block_ = Block::kNone;
  PlainHtml plain_;
  std::string note_;               // a note line in pieces
  std::string html_;               // the HTML of the line in hand
  bool afterCard_ = false;         // a card stood last in the line in hand
  // Pictures with a Content-ID, for the mail's HTML to place.
  std::map<std::string, std::string> pictures_;  // Content-ID: data: URI
  size_t pictureBytes_ = 0;
  std::set<std::string> tooLarge_;  // Content-IDs of pictures not put into the page
  std::set<std::string> placed_;    // those the frame shown placed
  bool holding_ = false;
  std::vector<Held> held_;
  size_t heldBytes_ = 0;
  Frame frame_;
  uint64_t frames_ = 0;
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
  // As mail readers show mail: its HTML (sanitized, nothing loaded) where
  // it has one.
  const Prefer prefer = options.Alternative == ShownAlternative::kPlain ? Prefer::kPlainAlways : Prefer::kHtml;
  ReaderView view(doc, reader, page, ReaderOptions{false, text.Message(), prefer});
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
