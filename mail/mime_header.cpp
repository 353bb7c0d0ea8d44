// MIME header lines: the boundary, the attachment name and the transfer
// encoding of each part, written on one line or folded over several, in any
// order, a boundary also in sections and with escapes; the nesting of
// multiparts, so that each boundary line closes the part it belongs to;
// what the empty line that ends a header opens; and the message header
// that is MIME without a MIME-Version field.
#include "mail/mime_header.h"

#include <cstring>

#include "codec/hex.h"
#include "mail/boundary.h"
#include "mail/keywords.h"

namespace txf {
namespace {

// Longest boundary value kept as text: "--", the value, "--" and a NUL fit the field.
constexpr std::size_t kMaxBoundaryValue = kBoundarySize - 5;
// Longest name kept, with room for its NUL.
constexpr std::size_t kMaxNameValue = kNameSize - 1;

const MimeKeyword& Keyword(MimeKeywordIndex index) { return kMimeKeywords[index]; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// What the header being read has shown so far (kHeader* bits).
uint8_t& HeaderState(ScanState* scan) { return scan->DecodeTable[kMimeHeaderByte]; }

// The line lowered for keyword tests. A NUL inside the line ends its text
// here, so what lies behind one never takes part.
struct LoweredLine {
  char Text[kLineTextSize];
  uint16_t Len;

  explicit LoweredLine(const LineRecord& line) {
    LowerCopy(line.Text, Text, StoredLength(line) + 1u);
    Len = static_cast<uint16_t>(std::strlen(Text));
  }
  bool BeginsWith(MimeKeywordIndex index, uint16_t at = 0) const {
    return KeywordMatch(Text + at, Keyword(index).Text, Keyword(index).Length) == 0;
  }
  bool BeginsWith(const char* text, std::size_t n, uint16_t at) const {
    return static_cast<std::size_t>(Len - at) >= n && std::memcmp(Text + at, text, n) == 0;
  }
  // Index of the first place from from on where the n characters of text
  // begin a parameter, or -1.
  int FindParameter(const char* text, uint16_t n, unsigned from) const {
    while (from + n <= Len) {
      uint16_t at = 0;
      if (FindText(Text + from, static_cast<uint16_t>(Len - from), text, n, &at) != 0) break;
      const unsigned p = from + at;
      if (StartsParameter(p)) return static_cast<int>(p);
      from = p + 1;
    }
    return -1;
  }
  // Index of the parameter's keyword, or -1: the first place where it
  // begins a parameter (at the start, or behind ";", a blank or a tab; for
  // "name=" also as the end of "filename=" there), else the first place at
  // all.
  int Find(MimeKeywordIndex index) const {
    const MimeKeyword& k = Keyword(index);
    int first = -1;
    for (unsigned from = 0; from + k.Length <= Len;) {
      uint16_t at = 0;
      if (FindText(Text + from, static_cast<uint16_t>(Len - from), k.Text, k.Length, &at) != 0) break;
      const unsigned p = from + at;
      if (first < 0) first = static_cast<int>(p);
      if (StartsParameter(p)) return static_cast<int>(p);
      if (index == kKeyName && p >= 4 && std::memcmp(Text + p - 4, "file", 4) == 0 && StartsParameter(p - 4)) {
        return static_cast<int>(p);
      }
      from = p + 1;
    }
    return first;
  }

 private:
  bool StartsParameter(unsigned p) const { return p == 0 || Text[p - 1] == ';' || IsBlank(Text[p - 1]); }
};

// Where a parameter's value lies in the unlowered line, behind any blanks
// and tabs: in double quotes up to the closing one (or the end of the
// text), or without quotes up to ";", a blank, a tab or the end. AtEnd: the
// line ended before any of it, so that a folded line may hold it.
struct Span {
  unsigned Begin;
  unsigned End;
  bool AtEnd;
};

Span ValueAt(const LineRecord& line, uint16_t textLen, unsigned start) {
  while (start < textLen && IsBlank(line.Text[start])) ++start;
  if (start >= textLen) return {textLen, textLen, true};
  if (line.Text[start] == '"') {
    unsigned end = start + 1;
    while (end < textLen && line.Text[end] != '"') ++end;
    return {start + 1, end, false};
  }
  unsigned end = start;
  while (end < textLen && line.Text[end] != ';' && line.Text[end] != '"' && !IsBlank(line.Text[end])) ++end;
  return {start, end, false};
}

Span ParameterValue(const LineRecord& line, const LoweredLine& lowered, int found, MimeKeywordIndex keyword) {
  return ValueAt(line, lowered.Len, static_cast<unsigned>(found) + Keyword(keyword).Length);
}

// The boundary of a header: the text fields hold the boundary declared
// last, and the nesting gains a level (or, for a second boundary in the same
// header, its innermost level is replaced).
void TakeBoundaryText(const char* text, unsigned n, ScanState* scan) {
  const std::size_t kept = n < kMaxBoundaryValue ? n : kMaxBoundaryValue;
  scan->Flags2 |= kFlags2Boundary;
  std::memcpy(scan->Boundary, "--", 2);
  std::memcpy(scan->Boundary + 2, text, kept);
  scan->Boundary[kept + 2] = '\0';
  scan->BoundLen = static_cast<uint8_t>(kept + 2);
  std::memcpy(scan->CloseBoundary, scan->Boundary, kept + 2);
  std::memcpy(scan->CloseBoundary + kept + 2, "--", 3);
  scan->CloseLen = static_cast<uint8_t>(scan->BoundLen + 2);

  // A second boundary in the same header takes the place of the first.
  if (PushBoundary(scan, text, n, (scan->Flags & kFlagsHeaderBoundary) != 0)) scan->Flags |= kFlagsHeaderBoundary;
}

// The boundary declared in this header goes on with n more characters.
void AppendBoundaryText(const char* text, unsigned n, ScanState* scan) {
  const std::size_t had = scan->BoundLen > 2 ? scan->BoundLen - 2u : 0u;
  const std::size_t kept = had < kMaxBoundaryValue ? (n < kMaxBoundaryValue - had ? n : kMaxBoundaryValue - had) : 0;
  const std::size_t length = 2 + (had < kMaxBoundaryValue ? had : kMaxBoundaryValue) + kept;
  std::memcpy(scan->Boundary + length - kept, text, kept);
  scan->Boundary[length] = '\0';
  scan->BoundLen = static_cast<uint8_t>(length);
  std::memcpy(scan->CloseBoundary, scan->Boundary, length);
  std::memcpy(scan->CloseBoundary + length, "--", 3);
  scan->CloseLen = static_cast<uint8_t>(length + 2);
  if (!ExtendInnermostBoundary(scan, text, n)) scan->Flags &= static_cast<uint16_t>(~kFlagsHeaderBoundary);
}

// A boundary value from the line. One that the line ends before stands on
// the folded line that follows, if one does (the empty value counts until then).
void TakeBoundary(const LineRecord& line, const Span& value, ScanState* scan) {
  TakeBoundaryText(line.Text + value.Begin, value.End - value.Begin, scan);
  if (value.AtEnd) HeaderState(scan) |= kHeaderBoundaryDue;
}

void TakeName(const LineRecord& line, const Span& value, ScanState* scan) {
  std::size_t n = value.End - value.Begin;
  if (n > kMaxNameValue) n = kMaxNameValue;
  std::memcpy(scan->Name, line.Text + value.Begin, n);
  scan->Name[n] = '\0';
  scan->NameLen = static_cast<uint8_t>(n);
  if (value.AtEnd) HeaderState(scan) |= kHeaderNameDue;
}

// The boundary further on in sections (RFC 2231): "boundary*0=" and
// "boundary*1=", or "boundary*0*=" and so on for sections with percent
// escapes, the first of them behind a charset and a language
// ("us-ascii'en'"); "boundary*=" for a whole value of that form. The
// sections are taken in the order they come; a first section (or a whole
// value) declares the boundary, a later one goes on with the boundary this
// header declared. True when the line held one.
bool TakeSectionedBoundary(const LineRecord& line, const LoweredLine& lowered, ScanState* scan) {
  static constexpr char kKey[] = "boundary*";
  constexpr uint16_t kKeyLength = sizeof kKey - 1;
  bool taken = false;
  for (int found = lowered.FindParameter(kKey, kKeyLength, 0); found >= 0;
       found = lowered.FindParameter(kKey, kKeyLength, static_cast<unsigned>(found) + 1)) {
    unsigned at = static_cast<unsigned>(found) + kKeyLength;
    bool sectioned = false;
    unsigned section = 0;
    while (at < lowered.Len && lowered.Text[at] >= '0' && lowered.Text[at] <= '9') {
      sectioned = true;
      section = section < 1000 ? section * 10 + static_cast<unsigned>(lowered.Text[at] - '0') : section;
      ++at;
    }
    // Without a section the star of "boundary*" itself marks the escapes.
    const bool escaped = !sectioned || (at < lowered.Len && lowered.Text[at] == '*');
    if (sectioned && escaped) ++at;
    while (at < lowered.Len && IsBlank(lowered.Text[at])) ++at;
    if (at >= lowered.Len || lowered.Text[at] != '=') continue;
    const Span value = ValueAt(line, lowered.Len, at + 1);
    unsigned begin = value.Begin;
    if (escaped && section == 0) {
      // Behind charset'language' (either may be empty), when the value holds both apostrophes.
      const char* first = static_cast<const char*>(std::memchr(line.Text + begin, '\'', value.End - begin));
      const char* second = first != nullptr ? static_cast<const char*>(std::memchr(
                                                  first + 1, '\'', line.Text + value.End - first - 1))
                                            : nullptr;
      if (second != nullptr) begin = static_cast<unsigned>(second + 1 - line.Text);
    }
    char text[kMaxBoundaryText + 1];
    unsigned n = 0;
    for (unsigned i = begin; i < value.End && n < sizeof text; ++i) {
      char c = line.Text[i];
      if (escaped && c == '%' && i + 2 < value.End) {
        const int high = HexDigit(line.Text[i + 1]);
        const int low = HexDigit(line.Text[i + 2]);
        if (high >= 0 && low >= 0) {
          c = static_cast<char>(high << 4 | low);
          i += 2;
        }
      }
      text[n++] = c;
    }
    if (section == 0) {
      TakeBoundaryText(text, n, scan);
    } else if ((scan->Flags & kFlagsHeaderBoundary) != 0) {
      AppendBoundaryText(text, n, scan);
    }
    taken = true;
  }
  return taken;
}

// The encoding named from index at on (blanks and tabs passed over). A
// folded line only ever names one of the two that matter.
void TakeTransferEncoding(const LoweredLine& lowered, uint16_t at, ScanState* scan, bool folded) {
  while (at < lowered.Len && IsBlank(lowered.Text[at])) ++at;
  if (lowered.BeginsWith(kKeyBase64, at)) {
    scan->EncKind = EncodingKind::kBase64;
  } else if (lowered.BeginsWith(kKeyQuotedPrintable, at)) {
    scan->EncKind = EncodingKind::kQuoted;
  } else if (!folded) {
    scan->EncKind = EncodingKind::kMimeText;
  }
}

// The parameters of a Content-Type field: a boundary wins over a name.
void TypeParameters(const LineRecord& line, const LoweredLine& lowered, ScanState* scan) {
  if (const int found = lowered.Find(kKeyBoundary); found >= 0) {
    TakeBoundary(line, ParameterValue(line, lowered, found, kKeyBoundary), scan);
  } else if (TakeSectionedBoundary(line, lowered, scan)) {
    // A boundary in sections wins over a name as well.
  } else if (const int name = lowered.Find(kKeyName); name >= 0) {
    TakeName(line, ParameterValue(line, lowered, name, kKeyName), scan);
  }
}

// The name of a disposition, "filename=" too: it ends in "name=".
void DispositionParameters(const LineRecord& line, const LoweredLine& lowered, ScanState* scan) {
  if (const int name = lowered.Find(kKeyName); name >= 0) {
    TakeName(line, ParameterValue(line, lowered, name, kKeyName), scan);
  }
}

// Whether the content type (from index at on) is a message of its own.
bool DeclaresMessage(const LoweredLine& lowered, uint16_t at) {
  static constexpr char kMessage[] = "message/rfc822";
  while (at < lowered.Len && IsBlank(lowered.Text[at])) ++at;
  return lowered.BeginsWith(kMessage, sizeof kMessage - 1, at);
}
// What the content type (from index at on) says of the header:
// kHeaderMultipart, kHeaderNotText, or nothing for text or no type at all.
uint8_t TypeClass(const LoweredLine& lowered, uint16_t at) {
  while (at < lowered.Len && IsBlank(lowered.Text[at])) ++at;
  if (lowered.BeginsWith("multipart/", 10, at)) return kHeaderMultipart;
  if (at >= lowered.Len || lowered.Text[at] == ';' || lowered.BeginsWith("text/", 5, at)) return 0;
  return kHeaderNotText;
}

// The header fields this parsing knows all begin with "content-"; only a line
// that begins with one is lowered as a whole, for its parameters.
bool BeginsWithField(const LineRecord& line, MimeKeywordIndex index) {
  return Keyword(index).Length <= StoredLength(line) && BeginsWithKeyword(line.Text, Keyword(index));
}

// A header line: a field, or a folded line that continues the one before.
void FieldLine(const LineRecord& line, ScanState* scan) {
  // A value that the line before ended in front of may stand on this one.
  constexpr uint8_t kDue = kHeaderBoundaryDue | kHeaderNameDue;
  const uint8_t due = HeaderState(scan) & kDue;
  HeaderState(scan) &= static_cast<uint8_t>(~kDue);
  const char first = line.Text[0];
  if (IsBlank(first)) {
    if ((scan->Flags & kFlagsFolds) == 0) return;
    const LoweredLine lowered(line);
    // The value due, unless the line begins with a parameter of its own
    // (an unquoted value holds no "=").
    const Span value = ValueAt(line, lowered.Len, 0);
    const bool quoted = value.Begin > 0 && line.Text[value.Begin - 1] == '"';
    if (due != 0 && (quoted || std::memchr(line.Text + value.Begin, '=', value.End - value.Begin) == nullptr)) {
      if ((due & kHeaderBoundaryDue) != 0) {
        TakeBoundary(line, value, scan);
      } else {
        TakeName(line, value, scan);
      }
    } else if ((scan->Flags & kFlagsFoldType) != 0) {
      TypeParameters(line, lowered, scan);
    } else if ((scan->Flags & kFlagsFoldDisposition) != 0) {
      DispositionParameters(line, lowered, scan);
    } else {
      TakeTransferEncoding(lowered, 0, scan, true);
    }
    return;
  }
  scan->Flags &= static_cast<uint16_t>(~kFlagsFolds);
  if ((first | 0x20) != 'c') return;
  if (BeginsWithField(line, kKeyContentType)) {
    const LoweredLine lowered(line);
    scan->Flags |= kFlagsFoldType;
    const uint16_t type = Keyword(kKeyContentType).Length;
    if (DeclaresMessage(lowered, type)) scan->Flags |= kFlagsEmbedded;
    HeaderState(scan) =
        static_cast<uint8_t>((HeaderState(scan) & ~(kHeaderMultipart | kHeaderNotText)) | TypeClass(lowered, type));
    TypeParameters(line, lowered, scan);
  } else if (BeginsWithField(line, kKeyTransferEncoding)) {
    scan->Flags |= kFlagsFoldEncoding;
    TakeTransferEncoding(LoweredLine(line), Keyword(kKeyTransferEncoding).Length, scan, false);
  } else if (BeginsWithField(line, kKeyDisposition)) {
    scan->Flags |= kFlagsFoldDisposition;
    DispositionParameters(line, LoweredLine(line), scan);
  }
}

// A line whose text a NUL ends at once counts as empty; a line of blanks does not.
bool IsEmptyLine(const LineRecord& line) { return StoredLength(line) == 0 || line.Text[0] == '\0'; }

// A part's header begins: nothing of the part before it carries over.
void StartHeader(ScanState* scan) {
  scan->Flags = static_cast<uint16_t>(
      (scan->Flags & ~(kFlagsQuotedBody | kFlagsFolds | kFlagsEmbedded | kFlagsHeaderBoundary)) | kFlagsHeader);
  scan->EncKind = EncodingKind::kMimeText;
  scan->Name[0] = '\0';
  scan->NameLen = 0;
  HeaderState(scan) = 0;
}

// A message header without a MIME-Version field is MIME all the same when
// it can be nothing else: a multipart content type with a boundary, or a
// base64 body of a type other than text.
bool MimeWithoutVersion(const ScanState& scan) {
  const uint8_t header = scan.DecodeTable[kMimeHeaderByte];
  if ((header & kHeaderMultipart) != 0 && (scan.Flags & kFlagsHeaderBoundary) != 0) return true;
  return (header & kHeaderNotText) != 0 && scan.EncKind == EncodingKind::kBase64;
}

// A header field ("Name: value", blanks allowed before the colon) or a
// folded line of one.
bool IsHeaderLine(const LineRecord& line) {
  const uint16_t length = StoredLength(line);
  const char* t = line.Text;
  if (length == 0) return false;
  if (IsBlank(t[0])) return true;
  unsigned i = 0;
  while (i < length && t[i] > ' ' && t[i] < 0x7F && t[i] != ':') ++i;
  if (i == 0) return false;
  while (i < length && IsBlank(t[i])) ++i;
  return i < length && t[i] == ':';
}

// The empty line that ends a header opens its body: quoted-printable, a
// base64 block announced from this line, the header of a message of its
// own, or text; the message's own header also opens the preamble of a
// multipart message.
void EndHeader(LineRecord* line, ScanState* scan) {
  const bool embedded = (scan->Flags & kFlagsEmbedded) != 0;
  scan->Flags &= static_cast<uint16_t>(~(kFlagsHeader | kFlagsFolds | kFlagsEmbedded | kFlagsHeaderBoundary));
  HeaderState(scan) = 0;
  if (embedded) {
    StartHeader(scan);
    return;
  }
  if (scan->EncKind == EncodingKind::kQuoted) {
    scan->Flags |= kFlagsQuotedBody;
  } else if (scan->EncKind == EncodingKind::kBase64) {
    line->LineFlags |= kLineBlockStarts;
  }
  if ((scan->Flags2 & kFlags2Boundary) && !(scan->Flags2 & (kFlags2Preamble | kFlags2FirstBoundary))) {
    scan->Flags2 |= kFlags2Preamble;
  }
}

}  // namespace

void OnBoundaryLine(ScanState* scan, unsigned level, bool close) {
  if (!close) {
    // A part of the multipart of this level begins; the parts inside the
    // one before it have ended with it.
    SetMimeDepth(scan, level);
    StartHeader(scan);
    if (!(scan->Flags2 & kFlags2FirstBoundary)) {
      scan->Flags2 = static_cast<uint16_t>((scan->Flags2 | kFlags2FirstBoundary) & ~kFlags2Preamble);
    }
    return;
  }
  // The multipart of this level has ended; what follows is the rest of the
  // part that holds it, or the end of the message.
  SetMimeDepth(scan, level - 1);
  scan->Flags &= static_cast<uint16_t>(~(kFlagsQuotedBody | kFlagsHeader | kFlagsFolds | kFlagsEmbedded));
  scan->EncKind = EncodingKind::kMimeText;
  if (level == 1) scan->Flags2 = static_cast<uint16_t>(scan->Flags2 & ~kFlags2Mime);
}

void EnterMimeMode(ScanState* scan) {
  if ((scan->Flags & kFlagsPendingMime) != 0) {
    // The MIME fields read above this line belong to the same header.
    scan->Flags2 = static_cast<uint16_t>(kFlags2Mime | (scan->Flags2 & kFlags2Boundary));
    if (scan->DecodeTable[0] > kMaxMimeDepth) {
      // A table declared since has taken the bytes that held the
      // boundary's level: the boundary is given up, as a boundary before
      // the MIME-Version field would be without the fields waiting for it.
      scan->Flags2 = kFlags2Mime;
      SetMimeDepth(scan, 0);
      HeaderState(scan) = 0;
      scan->Flags &= static_cast<uint16_t>(~kFlagsHeaderBoundary);
    }
  } else {
    scan->Flags2 = kFlags2Mime;
    scan->Name[0] = '\0';
    scan->EncKind = EncodingKind::kMimeText;
    SetMimeDepth(scan, 0);
    HeaderState(scan) = 0;
    scan->Flags &= static_cast<uint16_t>(~(kFlagsHeaderBoundary | kFlagsEmbedded));
  }
  // DecodeTable holds the nesting from now on: a declared table is given
  // up. What follows the message is its body.
  scan->Flags = static_cast<uint16_t>((scan->Flags & ~(kFlagsPendingMime | kFlagsTableLoaded | kFlagsFolds)) |
                                      kFlagsHeader | kFlagsMessageBody);
  scan->TablePos = kNoPosition;
}

void LeaveMessage(ScanState* scan) {
  scan->Flags2 = 0;
  SetMimeDepth(scan, 0);
  HeaderState(scan) = 0;
  scan->Flags &= static_cast<uint16_t>(~(kFlagsQuotedBody | kFlagsHeader | kFlagsFolds | kFlagsEmbedded |
                                         kFlagsHeaderBoundary | kFlagsPendingMime));
  scan->EncKind = EncodingKind::kNone;
  scan->Name[0] = '\0';
}

bool PendingMimeLine(LineRecord* line, ScanState* scan) {
  // The message header ends at its empty line, or at a line that is no
  // header field (a text that does not begin with a header has none).
  const bool messageHeader = (scan->Flags & kFlagsMessageBody) == 0;
  const bool empty = IsEmptyLine(*line);
  if (messageHeader && (empty || !IsHeaderLine(*line))) scan->Flags |= kFlagsMessageBody;
  // A table declared for the next block keeps DecodeTable.
  if ((scan->Flags & kFlagsTableLoaded) != 0) return false;
  const bool pending = (scan->Flags & kFlagsPendingMime) != 0;
  if (empty) {
    if (pending && messageHeader && MimeWithoutVersion(*scan)) {
      // The empty line ends the header as it would behind a MIME-Version field.
      EnterMimeMode(scan);
      MimeHeaderLine(line, scan);
      return true;
    }
    if (pending) LeaveMessage(scan);
    return false;
  }
  const bool folded = IsBlank(line->Text[0]) && pending && (scan->Flags & kFlagsFolds) != 0;
  const bool field = (line->Text[0] | 0x20) == 'c' &&
                     (BeginsWithField(*line, kKeyContentType) || BeginsWithField(*line, kKeyTransferEncoding) ||
                      BeginsWithField(*line, kKeyDisposition));
  if (!field && !folded) {
    scan->Flags &= static_cast<uint16_t>(~kFlagsFolds);
    return false;
  }
  if (!pending) {
    LeaveMessage(scan);
    scan->EncKind = EncodingKind::kMimeText;
    scan->Flags |= kFlagsPendingMime;
  }
  FieldLine(*line, scan);
  return true;
}

void MimeHeaderLine(LineRecord* line, ScanState* scan) {
  bool close = false;
  if ((scan->Flags & kFlagsHeader) != 0) {
    if (IsEmptyLine(*line)) {
      EndHeader(line, scan);
      return;
    }
    // A boundary line ends the part whatever state its header is in (a
    // part may have an empty header, or none); the multipart whose
    // boundary this header declares has no part yet.
    const unsigned level = MatchBoundaryLine(*line, *scan, &close);
    if (level != 0 && !((scan->Flags & kFlagsHeaderBoundary) != 0 && level == MimeDepth(*scan))) {
      OnBoundaryLine(scan, level, close);
    } else {
      FieldLine(*line, scan);
    }
    return;
  }
  // A line of a text body, a preamble or an epilogue: only a boundary line
  // of an open multipart changes anything.
  if (const unsigned level = MatchBoundaryLine(*line, *scan, &close); level != 0) OnBoundaryLine(scan, level, close);
}

bool IsMailboxSeparator(const LineRecord& line) {
  // "From " and a sender, then the date as mailbox files write it: a day
  // and a month by their three letters, "From sender Thu Dec 24 10:00:00 2026".
  static constexpr const char* kDays[] = {"Mon ", "Tue ", "Wed ", "Thu ", "Fri ", "Sat ", "Sun "};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const uint16_t length = StoredLength(line);
  const char* t = line.Text;
  if (length < 5 + 1 + 1 + 7 || t[0] != 'F' || std::memcmp(t, "From ", 5) != 0) return false;
  unsigned i = 5;
  const unsigned sender = i;
  while (i < length && !IsBlank(t[i])) ++i;
  if (i == sender) return false;
  while (i < length && IsBlank(t[i])) ++i;
  if (i + 7 > length) return false;
  bool day = false, month = false;
  for (const char* d : kDays) day = day || std::memcmp(t + i, d, 4) == 0;
  for (const char* m : kMonths) month = month || std::memcmp(t + i + 4, m, 3) == 0;
  return day && month;
}

}  // namespace txf
