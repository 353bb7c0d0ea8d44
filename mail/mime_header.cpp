// MIME header lines: the boundary, the attachment name and the transfer
// encoding of each part, written on one line or folded over several, in any
// order; the nesting of multiparts, so that each boundary line closes the
// part it belongs to; and what the empty line that ends a header opens.
#include "mail/mime_header.h"

#include <cstring>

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

// Where a parameter's value lies in the unlowered line: in double quotes up
// to the closing one (or the end of the text), or without quotes up to ";",
// a blank, a tab or the end.
struct Span {
  unsigned Begin;
  unsigned End;
};

Span ValueAt(const LineRecord& line, uint16_t textLen, unsigned start) {
  if (start < textLen && line.Text[start] == '"') {
    unsigned end = start + 1;
    while (end < textLen && line.Text[end] != '"') ++end;
    return {start + 1, end};
  }
  unsigned end = start;
  while (end < textLen && line.Text[end] != ';' && line.Text[end] != '"' && !IsBlank(line.Text[end])) ++end;
  return {start < end ? start : end, end};
}

Span ParameterValue(const LineRecord& line, const LoweredLine& lowered, int found, MimeKeywordIndex keyword) {
  return ValueAt(line, lowered.Len, static_cast<unsigned>(found) + Keyword(keyword).Length);
}

// The boundary of a header: the text fields hold the boundary declared
// last, and the nesting gains a level (or, for a second boundary in the same
// header, its innermost level is replaced).
void TakeBoundary(const LineRecord& line, const LoweredLine& lowered, int found, ScanState* scan) {
  const Span value = ParameterValue(line, lowered, found, kKeyBoundary);
  const unsigned n = value.End - value.Begin;
  const char* text = line.Text + value.Begin;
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

void TakeName(const LineRecord& line, const LoweredLine& lowered, int found, ScanState* scan) {
  const Span value = ParameterValue(line, lowered, found, kKeyName);
  std::size_t n = value.End - value.Begin;
  if (n > kMaxNameValue) n = kMaxNameValue;
  std::memcpy(scan->Name, line.Text + value.Begin, n);
  scan->Name[n] = '\0';
  scan->NameLen = static_cast<uint8_t>(n);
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
    TakeBoundary(line, lowered, found, scan);
  } else if (const int name = lowered.Find(kKeyName); name >= 0) {
    TakeName(line, lowered, name, scan);
  }
}

// Whether the content type (from index at on) is a message of its own.
bool DeclaresMessage(const LoweredLine& lowered, uint16_t at) {
  static constexpr char kMessage[] = "message/rfc822";
  while (at < lowered.Len && IsBlank(lowered.Text[at])) ++at;
  return static_cast<std::size_t>(lowered.Len - at) >= sizeof kMessage - 1 && std::memcmp(lowered.Text + at, kMessage, sizeof kMessage - 1) == 0;
}

// The header fields this parsing knows all begin with "content-"; only a line
// that begins with one is lowered as a whole, for its parameters.
bool BeginsWithField(const LineRecord& line, MimeKeywordIndex index) {
  return Keyword(index).Length <= StoredLength(line) && BeginsWithKeyword(line.Text, Keyword(index));
}

// A header line: a field, or a folded line that continues the one before.
void FieldLine(const LineRecord& line, ScanState* scan) {
  const char first = line.Text[0];
  if (IsBlank(first)) {
    if ((scan->Flags & kFlagsFolds) == 0) return;
    const LoweredLine lowered(line);
    if ((scan->Flags & kFlagsFoldType) != 0) {
      TypeParameters(line, lowered, scan);
    } else if ((scan->Flags & kFlagsFoldDisposition) != 0) {
      if (const int name = lowered.Find(kKeyName); name >= 0) TakeName(line, lowered, name, scan);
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
    if (DeclaresMessage(lowered, Keyword(kKeyContentType).Length)) scan->Flags |= kFlagsEmbedded;
    TypeParameters(line, lowered, scan);
  } else if (BeginsWithField(line, kKeyTransferEncoding)) {
    scan->Flags |= kFlagsFoldEncoding;
    TakeTransferEncoding(LoweredLine(line), Keyword(kKeyTransferEncoding).Length, scan, false);
  } else if (BeginsWithField(line, kKeyDisposition)) {
    // "filename=" ends in "name=", so it gives the name as well.
    scan->Flags |= kFlagsFoldDisposition;
    const LoweredLine lowered(line);
    if (const int name = lowered.Find(kKeyName); name >= 0) TakeName(line, lowered, name, scan);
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
}

// The empty line that ends a header opens its body: quoted-printable, a
// base64 block announced from this line, the header of a message of its
// own, or text; the message's own header also opens the preamble of a
// multipart message.
void EndHeader(LineRecord* line, ScanState* scan) {
  const bool embedded = (scan->Flags & kFlagsEmbedded) != 0;
  scan->Flags &= static_cast<uint16_t>(~(kFlagsHeader | kFlagsFolds | kFlagsEmbedded | kFlagsHeaderBoundary));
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
  } else {
    scan->Flags2 = kFlags2Mime;
    scan->Name[0] = '\0';
    scan->EncKind = EncodingKind::kMimeText;
    SetMimeDepth(scan, 0);
    scan->Flags &= static_cast<uint16_t>(~(kFlagsHeaderBoundary | kFlagsEmbedded));
  }
  // DecodeTable holds the nesting from now on: a declared table is given up.
  scan->Flags = static_cast<uint16_t>((scan->Flags & ~(kFlagsPendingMime | kFlagsTableLoaded | kFlagsFolds)) |
                                      kFlagsHeader);
  scan->TablePos = kNoPosition;
}

void LeaveMessage(ScanState* scan) {
  scan->Flags2 = 0;
  SetMimeDepth(scan, 0);
  scan->Flags &= static_cast<uint16_t>(~(kFlagsQuotedBody | kFlagsHeader | kFlagsFolds | kFlagsEmbedded |
                                         kFlagsHeaderBoundary | kFlagsPendingMime));
  scan->EncKind = EncodingKind::kNone;
  scan->Name[0] = '\0';
}

bool PendingMimeLine(LineRecord* line, ScanState* scan) {
  // A table declared for the next block keeps DecodeTable.
  if ((scan->Flags & kFlagsTableLoaded) != 0) return false;
  const bool pending = (scan->Flags & kFlagsPendingMime) != 0;
  if (IsEmptyLine(*line)) {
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
  if ((scan->Flags & kFlagsHeader) != 0) {
    if (IsEmptyLine(*line)) {
      EndHeader(line, scan);
    } else {
      FieldLine(*line, scan);
    }
    return;
  }
  // A line of a text body, a preamble or an epilogue: only a boundary line
  // of an open multipart changes anything.
  bool close = false;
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
