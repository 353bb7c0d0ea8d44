// The lines, header and objects of a text as txview's commands read them.
#include "reader/mail_reader.h"

#include "base/utf8.h"
#include "mailtext/header_words.h"
#include "mailtext/tnef.h"

namespace txview {
namespace {

// The lines of a header held back at most; past this no header is left to
// wait for.
constexpr size_t kHeaderWindow = 64 * 1024;
// The lines of a text that is no mail are handed on in runs of about this
// much.
constexpr size_t kPlainRun = 64 * 1024;
// The largest container (a TNEF part) whose files are unpacked: it is held
// in memory while they are.
constexpr size_t kMaxContainerBytes = 64u << 20;

constexpr std::array<const char*, 6> kBlockFields = {"From", "Reply-To", "To", "Cc", "Subject", "Date"};

std::string Trimmed(std::string s) {
  // A value is shown on one line: a line end its words may decode to (or a
  // tab, or a form feed) is a blank, so that no value can seem to be a
  // field of its own.
  for (char& c : s) {
    if (c == '\n' || c == '\t' || c == '\f') c = ' ';
  }
  const size_t end = s.find_last_not_of(" \t");
  s.erase(end == std::string::npos ? 0 : end + 1);
  const size_t begin = s.find_first_not_of(" \t");
  return begin == std::string::npos ? std::string() : s.substr(begin);
}

}  // namespace

const std::string& MessageHeader::Field(std::string_view name) const {
  static const std::string kNone;
  for (const auto& [label, value] : Fields) {
    if (label == name) return value;
  }
  return kNone;
}

std::vector<std::pair<std::string, std::string>> HeaderFields(const HeaderBlock& header, Charsets& charsets,
                                                              std::string_view fallback) {
  std::vector<std::pair<std::string, std::string>> fields;
  for (const char* name : kBlockFields) {
    const HeaderField* f = header.Find(name);
    if (f == nullptr) continue;
    // Reply-To only where it names others than From.
    const HeaderField* from = header.Find("From");
    if (std::string_view(name) == "Reply-To" && from != nullptr && AddressesOf(f->Value) == AddressesOf(from->Value)) {
      continue;
    }
    std::string value = Trimmed(txbase::VisibleText(DecodeHeaderValue(f->Value, charsets, fallback)));
    if (!value.empty()) fields.emplace_back(name, std::move(value));
  }
  return fields;
}

void MailListener::OnPlainText(std::string_view text) {
  ShownMailLine place;
  ReadLine line;
  line.Shown = &place;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    line.Ends = end != std::string_view::npos;
    line.Text = text.substr(0, line.Ends ? end : text.size());
    OnLine(line);
    line.First = line.Ends;
    text.remove_prefix(line.Ends ? end + 1 : text.size());
  }
}

MailReader::MailReader(txhost::Document& doc, ReadBytesFn bytes, std::string forced, bool convert, uint64_t message,
                       bool bodies)
    : doc_(doc),
      read_(bytes),
      convert_(convert),
      message_(message),
      bodies_(bodies),
      converter_(charsets_, doc.Charset(), std::move(forced)),
      shown_(charsets_, converter_.Fallback(), converter_.Utf16() ? ReadBytesFn() : std::move(bytes)) {}

uint32_t MailReader::NumberOf(size_t part) const {
  for (const Counted& c : counting_) {
    if (c.Part == part) return c.Number;
  }
  return 0;
}

AttachmentKind MailReader::KindOf(const MimePart& part) const {
  if (part.IsFragment()) return AttachmentKind::kFragment;
  if (part.IsMessage()) return AttachmentKind::kMessage;
  return part.IsAttachment() ? AttachmentKind::kFile : AttachmentKind::kBody;
}

bool MailReader::Holds(const MimePart& attachment) { return attachment.IsMessage() && !attachment.IsFragment(); }

void MailReader::Ended() {
  for (const EndedPart& e : shown_.Ended()) {
    if (counting_.empty() || counting_.back().Part != e.Part->Index) continue;
    const Counted c = counting_.back();
    counting_.pop_back();
    if (c.Object || c.Number == 0) continue;
    AttachmentInfo a = DescribePart(e, KindOf(*e.Part), charsets_, converter_.Fallback(), message_, c.Number);
    if (a.BodyKnown) {
      // Its size: the bytes as they stand, or decoded.
      if (PartAsItStands(a)) {
        a.Size = a.BodyEnd - a.BodyBegin;
      } else {
        a.Size = ReadPart(a, read_, [](const char*, size_t) { return true; });
      }
      a.Measured = true;
    }
    Report(a);
  }
}

void MailReader::Report(AttachmentInfo& a) {
  if (!IsTnef(a)) {
    listener_->OnAttachment(a);
    return;
  }
  // A container: its files follow it, numbered after it.
  std::string bytes;
  bool whole = true;
  try {
    auto take = [&](const char* data, size_t n) {
      if (bytes.size() + n > kMaxContainerBytes) {
        whole = false;
        return false;
      }
      bytes.append(data, n);
      return true;
    };
    if (a.Source == AttachmentSource::kObject) {
      std::unique_ptr<txhost::Attachment> stream = doc_.OpenObject(a.Object);
      ReadStream(*stream, [&](const char* data, uint32_t n) { return take(data, n); });
    } else {
      ReadHeld(a, read_, take);
    }
  } catch (const txhost::IoFault&) {
    throw;
  } catch (const txhost::HostError& e) {
    a.Problem = std::string("its files could not be unpacked: ") + e.what();
    listener_->OnAttachment(a);
    return;
  }
  if (!whole) {
    a.Problem = "its files are not unpacked: it is larger than " + std::to_string(kMaxContainerBytes >> 20) + " MiB";
    listener_->OnAttachment(a);
    return;
  }
  TnefContent content = ReadTnef(bytes, charsets_);
  a.Problem = content.Note;
  listener_->OnAttachment(a);
  for (std::vector<TnefFile>* files : {&content.Files, &content.Bodies}) {
    for (TnefFile& f : *files) {
      auto held = std::make_shared<const std::string>(std::move(f.Bytes));
      AttachmentInfo file = DescribeContained(a, std::move(f.Name), std::move(f.ContentType), std::move(held),
                                              f.Intact, ++counted_);
      listener_->OnAttachment(file);
    }
  }
}

void MailReader::Count() {
  // A part may begin and end with one line (a boundary line behind a header
  // with no empty line).
  for (size_t index : shown_.Headed()) {
    const MimePart& part = shown_.Part(index);
    if (part.IsMultipart()) continue;
    // An attachment that is no message holds no parts of its own.
    if (!counting_.empty() && !Holds(shown_.Part(counting_.back().Part))) continue;
    // The texts of a MIME message count too where bodies are asked for.
    if (part.IsAttachment() || (bodies_ && shown_.InMime() && part.IsInlineText())) {
      counting_.push_back({part.Index, ++counted_, false});
    }
  }
  Ended();
}

MailReader::~MailReader() = default;

void MailReader::Run(MailListener& listener) {
  listener_ = &listener;
  doc_.ReadToEnd(*this);
  Finish();
}

void MailReader::OnChars(const uint16_t* chars, size_t count) {
  // The characters of a line mostly come in one run, which stays where it
  // is until the line ends; a second run makes a copy.
  if (run_ == nullptr && chars_.empty()) {
    run_ = chars;
    runLength_ = count;
    return;
  }
  if (run_ != nullptr) chars_.assign(run_, run_ + runLength_);
  run_ = nullptr;
  chars_.insert(chars_.end(), chars, chars + count);
}

void MailReader::OnField(const txhost::MailField& field) {
  tagged_ = true;
  if (field.Index < header_.Tagged.size()) header_.Tagged[field.Index] = txbase::VisibleText(field.Value);
}

void MailReader::OnObject(const txhost::ObjectInfo& object) {
  hasObject_ = true;
  object_ = object;
}

void MailReader::OnBreak(uint32_t type) {
  if (type == kBreakForced) {
    EndPiece(true);
  } else if (type == kBreakLine) {
    EndPiece(false);
  } else {
    if (run_ != nullptr || !chars_.empty() || hasObject_ || goesOn_) EndPiece(false);
    Finish();
  }
}

void MailReader::EndPiece(bool cut) {
  const uint16_t* chars = run_ != nullptr ? run_ : chars_.data();
  const size_t count = run_ != nullptr ? runLength_ : chars_.size();
  // The structure of a text that is no mail is of no use past its start:
  // every line of it is text, and its bytes are wanted only for its text.
  const bool structure = !converter_.Utf16() && (!released_ || header_.Mail);
  // (The buffer may move as the bytes go in: its place is taken after.)
  const size_t byteCount = structure ? NarrowChars(chars, count, bytes_) : 0;
  const std::string_view bytes = structure ? std::string_view(bytes_.data(), byteCount) : std::string_view();
  const bool first = !goesOn_;
  if (released_ && !header_.Mail && !hasObject_ && convert_) {
    // A text that is no mail: its lines go on many at once.
    converter_.AppendPiece(chars, count, nullptr, cut, plain_);
    if (!cut) plain_.Append("\n");
    goesOn_ = cut;
    chars_.clear();
    run_ = nullptr;
    if (plain_.Size() >= kPlainRun) FlushPlain();
    return;
  }
  ShownMailLine& shown = first ? lineShown_ : pieceShown_;
  if (structure) {
    shown = shown_.Line({bytes, cut, hasObject_, object_.KindWord, object_.Position});
    Count();
  }
  // A line the mail continues softly is converted as one with the next: a
  // character may be split between them.
  if (first && !softContinued_ && convert_) {
    const bool body = shown.Kind == MailLineKind::kBody;
    converter_.BeginLine(body ? std::string_view(shown_.Part(shown.Part).Charset) : std::string_view());
  }
  const bool soft = !cut && shown.SoftBreak;
  softContinued_ = soft;
  ReadLine line;
  line.Text =
      convert_ ? converter_.Piece(chars, count, structure ? &bytes : nullptr, cut || soft) : std::string_view();
  line.Shown = &lineShown_;
  line.Ends = !cut;
  line.First = first;
  line.SoftBreak = soft;
  line.HoldsObject = hasObject_;
  goesOn_ = cut;
  chars_.clear();
  run_ = nullptr;
  if (hasObject_) {
    // The object goes on now, between two read calls, and nothing before
    // it waits.
    hasObject_ = false;
    Release();
    FlushPlain();
    Announced(shown);
  }
  if (released_) {
    listener_->OnLine(line);
    return;
  }
  const bool ends = !cut && !shown_.InMessageHeader();
  const bool mail = !inOrder_ && (tagged_ || shown_.Part(0).Header.Find("mime-version") != nullptr);
  if (heldBytes_ > kHeaderWindow && mail) {
    // A mail's header past what is held: its block comes first all the
    // same, read from the whole header; its lines past the window are left
    // out (the header block keeps the fields a reader needs).
    header_.LinesLeftOut += line.Text.size() + 1;
    if (ends) Release();
    return;
  }
  heldBytes_ += line.Text.size() + 1;
  held_.push_back({std::string(line.Text), lineShown_, line});
  if ((heldBytes_ > kHeaderWindow && !mail) || ends) Release();
}

void MailReader::Announced(const ShownMailLine& shown) {
  const MimePart* part = shown.PartObject ? &shown_.Part(shown.Part) : nullptr;
  if (part != nullptr) {
    // The body of a part: of an attachment, or text a reader is shown.
    if (!counting_.empty() && counting_.back().Part == part->Index && counting_.back().Number != 0) {
      counting_.back().Object = true;
      AttachmentInfo a =
          DescribeAttachment(object_, part, charsets_, converter_.Fallback(), message_, counting_.back().Number);
      a.Kind = KindOf(*part);
      Report(a);
    }
    if (part->IsInlineText()) listener_->OnObject(object_, *part);
    return;
  }
  // A block of its own: an attachment, but within one that is no message.
  if (!counting_.empty() && !Holds(shown_.Part(counting_.back().Part))) return;
  AttachmentInfo a = DescribeAttachment(object_, nullptr, charsets_, converter_.Fallback(), message_, ++counted_);
  Report(a);
}

void MailReader::FlushPlain() {
  if (plain_.Size() == 0) return;
  listener_->OnPlainText(plain_.View());
  plain_.Clear();
}

void MailReader::Release() {
  if (released_) return;
  released_ = true;
  const HeaderBlock& block = shown_.Part(0).Header;
  header_.Mail = tagged_ || block.Find("mime-version") != nullptr || shown_.InMime();
  if (header_.Mail) header_.Fields = HeaderFields(block, charsets_, converter_.Fallback());
  listener_->OnHeader(header_);
  std::vector<Held> held = std::move(held_);
  held_ = {};
  for (Held& h : held) {
    h.Line.Text = h.Text;
    h.Line.Shown = &h.Shown;
    listener_->OnLine(h.Line);
  }
  // The lines of a text that is no mail all stand in its one part.
  if (!header_.Mail) lineShown_ = pieceShown_ = ShownMailLine{};
}

void MailReader::Finish() {
  if (finished_) return;
  finished_ = true;
  if (run_ != nullptr || !chars_.empty() || hasObject_ || goesOn_) EndPiece(false);
  Release();
  FlushPlain();
  shown_.End();
  Ended();
  listener_->OnEnd();
}

}  // namespace txview
