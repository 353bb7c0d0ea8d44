// The reader's view of a text: which lines and objects a reader is shown,
// and how.
#include "reader/reader_view.h"

#include <exception>

#include "base/utf8.h"
#include "host/host_error.h"
#include "mailtext/html_to_text.h"
#include "mailtext/mime_params.h"

namespace txview {
namespace {

// A line of a text part read from its object longer than this goes out in
// pieces.
constexpr size_t kLinePiece = 64 * 1024;

// The plain text of an alternative held, while it is not known whether it
// or the HTML is shown: all of it where the HTML is preferred, enough to
// tell a pointer to the HTML where the plain text is.
constexpr size_t kMaxHeldText = 1024 * 1024;
constexpr size_t kMaxHeldPointer = 4 * 1024;
// A pointer to the HTML is at most this long.
constexpr size_t kMaxPointer = 1024;

bool IsHtml(const MimePart& part) { return part.Type == "text/html" && part.IsInlineText(); }

std::string Lowered(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c;
  return s;
}

// How the lines of a part are written, from its Content-Type.
TextFormat FormatOf(const MimePart& part) {
  TextFormat format;
  if (part.Type != "text/plain") return format;
  const HeaderField* type = part.Header.Find("content-type");
  if (type == nullptr) return format;
  const MimeValue value = ParseMimeValue(type->Value);
  const MimeParameter* f = value.Find("format");
  const MimeParameter* d = value.Find("delsp");
  format.Flowed = f != nullptr && Lowered(f->Value) == "flowed";
  format.DelSp = format.Flowed && d != nullptr && Lowered(d->Value) == "yes";
  return format;
}

}  // namespace

bool IsHtmlPointer(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t\r\n\f");
  if (begin == std::string_view::npos) return true;  // nothing but the HTML to show
  const size_t end = text.find_last_not_of(" \t\r\n\f");
  text = text.substr(begin, end + 1 - begin);
  if (text.size() > kMaxPointer) return false;
  std::string words = Lowered(text);
  for (char& c : words) c = c == '-' ? ' ' : c;
  for (const char* word : {"html", "browser", "web version", "webversion", "online version", "view online"}) {
    if (words.find(word) != std::string::npos) return true;
  }
  return false;
}

void ReaderOutput::AlternativeLeftOut(bool html) {
  Text(Role::kNote, MailLineKind::kBody,
       html ? "[an HTML alternative was left out]" : "[a plain-text alternative was left out]", true);
}

void ReaderOutput::AttachedBegins(const AttachmentInfo& named) {
  Text(Role::kNote, MailLineKind::kBody,
       "[attached message " + named.Number() + (named.Name ? ": " + named.ShownName() : std::string()) + "]", true);
}

void ReaderOutput::AttachedHeader(const std::vector<std::pair<std::string, std::string>>& fields) {
  for (const auto& [name, value] : fields) Text(Role::kNote, MailLineKind::kHeader, name + ": " + value, true);
  Text(Role::kNote, MailLineKind::kHeader, "", true);
}

void ReaderOutput::PlainText(std::string_view text) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const bool ends = end != std::string_view::npos;
    Text(Role::kText, MailLineKind::kBody, text.substr(0, ends ? end : text.size()), ends);
    text.remove_prefix(ends ? end + 1 : text.size());
  }
}

void ReaderView::OnPlainText(std::string_view text) {
  if (mail_ || text.empty()) {
    MailListener::OnPlainText(text);
    return;
  }
  out_.PlainText(text);
  lineOpen_ = text.back() != '\n';
  lineRole_ = Role::kText;
}

ReaderView::ReaderView(txhost::Document& doc, MailReader& reader, ReaderOutput& out, ReaderOptions options)
    : doc_(doc), reader_(reader), out_(out), options_(options) {}

void ReaderView::OnHeader(const MessageHeader& header) {
  mail_ = header.Mail && !options_.Raw;
  headerLeftOut_ = header.LinesLeftOut;
  out_.Header(header);
}

void ReaderView::Emit(Role role, MailLineKind kind, std::string_view text, bool ends) {
  if (hold_.Active) {
    hold_.Bytes += text.size() + 1;
    hold_.Lines.push_back({role, kind, ends, role == Role::kText, format_, std::string(text)});
    lineOpen_ = !ends;
    lineRole_ = role;
    if (hold_.Bytes > hold_.Limit) EndHold(true);  // too long to be a pointer, or to hold
    return;
  }
  Put(role, kind, text, ends, format_);
}

void ReaderView::Put(Role role, MailLineKind kind, std::string_view text, bool ends, const TextFormat& format) {
  // A text line the mail continued (a soft line end) ends where anything
  // else comes.
  if (lineOpen_ && role != lineRole_) {
    out_.Text(lineRole_, MailLineKind::kBody, "", true);
    lineOpen_ = false;
  }
  if (role == Role::kText && !lineOpen_ &&
      (format.Flowed != toldFormat_.Flowed || format.DelSp != toldFormat_.DelSp)) {
    out_.Format(format);
    toldFormat_ = format;
  }
  out_.Text(role, kind, text, ends);
  lineOpen_ = !ends;
  lineRole_ = role;
}

std::string ReaderView::HeldPlain() const {
  std::string text;
  for (const HeldLine& line : hold_.Lines) {
    if (!line.Plain) continue;
    text += line.Text;
    if (line.Ends) text += '\n';
  }
  return text;
}

void ReaderView::EndHold(bool shown) {
  if (!hold_.Active) return;
  Hold held = std::move(hold_);
  hold_ = Hold{};
  lineOpen_ = false;  // as it was when the hold began
  for (Alternative& a : alternatives_) {
    if (a.Part != held.Alternative) continue;
    a.PlainDecided = true;
    a.PlainShown = shown;
    a.PlainLeftOut = a.PlainLeftOut || !shown;
    if (shown && html_.Active && html_.Alternative == static_cast<int>(a.Part)) {
      DropHtml();  // HTML that came first gives way to the plain text
      a.HtmlLeftOut = true;
    }
  }
  for (const HeldLine& line : held.Lines) {
    Put(line.Plain && !shown ? Role::kLeftOut : line.LineRole, line.Kind, line.Text, line.Ends, line.Format);
  }
}

void ReaderView::Direct() {
  EndHold(true);
  if (lineOpen_) Put(lineRole_, MailLineKind::kBody, "", true, format_);
}

void ReaderView::Note(std::string_view text) { Emit(Role::kNote, MailLineKind::kBody, text, true); }

void ReaderView::Lines(std::string_view text, Role role, bool valid) {
  while (!text.empty()) {
    size_t end = txbase::FindLineEnd(text);
    const bool ends = end != std::string_view::npos;
    if (!ends) end = text.size();
    const std::string_view line = text.substr(0, end);
    // Most lines show as they stand.
    if (valid ? txbase::IsVisibleValid(line) : txbase::IsVisible(line)) {
      Emit(role, MailLineKind::kBody, line, ends);
    } else {
      scratch_.clear();
      txbase::AppendVisible(scratch_, line);
      Emit(role, MailLineKind::kBody, scratch_, ends);
    }
    if (!ends) return;
    text.remove_prefix(end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1));
  }
}

bool ReaderView::InFragment(const MimePart& part) const {
  for (int p = part.Parent; p >= 0; p = reader_.Structure().Part(static_cast<size_t>(p)).Parent) {
    if (reader_.Structure().Part(static_cast<size_t>(p)).IsFragment()) return true;
  }
  return false;
}

bool ReaderView::Within(size_t part, size_t ancestor) const {
  for (int p = static_cast<int>(part); p >= 0; p = reader_.Structure().Part(static_cast<size_t>(p)).Parent) {
    if (static_cast<size_t>(p) == ancestor) return true;
  }
  return false;
}

ReaderView::Alternative& ReaderView::AlternativeOf(const MimePart& part) {
  const auto alt = static_cast<size_t>(part.Alternative);
  if (alternatives_.empty() || alternatives_.back().Part != alt) alternatives_.push_back({alt});
  return alternatives_.back();
}

ReaderView::Choice ReaderView::ChoiceOf(const MimePart& part) {
  // Once for each part: every line of it is shown alike.
  if (part.Index != choicePart_) {
    choicePart_ = part.Index;
    choice_ = Decide(part);
    choiceFormat_ = FormatOf(part);
  }
  return choice_;
}

ReaderView::Choice ReaderView::Decide(const MimePart& part) {
  if (part.IsMultipart()) return Choice::kLeftOut;  // a preamble that no part followed
  const bool plain = part.Type == "text/plain" && part.IsInlineText();
  if (part.Alternative < 0) return IsHtml(part) ? Choice::kHtml : Choice::kText;
  Alternative& a = AlternativeOf(part);
  const Prefer prefer = options_.Alternative;
  if (plain) {
    if (a.PlainBranch == part.Branch) return a.PlainDecided && !a.PlainShown ? Choice::kLeftOut : Choice::kText;
    if (a.PlainBranch >= 0 || (a.HtmlBranch >= 0 && prefer == Prefer::kHtml)) {
      a.PlainLeftOut = true;
      return Choice::kLeftOut;
    }
    a.PlainBranch = part.Branch;
    if (prefer == Prefer::kPlainAlways) {
      a.PlainDecided = a.PlainShown = true;
      if (html_.Active && html_.Alternative == part.Alternative) {
        DropHtml();  // HTML that came first gives way to the plain text
        a.HtmlLeftOut = true;
      }
      return Choice::kText;
    }
    // Held until the HTML comes, or the alternative ends.
    if (lineOpen_) Put(lineRole_, MailLineKind::kBody, "", true, format_);
    hold_ = Hold{true, a.Part, prefer == Prefer::kHtml ? kMaxHeldText : kMaxHeldPointer, 0, {}};
    return Choice::kText;
  }
  if (IsHtml(part)) {
    if (a.HtmlBranch == part.Branch) return Choice::kHtml;
    if (a.HtmlBranch < 0 && a.PlainBranch >= 0 && !a.PlainDecided) {
      // The plain text came first, whole.
      EndHold(prefer == Prefer::kPlain && !IsHtmlPointer(HeldPlain()));
    }
    if (a.HtmlBranch >= 0 || (a.PlainDecided && a.PlainShown)) {
      a.HtmlLeftOut = true;
      return Choice::kLeftOut;
    }
    a.HtmlBranch = part.Branch;
    return Choice::kHtml;
  }
  return a.PlainBranch == part.Branch && !(a.PlainDecided && !a.PlainShown) ? Choice::kText : Choice::kLeftOut;
}

void ReaderView::StartHtml(const MimePart& part, std::string charset) {
  DropHtml();  // (another HTML of the same branch gives way)
  if (relatedWait_ != SIZE_MAX) {
    relatedWait_ = SIZE_MAX;
    out_.HtmlEnds();
  }
  html_ = PendingHtml{};
  html_.Active = true;
  html_.Owner = part.Alternative >= 0 ? static_cast<size_t>(part.Alternative) : part.Index;
  html_.Alternative = part.Alternative;
  html_.Charset = std::move(charset);
  // Its pictures are the parts of the multipart/related it stands in.
  for (int p = part.Parent; p >= 0; p = reader_.Structure().Part(static_cast<size_t>(p)).Parent) {
    if (reader_.Structure().Part(static_cast<size_t>(p)).Type == "multipart/related") {
      html_.Related = static_cast<size_t>(p);
      break;
    }
  }
  out_.HtmlBegins();
}

void ReaderView::DropHtml() {
  if (!html_.Active) return;
  html_ = PendingHtml{};
  out_.HtmlEnds();
}

void ReaderView::ShowHtml(const PendingHtml& html, size_t part, bool everything) {
  Direct();
  if (out_.Html({html.Bytes, html.Charset, reader_.Converter().Fallback(), html.Cut})) {
    // The pictures that follow the HTML in its multipart/related are its own.
    if (html.Related != SIZE_MAX && !everything && Within(part, html.Related)) {
      relatedWait_ = html.Related;
    } else {
      out_.HtmlEnds();
    }
    return;
  }
  const HtmlText text =
      HtmlToText(html.Bytes, reader_.CharsetsInUse(), html.Charset, reader_.Converter().Fallback(), options_.Width);
  format_ = TextFormat{};
  Lines(text.WithLinks(), Role::kText);
  for (const std::string& note : text.Notes) Note(note);
  if (html.Cut && !text.Cut) Note("[the rest of the HTML was left out: it is larger than 16 MiB]");
  out_.HtmlEnds();
}

void ReaderView::AlternativeEnds(Alternative& a, size_t part, bool everything) {
  const bool html = html_.Active && html_.Alternative == static_cast<int>(a.Part);
  if (hold_.Active && hold_.Alternative == a.Part) {
    EndHold(!html || (options_.Alternative == Prefer::kPlain && !IsHtmlPointer(HeldPlain())));
  }
  if (html_.Active && html_.Alternative == static_cast<int>(a.Part)) {
    const PendingHtml shown = std::move(html_);
    html_ = PendingHtml{};
    ShowHtml(shown, part, everything);
  }
  if (a.PlainLeftOut || a.HtmlLeftOut) Direct();
  if (a.PlainLeftOut) out_.AlternativeLeftOut(false);
  if (a.HtmlLeftOut) out_.AlternativeLeftOut(true);
}

void ReaderView::Leave(size_t part, bool everything) {
  if (relatedWait_ != SIZE_MAX && (everything || !Within(part, relatedWait_))) {
    relatedWait_ = SIZE_MAX;
    out_.HtmlEnds();
  }
  if (html_.Active && html_.Alternative < 0 && (everything || !Within(part, html_.Owner))) {
    const PendingHtml html = std::move(html_);
    html_ = PendingHtml{};
    ShowHtml(html, part, everything);
  }
  while (!alternatives_.empty() && (everything || !Within(part, alternatives_.back().Part))) {
    AlternativeEnds(alternatives_.back(), part, everything);
    alternatives_.pop_back();
  }
}

void ReaderView::AddHtml(std::string_view bytes) {
  if (html_.Bytes.size() + bytes.size() > kMaxHtmlBytes) {
    html_.Cut = true;
    return;
  }
  html_.Bytes += bytes;
}

void ReaderView::OnLine(const ReadLine& line) {
  const ShownMailLine& s = *line.Shown;
  if (headerLeftOut_ > 0 && line.First && s.Kind != MailLineKind::kHeader) {
    // Where the lines of a header too large to hold stood.
    std::string note = "[";
    note += std::to_string(headerLeftOut_);
    note += " more bytes of the header are not shown]";
    Emit(Role::kStructure, MailLineKind::kHeader, note, true);
    headerLeftOut_ = 0;
  }
  if (!mail_) {
    Emit(Role::kText, s.Kind, line.Text, line.Ends);
    return;
  }
  if (line.First) Leave(s.Part, false);
  const MimePart& part = reader_.Structure().Part(s.Part);
  if (s.EndsHeader && line.First && s.Kind != MailLineKind::kBody) Begins(part);
  if (line.HoldsObject) {
    // The object's own line: it ends the line of a marked attachment.
    Emit(objectShown_ == Shown::kAttachment ? Role::kText : Role::kStructure, s.Kind, line.Text, line.Ends);
    return;
  }
  if (s.Kind != MailLineKind::kBody) {
    Emit(Role::kStructure, s.Kind, line.Text, line.Ends);
    if (s.EndsHeader && s.Kind == MailLineKind::kHeader && part.Embedded && !InFragment(part)) {
      // An attached message: its header block.
      Direct();
      out_.AttachedHeader(HeaderFields(part.Header, reader_.CharsetsInUse(), reader_.Converter().Fallback()));
    }
    return;
  }
  // An attachment's own lines are not shown: its line stands for them.
  if (s.InHiddenPart || part.TransferEncoding == "base64" || (part.IsAttachment() && !part.IsInlineText()) ||
      InFragment(part)) {
    Emit(Role::kLeftOut, s.Kind, line.Text, line.Ends);
    return;
  }
  const bool ends = line.Ends && !line.SoftBreak;
  switch (ChoiceOf(part)) {
    case Choice::kText:
      if (line.First && headedPart_ != part.Index && !part.IsInlineText() && !part.IsMessage()) {
        // A report of the mail system, which the filter shows as lines:
        // what it is, then its text.
        headedPart_ = part.Index;
        const AttachmentInfo named = DescribeAttachment({}, &part, reader_.CharsetsInUse(), {}, 0);
        Note("[attached: " + (named.Name ? txbase::VisibleName(*named.Name) + ", " : std::string()) +
             named.ContentType + "]");
      }
      format_ = choiceFormat_;
      Emit(Role::kText, s.Kind, line.Text, ends);
      return;
    case Choice::kHtml:
      if (!html_.Active) StartHtml(part, "utf-8");
      AddHtml(line.Text);
      if (ends) AddHtml("\n");
      Emit(Role::kLeftOut, s.Kind, line.Text, ends);
      return;
    case Choice::kLeftOut:
      Emit(Role::kLeftOut, s.Kind, line.Text, ends);
      return;
  }
}

bool ReaderView::ShowObjectText(const txhost::ObjectInfo& object, const MimePart& part) {
  std::unique_ptr<txhost::Attachment> stream;
  try {
    stream = doc_.OpenObject(object);
  } catch (const txhost::IoFault&) {
    throw;
  } catch (const txhost::HostError&) {
    return false;  // shown as an attachment, which says what became of it
  }
  TextConverter& converter = reader_.Converter();
  converter.BeginBody(part.Charset);
  format_ = FormatOf(part);
  // The text converted and not yet shown (valid UTF-8, as the converter
  // gives it): its lines go out as they are complete, and the start of a
  // line whose end has not come yet waits.
  std::string text;
  auto take = [&](bool final) {
    const size_t last = text.find_last_of("\r\n");
    // A CR at the end may be the first half of CR LF.
    size_t keep = last == std::string::npos ? 0 : last + 1;
    if (!final && keep > 0 && text[keep - 1] == '\r') --keep;
    Lines(std::string_view(text).substr(0, keep), Role::kText, true);
    text.erase(0, keep);
    if (final || text.size() > kLinePiece) {
      Lines(text, Role::kText, true);
      if (final && lineOpen_) Emit(Role::kText, MailLineKind::kBody, "", true);
      text.clear();
    }
  };
  try {
    ReadStream(*stream, [&](const char* data, uint32_t n) {
      converter.Body({data, n}, false, text);
      take(false);
      return true;
    });
  } catch (const txhost::IoFault&) {
    throw;
  } catch (const txhost::HostError& e) {
    take(true);
    Note(std::string("[the rest of this text could not be read: ") + e.what() + "]");
    return true;
  }
  converter.Body({}, true, text);
  take(true);
  return true;
}

void ReaderView::OnAttachment(const AttachmentInfo& attachment) {
  if (attachment.Kind == AttachmentKind::kBody) return;  // shown as text
  // A message within the mail was shown where it began, its text in its
  // place.
  const bool framed = !framed_.empty() && framed_.back().Number == attachment.Index;
  if (framed) {
    // What the message holds ends with it.
    Leave(framed_.back().Parent, false);
    framed_.pop_back();
  }
  Direct();
  out_.Attachment(attachment, framed ? Shown::kFramed : Shown::kAttachment);
  if (attachment.Source == AttachmentSource::kObject) {
    objectShown_ = Shown::kAttachment;  // the object's own line ends its line
  } else {
    Emit(Role::kText, MailLineKind::kBody, "", true);
  }
}

void ReaderView::Begins(const MimePart& part) {
  if (!mail_) return;
  const HeaderField* type = part.Header.Find("content-type");
  const MimeValue value = type != nullptr ? ParseMimeValue(type->Value) : MimeValue{};
  auto param = [&](std::string_view name) {
    const MimeParameter* p = value.Find(name);
    std::string v = p != nullptr ? txbase::VisibleText(p->Value) : std::string();
    for (char& c : v) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c;
    return v;
  };
  // (A message sent encoded is no more than its line.)
  if (part.IsMessage() && !part.IsFragment() && part.TransferEncoding != "base64" &&
      part.TransferEncoding != "quoted-printable" && part.Depth < kMaxPartDepth) {
    // The message's own header block and text follow, framed by this line.
    const uint32_t number = reader_.NumberOf(part.Index);
    if (number == 0) return;
    framed_.push_back({number, part.Parent >= 0 ? static_cast<size_t>(part.Parent) : 0});
    const AttachmentInfo named = DescribePart({&part, 0, 0, false}, AttachmentKind::kMessage, reader_.CharsetsInUse(),
                                              reader_.Converter().Fallback(), options_.Message, number);
    Direct();
    out_.AttachedBegins(named);
  } else if (part.IsFragment()) {
    const std::string n = param("number");
    const std::string t = param("total");
    Note("[part " + (n.empty() ? std::string("?") : n) + (t.empty() ? std::string() : " of " + t) +
         " of a message sent in pieces]");
  } else if (part.Type == "multipart/signed") {
    const std::string protocol = param("protocol");
    const char* how = protocol.find("pgp") != std::string::npos      ? "PGP"
                      : protocol.find("pkcs7") != std::string::npos ? "S/MIME"
                                                                      : nullptr;
    Note(std::string("[signed") + (how != nullptr ? std::string(" with ") + how : std::string()) +
         "; the signature is not checked]");
  } else if (part.Type == "multipart/encrypted") {
    const bool pgp = param("protocol").find("pgp") != std::string::npos;
    Note(std::string("[encrypted") + (pgp ? " with PGP" : "") + ": the content cannot be shown]");
  } else if (part.Type == "application/pkcs7-mime" || part.Type == "application/x-pkcs7-mime") {
    const std::string kind = param("smime-type");
    if (kind == "signed-data") {
      Note("[signed with S/MIME; the signed content is within the signature, which is not checked]");
    } else if (kind.empty() || kind.find("enveloped-data") != std::string::npos) {
      Note("[encrypted with S/MIME: the content cannot be shown]");
    }
  }
}

void ReaderView::OnObject(const txhost::ObjectInfo& object, const MimePart& body) {
  const MimePart* part = &body;
  objectShown_ = Shown::kAttachment;
  if (options_.Raw) {
    // As the filter showed it: an object in its place.
    AttachmentInfo info = DescribeAttachment(object, part, reader_.CharsetsInUse(), reader_.Converter().Fallback(),
                                             options_.Message);
    info.Kind = AttachmentKind::kBody;
    out_.Attachment(info, Shown::kAttachment);
    return;
  }
  if (mail_ && part->IsInlineText()) {
    Leave(part->Index, false);
    switch (ChoiceOf(*part)) {
      case Choice::kText:
        format_ = choiceFormat_;
        if (ShowObjectText(object, *part)) {
          objectShown_ = Shown::kAsText;
        } else {
          Note("[a text part could not be read]");
        }
        break;
      case Choice::kHtml:
        StartHtml(*part, part->Charset);
        try {
          std::unique_ptr<txhost::Attachment> stream = doc_.OpenObject(object);
          ReadStream(*stream, [&](const char* data, uint32_t n) {
            AddHtml({data, n});
            return !html_.Cut;
          });
        } catch (const txhost::IoFault&) {
          throw;
        } catch (const txhost::HostError&) {
          DropHtml();  // it stays an attachment
          break;
        }
        objectShown_ = Shown::kLeftOut;
        break;
      case Choice::kLeftOut:
        objectShown_ = Shown::kLeftOut;
        break;
    }
  }
  if (lineOpen_) Emit(lineRole_, MailLineKind::kBody, "", true);
}

void ReaderView::OnEnd() {
  if (mail_) Leave(0, true);
  if (mail_ && reader_.Structure().TooDeep()) {
    Note("[the mail nests parts deeper than " + std::to_string(kMaxPartDepth) +
         " levels: what lies deeper is shown as it stands]");
  }
  if (lineOpen_) Emit(lineRole_, MailLineKind::kBody, "", true);
  out_.End();
}

}  // namespace txview
