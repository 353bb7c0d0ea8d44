// The line-by-line walk over a MIME message and the bodies of its parts.
#include "mailtext/mime_structure.h"

#include "mailtext/ascii.h"
#include "mailtext/transfer_decode.h"

namespace txview {
namespace {

std::string Lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool BeginsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

const char* MailLineKindName(MailLineKind kind) {
  switch (kind) {
    case MailLineKind::kHeader: return "header";
    case MailLineKind::kPartHeader: return "part-header";
    case MailLineKind::kPreamble: return "preamble";
    case MailLineKind::kBoundary: return "boundary";
    case MailLineKind::kBody: return "body";
    case MailLineKind::kEpilogue: return "epilogue";
  }
  return "?";
}

bool MimePart::IsMessage() const {
  if (!BeginsWith(Type, "message/")) return false;
  // The names are searched anywhere in the type, so "message/global-delivery-status" counts as a
  // report just as "message/delivery-status" does.
  return Type.find("delivery-status") == std::string::npos && Type.find("disposition-notification") == std::string::npos;
}

bool MimePart::IsReport() const { return BeginsWith(Type, "message/") && !IsMessage(); }

bool MimePart::IsInlineText() const {
  // The body of a message that is no multipart is its text, whatever the
  // text's subtype, and so is a multipart's without a boundary.
  const bool body = Index == 0 || Embedded;
  // IsMultipart asks for a boundary and not for the type, so this catches a multipart that was
  // left without one and was read as plain body lines.
  if (body && BeginsWith(Type, "multipart/") && !IsMultipart()) return Disposition != "attachment";
  if (!BeginsWith(Type, "text/") || Disposition == "attachment") return false;
  // Within a multipart other text types are no inline text: a text/calendar part fails here, while
  // a message that is text/calendar as a whole passes.
  if (!body && Type != "text/plain" && Type != "text/html") return false;
  const bool named = FileName && !FileName->empty();
  // A named text/html part is out even when marked inline; a named text/plain part passes only
  // with "inline".
  return !named || (Type == "text/plain" && Disposition == "inline");
}

bool MimePart::IsAttachment() const {
  // This comes before the tests of disposition and name, so a report or multipart marked
  // "attachment" is still none.
  if (BeginsWith(Type, "multipart/") || IsReport()) return false;
  if (IsMessage()) return true;
  if (Disposition == "attachment" || (FileName && !FileName->empty())) return true;
  return !IsInlineText();
}

MimeWalker::MimeWalker(Charsets& charsets, std::string fallback, bool keepParts)
    : charsets_(charsets), fallback_(std::move(fallback)), keepParts_(keepParts) {
  // The message itself is part 0 and open from the start, which is why count_ begins at 1 and
  // current_ at 0.
  parts_.emplace_back();
  open_.push_back(0);
}

MimePart& MimeWalker::At(size_t index) {
  if (keepParts_) return parts_[index];
  // Without keepParts a part's place in parts_ is its depth in the open chain and not its index,
  // so the index is searched for, from the innermost part up.
  for (size_t k = parts_.size(); k-- > 0;) {
    if (parts_[k].Index == index) return parts_[k];
  }
  for (MimePart& p : endedParts_) {
    if (p.Index == index) return p;
  }
  thread_local MimePart gone;
  // Emptied on each call, so that nothing written through an earlier reference shows up in a later
  // answer.
  gone = MimePart{};
  return gone;
}

const MimePart& MimeWalker::Part(size_t index) const { return const_cast<MimeWalker*>(this)->At(index); }

void MimeWalker::EndBelow(size_t keep) {
  while (!open_.empty() && open_.back() != keep) {
    ended_.push_back(open_.back());
    open_.pop_back();
    // Without keepParts, parts_ and open_ run in parallel, so the last of each is the same part.
    // It moves to endedParts_, where At still finds it until the next line clears that list.
    if (!keepParts_) {
      endedParts_.push_back(std::move(parts_.back()));
      parts_.pop_back();
    }
  }
}

void MimeWalker::End() {
  ended_.clear();
  headed_.clear();
  endedParts_.clear();
  if (InHeader()) EndHeader();
  // No part has the index SIZE_MAX, so the whole chain is closed, the message included.
  EndBelow(SIZE_MAX);
}

std::string MimeWalker::BoundaryLine(std::string_view boundary, bool closing) {
  std::string line = "--";
  line += boundary;
  if (closing) line += "--";
  return line;
}

std::vector<std::string_view> MimeWalker::OpenBoundaries() const {
  std::vector<std::string_view> out;
  for (const Frame& f : frames_) out.push_back(f.Boundary);
  return out;
}

// Python's reading of a header line: a name of printable characters but the
// colon (it may be empty) and a colon, a continuation, or the "From " line
// of a mailbox.
bool MimeWalker::HeaderLine(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && line[i] >= 0x21 && line[i] <= 0x7E && line[i] != ':') ++i;
  // The scan must stop at the colon itself: "Subject: x" stops there at 7, but "To do: x" stops at
  // the blank at 2 and is no header line.
  return i < line.size() && line[i] == ':';
}

size_t MimeWalker::Begin(size_t parent, bool embedded) {
  MimePart part;
  MimePart& p = At(parent);
  part.Index = count_++;
  part.Parent = static_cast<int>(parent);
  part.Depth = p.Depth + 1;
  part.Embedded = embedded;
  // A direct child of an alternative takes its number from Parts before that is raised, so the
  // first is branch 0. Anything deeper inherits: a text part in a multipart/related that is branch
  // 1 has branch 1 too, unless a nearer alternative takes over.
  if (!embedded && p.Type == "multipart/alternative") {
    part.Alternative = static_cast<int>(parent);
    part.Branch = static_cast<int>(p.Parts);
  } else {
    part.Alternative = p.Alternative;
    part.Branch = p.Branch;
  }
  // Set ahead of the header as the default; EndHeader hands it to ContentTypeOf as the fallback,
  // so a digest's part that names no type is walked as a message.
  if (!embedded && p.Type == "multipart/digest") part.Type = "message/rfc822";
  ++p.Parts;
  const size_t index = part.Index;
  parts_.push_back(std::move(part));
  open_.push_back(index);
  return index;
}

void MimeWalker::EndHeader() {
  headed_.push_back(current_);
  MimePart& p = At(current_);
  const HeaderField* type = p.Header.Find("content-type");
  const HeaderField* encoding = p.Header.Find("content-transfer-encoding");
  const HeaderField* disposition = p.Header.Find("content-disposition");
  const MimeValue typeValue = type != nullptr ? ParseMimeValue(type->Value) : MimeValue{};
  const MimeValue dispositionValue = disposition != nullptr ? ParseMimeValue(disposition->Value) : MimeValue{};
  p.Type = ContentTypeOf(type != nullptr ? &typeValue : nullptr, p.Type);
  if (const MimeParameter* charset = typeValue.Find("charset")) {
    p.Charset = Lowered(ParameterText(*charset, charsets_, fallback_));
    for (char c : p.Charset) {
      if (static_cast<unsigned char>(c) >= 0x80) p.Charset.clear();  // no charset has such a name
    }
  }
  // An empty value leaves the default "7bit" standing.
  if (encoding != nullptr) {
    const std::string e = ParseMimeValue(encoding->Value).Type;
    if (!e.empty()) p.TransferEncoding = e;
  }
  p.Disposition = dispositionValue.Type;
  p.FileName = PartFileName(disposition != nullptr ? &dispositionValue : nullptr,
                            type != nullptr ? &typeValue : nullptr, charsets_, fallback_);
  // At the limit Boundary stays empty and no embedded message is begun, so the part falls through
  // to kBody below and its lines are its own body.
  if ((BeginsWith(p.Type, "multipart/") || p.IsMessage()) && p.Depth >= kMaxPartDepth) tooDeep_ = true;
  if (BeginsWith(p.Type, "multipart/") && p.Depth < kMaxPartDepth) {
    if (const MimeParameter* b = typeValue.Find("boundary")) {
      // A plain boundary is kept as its raw bytes, because BoundaryOf compares bytes;
      // ParameterText would decode anything in it that looks like an encoded word.
      std::string boundary = b->Extended ? ParameterText(*b, charsets_, fallback_) : b->Value;
      while (!boundary.empty() && IsSpace(boundary.back())) boundary.pop_back();
      p.Boundary = std::move(boundary);
    }
  }
  // A multipart waits for its first boundary line. A message part opens an embedded message at
  // once, whose header the next line belongs to, but under base64 or quoted-printable its lines
  // are encoded and cannot be walked, so it stays a leaf.
  if (p.IsMultipart()) {
    frames_.push_back({current_, p.Boundary});
    state_ = State::kPreamble;
  } else if (p.IsMessage() && p.TransferEncoding != "base64" && p.TransferEncoding != "quoted-printable" &&
             p.Depth < kMaxPartDepth) {
    current_ = Begin(current_, true);
    state_ = State::kHeader;
  } else {
    state_ = State::kBody;
  }
}

int MimeWalker::BoundaryOf(std::string_view line, bool* closing) const {
  // The outermost first: an inner multipart that declares its outer's
  // boundary (which it must not) then has no parts, as Python reads it.
  for (size_t k = 0; k < frames_.size(); ++k) {
    const std::string& b = frames_[k].Boundary;
    // The length test also keeps the substr below within the line.
    if (line.size() < b.size() + 2 || line.substr(2, b.size()) != b) continue;
    std::string_view rest = line.substr(2 + b.size());
    *closing = BeginsWith(rest, "--");
    if (*closing) rest.remove_prefix(2);
    bool blanks = true;
    for (char c : rest) blanks = blanks && IsBlank(c);
    // Only blanks may follow. With the boundaries "b" and "bc" open, "--bc" leaves "c" after the
    // first and is passed on to the second; "--b-- " closes the first.
    if (blanks) return static_cast<int>(k);
  }
  return -1;
}

MailLine MimeWalker::Line(std::string_view line) {
  ended_.clear();
  headed_.clear();
  endedParts_.clear();
  // The lists are cleared here and not in Walk, which calls itself for one and the same line and
  // must keep what the first pass recorded.
  return Walk(line);
}

MailLine MimeWalker::Walk(std::string_view line) {
  const bool first = firstLine_;
  const bool fresh = fresh_;
  firstLine_ = false;
  fresh_ = false;
  MailLine out;
  // Boundaries are looked for before the state is asked, so an outer boundary is seen from within
  // any inner header, preamble, body or epilogue.
  if (!frames_.empty() && BeginsWith(line, "--")) {
    bool closing = false;
    const int k = BoundaryOf(line, &closing);
    if (k >= 0) {
      const size_t multipart = frames_[static_cast<size_t>(k)].Part;
      out.Kind = MailLineKind::kBoundary;
      out.Part = multipart;
      out.Closing = closing;
      if (!closing && fresh && At(current_).Parent == static_cast<int>(multipart)) {
        // Boundary lines one after the other begin one part, not empty ones
        // between them (as Python reads them).
        fresh_ = true;
        return out;
      }
      // A boundary ends whatever stood open within its multipart, a header
      // too.
      if (InHeader()) EndHeader();
      frames_.resize(static_cast<size_t>(k) + 1);
      EndBelow(multipart);
      if (closing) {
        // With its frame gone the multipart's boundary matches no more, but the part stays in
        // open_ until an outer boundary line or End closes it.
        frames_.pop_back();
        current_ = multipart;
        state_ = State::kEpilogue;
      } else {
        current_ = Begin(multipart, false);
        state_ = State::kPartHeader;
        fresh_ = true;
      }
      return out;
    }
  }
  // Taken before EndHeader can move current_ on to an embedded message, so the empty line is
  // credited to the part whose header it ends.
  out.Part = current_;
  switch (state_) {
    case State::kHeader:
    case State::kPartHeader:
      out.Kind = state_ == State::kHeader ? MailLineKind::kHeader : MailLineKind::kPartHeader;
      if (line.empty()) {
        out.EndsHeader = true;
        EndHeader();
        return out;
      }
      if (IsBlank(line[0]) || HeaderLine(line) || (first && BeginsWith(line, "From "))) {
        At(current_).Header.AddLine(line);
        return out;
      }
      // No header line: the header ended before it, and it belongs to what
      // follows.
      EndHeader();
      // The line is read again in the new state: "Hello" in a text part's header comes back as
      // kBody. If an embedded message has just begun, its header may end on the same line too;
      // kMaxPartDepth bounds how often this repeats.
      return Walk(line);
    case State::kPreamble:
      out.Kind = MailLineKind::kPreamble;
      return out;
    case State::kBody:
      out.Kind = MailLineKind::kBody;
      return out;
    case State::kEpilogue:
      out.Kind = MailLineKind::kEpilogue;
      return out;
  }
  return out;
}

void MimeWalker::LineGoesOn(std::string_view more) {
  if (InHeader()) At(current_).Header.Append(more);
}

MimeMessage ParseMime(std::string_view message, Charsets& charsets, std::string fallback,
                      const EachLine& each) {
  MimeWalker walker(charsets, std::move(fallback));
  std::vector<PartBody> bodies;
  std::vector<bool> started;
  size_t lastBody = SIZE_MAX;  // the part whose body (or preamble) the line before was in
  size_t lastEnd = 0;          // the length of that line's line end
  for (size_t at = 0; at < message.size();) {
    // Lines end in CR LF, LF or CR, as Python's parser reads them.
    size_t end = at;
    while (end < message.size() && message[end] != '\n' && message[end] != '\r') ++end;
    size_t next = end;
    // CR LF counts 2, a lone CR or LF 1; a last line without a line end adds nothing, so next
    // equals end.
    if (next < message.size()) next += message[next] == '\r' && next + 1 < message.size() && message[next + 1] == '\n' ? 2 : 1;
    const MailLine line = walker.Line(message.substr(at, end - at));
    if (each) each({at, end, next, line}, walker);
    // One line can begin a part, by a boundary line or by ending the header of a message part, so
    // the tables grow before they are indexed.
    if (bodies.size() < walker.Parts().size()) {
      bodies.resize(walker.Parts().size());
      started.resize(walker.Parts().size());
    }
    if (line.Kind == MailLineKind::kBoundary && lastBody != SIZE_MAX) {
      // For "abc", CR LF, "--b" the body was set to 0 to 5 with lastEnd 2, and is cut to 0 to 3.
      bodies[lastBody].End -= lastEnd;  // the line end before a boundary line belongs to it
    }
    lastBody = SIZE_MAX;
    // When the empty line ends a message part's header, Current is already the embedded message,
    // so the outer part is no leaf and gets no body; the embedded one gets its own.
    const bool leaf = !walker.Part(line.Part).IsMultipart() && walker.Current() == line.Part;
    if (line.EndsHeader) {
      // A body begins behind the empty line, a multipart's preamble too.
      if (leaf || walker.Part(line.Part).IsMultipart()) {
        bodies[line.Part] = {next, next};
        started[line.Part] = true;
        lastBody = line.Part;
        // The empty line belongs to the header, so a boundary line right behind it takes nothing
        // off and the body stays empty.
        lastEnd = 0;
      }
    } else if (line.Kind == MailLineKind::kBody || line.Kind == MailLineKind::kPreamble) {
      // Reached without an empty line when the header ended at a line that is no header line; the
      // body then begins with that line.
      if (!started[line.Part]) bodies[line.Part].Begin = at;
      started[line.Part] = true;
      bodies[line.Part].End = next;
      lastBody = line.Part;
      lastEnd = next - end;
    }
    at = next;
  }
  // An empty message never enters the loop, yet part 0 needs its entry.
  bodies.resize(walker.Parts().size());
  // A multipart's preamble is its body only when no part followed it.
  for (const MimePart& p : walker.Parts()) {
    if (p.IsMultipart() && p.Parts > 0) bodies[p.Index] = {};
  }
  return {walker.Parts(), std::move(bodies)};
}

std::string DecodedBody(std::string_view message, const MimePart& part, const PartBody& body) {
  // The offsets hold only for the very message that ParseMime was given; a Begin past the end of a
  // shorter one makes substr throw.
  const std::string_view bytes = message.substr(body.Begin, body.End - body.Begin);
  std::string out;
  if (part.TransferEncoding == "base64") {
    DecodeBase64(bytes, out);
  } else if (part.TransferEncoding == "quoted-printable") {
    DecodeQuotedPrintable(bytes, out);
  } else {
    out.assign(bytes);
  }
  return out;
}

}  // namespace txview
