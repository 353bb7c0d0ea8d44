// The From, Subject and Date fields of a mail header, each reported once as
// a tagged region while the header lasts, and the blank line that ends it.
#include "mail/mail_fields.h"

#include <cstring>

#include "text/emit_line.h"

namespace txf {
namespace {

struct MailField {
  const char* Keyword;  // with its colon and blank
  uint16_t Length;
  uint32_t TagIndex;
  uint32_t Kind;
  uint16_t Reported;  // Flags3 bit
};

constexpr MailField kMailFields[] = {
    {"From: ", 6, 0, kFieldKindFrom, kFlags3From},
    {"Subject: ", 9, 1, kFieldKindSubject, kFlags3Subject},
    {"Date: ", 6, 2, kFieldKindDate, kFlags3Date},
};

bool IsBlankLine(const LineRecord* line) {
  for (uint16_t i = 0; i < line->Len && i < kLineTextSize; ++i) {
    if (line->Text[i] != ' ' && line->Text[i] != '\t') return false;
  }
  return true;
}

void ReportField(const MailField& field, const LineRecord* line, Proc* proc) {
  FieldTagRecord record;
  record.Kind = field.Kind;
  // The value: everything behind the keyword, which the line's own
  // terminating NUL ends.
  LineFromText(&record.Line, line->Text + field.Length);
  OutTagBegin(*proc, kTagField, field.TagIndex, &record);
  EmitLine(&record.Line, proc);
  OutTagEnd(*proc, kTagField, field.TagIndex);
}

}  // namespace

void LineFromText(LineRecord* line, const char* text) {
  const std::size_t len = strnlen(text, kLineTextSize - 1);
  std::memcpy(line->Text, text, len);
  line->Text[len] = '\0';
  line->Pos = 0;
  line->Len = static_cast<uint16_t>(len);
  line->LineFlags = 0;
}

void CheckMailField(const LineRecord* line, Proc* proc) {
  const char first = line->Text[0];
  if (first != 'F' && first != 'S' && first != 'D') {
    if (IsBlankLine(line)) proc->Flags3 |= kFlags3HeaderEnded;
    return;
  }
  for (const MailField& field : kMailFields) {
    if (line->Len < field.Length || std::memcmp(line->Text, field.Keyword, field.Length) != 0) continue;
    if ((proc->Flags3 & field.Reported) != 0) return;
    ReportField(field, line, proc);
    proc->Flags3 |= field.Reported;
    return;
  }
  if (IsBlankLine(line)) proc->Flags3 |= kFlags3HeaderEnded;
}

}  // namespace txf
