// MIME header lines: the boundary, the attachment name and the transfer
// encoding of each part, and what the empty line that ends a header opens.
#include "mail/mime_header.h"

#include <cstring>

#include "mail/boundary.h"
#include "mail/keywords.h"

namespace txf {
namespace {

// Longest boundary value kept: "--", the value, "--" and a NUL fit the field.
constexpr std::size_t kMaxBoundaryValue = kBoundarySize - 5;
// Longest name kept, with room for its NUL.
constexpr std::size_t kMaxNameValue = kNameSize - 1;

const MimeKeyword& Keyword(MimeKeywordIndex index) { return kMimeKeywords[index]; }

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
  // Index of the parameter's keyword, or -1.
  int Find(MimeKeywordIndex index) const {
    uint16_t position = 0;
    if (FindText(Text, Len, Keyword(index).Text, Keyword(index).Length, &position) != 0) return -1;
    return position;
  }
};

// Copies a parameter value from the unlowered line: up to a double quote, the
// end of the text or limit characters. Answers the number copied.
std::size_t CopyValue(const LineRecord& line, uint16_t textLen, unsigned start, char* out, std::size_t limit) {
  std::size_t n = 0;
  for (unsigned i = start; i < textLen && n < limit && line.Text[i] != '"'; ++i) out[n++] = line.Text[i];
  return n;
}

// The value starts one character behind the keyword: that character is taken
// to be the opening quote and skipped whatever it is.
unsigned ValueStart(int found, MimeKeywordIndex keyword) {
  return static_cast<unsigned>(found) + Keyword(keyword).Length + 1;
}

void TakeBoundary(const LineRecord& line, const LoweredLine& lowered, int found, ScanState* scan) {
  char value[kMaxBoundaryValue];
  const std::size_t n = CopyValue(line, lowered.Len, ValueStart(found, kKeyBoundary), value, kMaxBoundaryValue);
  scan->Flags2 |= kFlags2Boundary;
  std::memcpy(scan->Boundary, "--", 2);
  std::memcpy(scan->Boundary + 2, value, n);
  scan->Boundary[n + 2] = '\0';
  scan->BoundLen = static_cast<uint8_t>(n + 2);
  std::memcpy(scan->CloseBoundary, scan->Boundary, n + 2);
  std::memcpy(scan->CloseBoundary + n + 2, "--", 3);
  scan->CloseLen = static_cast<uint8_t>(scan->BoundLen + 2);
}

void TakeName(const LineRecord& line, const LoweredLine& lowered, int found, ScanState* scan) {
  const std::size_t n = CopyValue(line, lowered.Len, ValueStart(found, kKeyName), scan->Name, kMaxNameValue);
  scan->Name[n] = '\0';
  scan->NameLen = static_cast<uint8_t>(n);
}

void TakeTransferEncoding(const LoweredLine& lowered, ScanState* scan) {
  uint16_t at = Keyword(kKeyTransferEncoding).Length;
  while (at < lowered.Len && (lowered.Text[at] == ' ' || lowered.Text[at] == '\t')) ++at;
  if (lowered.BeginsWith(kKeyBase64, at)) {
    scan->EncKind = EncodingKind::kBase64;
  } else if (lowered.BeginsWith(kKeyQuotedPrintable, at)) {
    scan->EncKind = EncodingKind::kQuoted;
  } else {
    scan->EncKind = EncodingKind::kMimeText;
  }
}

// Any line that is no header field this parsing knows: the empty line that
// ends a header opens the body, and the first boundary line ends the preamble.
// A line whose text a NUL ends at once counts as empty.
void OtherLine(LineRecord* line, ScanState* scan) {
  const bool empty = StoredLength(*line) == 0 || line->Text[0] == '\0';
  if (empty && !(scan->Flags2 & kFlags2ClosedBase64)) {
    if (scan->EncKind == EncodingKind::kQuoted) {
      scan->Flags |= kFlagsQuotedBody;
    } else if (scan->EncKind == EncodingKind::kBase64) {
      line->LineFlags |= kLineBlockStarts;
    }
    if ((scan->Flags2 & kFlags2Boundary) && !(scan->Flags2 & (kFlags2Preamble | kFlags2FirstBoundary))) {
      scan->Flags2 |= kFlags2Preamble;
    }
    return;
  }
  if (!(scan->Flags2 & kFlags2FirstBoundary) && BeginsWithBoundary(*line, *scan)) {
    scan->Flags2 = static_cast<uint16_t>((scan->Flags2 | kFlags2FirstBoundary) & ~kFlags2Preamble);
  }
}

// The header fields this parsing knows all begin with "content-"; only a line
// that begins with one is lowered as a whole, for its parameters.
bool BeginsWithField(const LineRecord& line, MimeKeywordIndex index) {
  return Keyword(index).Length <= StoredLength(line) && BeginsWithKeyword(line.Text, Keyword(index));
}

}  // namespace

void MimeHeaderLine(LineRecord* line, ScanState* scan) {
  if ((line->Text[0] | 0x20) != 'c') {
    OtherLine(line, scan);
  } else if (BeginsWithField(*line, kKeyContentType)) {
    const LoweredLine lowered(*line);
    // A boundary parameter wins over a name in the same line.
    if (const int found = lowered.Find(kKeyBoundary); found >= 0) {
      TakeBoundary(*line, lowered, found, scan);
    } else if (const int name = lowered.Find(kKeyName); name >= 0) {
      TakeName(*line, lowered, name, scan);
    }
  } else if (BeginsWithField(*line, kKeyTransferEncoding)) {
    TakeTransferEncoding(LoweredLine(*line), scan);
  } else if (BeginsWithField(*line, kKeyDisposition)) {
    // "filename=" ends in "name=", so it gives the name as well.
    const LoweredLine lowered(*line);
    if (const int name = lowered.Find(kKeyName); name >= 0) TakeName(*line, lowered, name, scan);
  } else {
    OtherLine(line, scan);
  }
}

}  // namespace txf
