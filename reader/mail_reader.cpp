// The lines, header and objects of a text as txview's commands read them.
#include "reader/mail_reader.h"

#include "base/utf8.h"
#include "mailtext/header_words.h"

namespace txview {
namespace {

// The lines of a header held back at most; past this no header is left to
// wait for.
constexpr size_t kHeaderWindow = 64 * 1024;
// The lines of a text that is no mail are handed on in runs of about this
// much.
constexpr size_t kPlainRun = 64 * 1024;

constexpr std::array<const char*, 5> kBlockFields = {"From", "To", "Cc", "Subject", "Date"};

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

MailReader::MailReader(txhost::Document& doc, ReadBytesFn bytes, std::string forced, bool convert)
    : doc_(doc),
      convert_(convert),
      converter_(charsets_, doc.Charset(), std::move(forced)),
      shown_(charsets_, converter_.Fallback(), converter_.Utf16() ? ReadBytesFn() : std::move(bytes)) {}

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
  if (structure) shown = shown_.Line({bytes, cut, hasObject_, object_.KindWord, object_.Position});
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
    listener_->OnObject(object_, shown.PartObject ? &shown_.Part(shown.Part) : nullptr);
  }
  if (released_) {
    listener_->OnLine(line);
    return;
  }
  heldBytes_ += line.Text.size() + 1;
  held_.push_back({std::string(line.Text), lineShown_, line});
  if (heldBytes_ > kHeaderWindow || (!cut && !shown_.InMessageHeader())) Release();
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
  header_.Mail = tagged_ || block.Find("mime-version") != nullptr;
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
  listener_->OnEnd();
}

}  // namespace txview
