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

bool IsHtml(const MimePart& part) { return part.Type == "text/html" && part.IsInlineText(); }

}  // namespace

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
  // A text line the mail continued (a soft line end) ends where anything
  // else comes.
  if (lineOpen_ && role != lineRole_) out_.Text(lineRole_, MailLineKind::kBody, "", true);
  out_.Text(role, kind, text, ends);
  lineOpen_ = !ends;
  lineRole_ = role;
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

ReaderView::Choice ReaderView::ChoiceOf(const MimePart& part) {
  if (part.IsMultipart()) return Choice::kLeftOut;  // a preamble that no part followed
  const bool plain = part.Type == "text/plain" && part.IsInlineText();
  if (part.Alternative < 0) return IsHtml(part) ? Choice::kHtml : Choice::kText;
  const auto alt = static_cast<size_t>(part.Alternative);
  if (alternatives_.empty() || alternatives_.back().Part != alt) alternatives_.push_back({alt, -1, false});
  Alternative& a = alternatives_.back();
  if (plain && a.PlainBranch < 0) {
    a.PlainBranch = part.Branch;
    if (html_.Active && html_.Alternative == part.Alternative) {
      html_ = PendingHtml{};  // HTML that came first gives way to the plain text
      a.HtmlLeftOut = true;
    }
  }
  if (IsHtml(part) && a.PlainBranch < 0) return Choice::kHtml;
  if (IsHtml(part)) a.HtmlLeftOut = true;
  return a.PlainBranch == part.Branch && (plain || !IsHtml(part)) ? Choice::kText : Choice::kLeftOut;
}

void ReaderView::ShowHtml(const PendingHtml& html) {
  const HtmlText text = HtmlToText(html.Bytes, reader_.CharsetsInUse(), html.Charset, reader_.Converter().Fallback());
  Lines(text.WithLinks(), Role::kText);
  if (html.Cut || text.Cut) Note("[the rest of the HTML was left out: it is larger than 16 MiB]");
}

void ReaderView::Leave(size_t part, bool everything) {
  if (html_.Active && html_.Alternative < 0 && (everything || !Within(part, html_.Owner))) {
    const PendingHtml html = std::move(html_);
    html_ = PendingHtml{};
    ShowHtml(html);
  }
  while (!alternatives_.empty() && (everything || !Within(part, alternatives_.back().Part))) {
    const Alternative a = alternatives_.back();
    alternatives_.pop_back();
    if (html_.Active && html_.Alternative == static_cast<int>(a.Part)) {
      const PendingHtml html = std::move(html_);
      html_ = PendingHtml{};
      ShowHtml(html);  // no plain alternative came
    } else if (a.HtmlLeftOut) {
      Note("[an HTML alternative was left out]");
    }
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
    Emit(Role::kStructure, MailLineKind::kHeader,
         "[" + std::to_string(headerLeftOut_) + " more bytes of the header are not shown]", true);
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
      for (const auto& [name, value] : HeaderFields(part.Header, reader_.CharsetsInUse(), reader_.Converter().Fallback())) {
        Emit(Role::kNote, MailLineKind::kHeader, name + ": " + value, true);
      }
      Emit(Role::kNote, MailLineKind::kHeader, "", true);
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
      Emit(Role::kText, s.Kind, line.Text, ends);
      return;
    case Choice::kHtml:
      if (!html_.Active) {
        html_.Active = true;
        html_.Owner = part.Alternative >= 0 ? static_cast<size_t>(part.Alternative) : part.Index;
        html_.Alternative = part.Alternative;
        html_.Charset = "utf-8";
      }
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
  if (lineOpen_) Emit(lineRole_, MailLineKind::kBody, "", true);
  // A message within the mail was shown where it began, its text in its
  // place.
  const bool framed = !framed_.empty() && framed_.back() == attachment.Index;
  if (framed) framed_.pop_back();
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
    framed_.push_back(number);
    const AttachmentInfo named = DescribePart({&part, 0, 0, false}, AttachmentKind::kMessage, reader_.CharsetsInUse(),
                                              reader_.Converter().Fallback(), options_.Message, number);
    Note("[attached message " + named.Number() + (named.Name ? ": " + named.ShownName() : std::string()) + "]");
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
        if (ShowObjectText(object, *part)) {
          objectShown_ = Shown::kAsText;
        } else {
          Note("[a text part could not be read]");
        }
        break;
      case Choice::kHtml:
        html_ = PendingHtml{};
        html_.Active = true;
        html_.Owner = part->Alternative >= 0 ? static_cast<size_t>(part->Alternative) : part->Index;
        html_.Alternative = part->Alternative;
        html_.Charset = part->Charset;
        try {
          std::unique_ptr<txhost::Attachment> stream = doc_.OpenObject(object);
          ReadStream(*stream, [&](const char* data, uint32_t n) {
            AddHtml({data, n});
            return !html_.Cut;
          });
        } catch (const txhost::IoFault&) {
          throw;
        } catch (const txhost::HostError&) {
          html_ = PendingHtml{};  // it stays an attachment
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
