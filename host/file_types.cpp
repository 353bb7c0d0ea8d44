// Looking up the declared file types by id and by name.
#include "host/file_types.h"

#include <cctype>
#include <charconv>

namespace txhost {
namespace {

// Turns a type id into its name and user text into a type id, both by linear scans of constant
// tables. ParseFileType trims the text, tries it as a decimal id, then against the declared names
// and last against the aliases, so a declared name wins over an alias. The caller's id is written
// only on success.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts are needed because tolower is undefined for a negative char, which a byte above
    // 127 can be.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Names people give the sets, beside the filter's own names of its types.
struct TypeAlias {
  const char* Name;
  uint16_t Id;
};

// Lower case is enough here, since SameName folds case: "UTF-16" finds "utf-16". Punctuation still
// counts, which is why "shift-jis" and "shift_jis" each have a row.
constexpr TypeAlias kTypeAliases[] = {
    {"utf-16", kTypeUnicode},       {"utf-16le", kTypeUnicode},     {"utf16", kTypeUnicode},
    {"ucs-2", kTypeUnicode},        {"shift-jis", kTypeShiftJis},   {"shift_jis", kTypeShiftJis},
    {"sjis", kTypeShiftJis},        {"cp932", kTypeShiftJis},       {"euc-jp", kTypeJapaneseEuc},
    {"eucjp", kTypeJapaneseEuc},    {"gb2312", kTypeChineseGb},     {"gbk", kTypeChineseGb},
    {"cp936", kTypeChineseGb},      {"big5", kTypeChineseBig5},     {"cp950", kTypeChineseBig5},
    {"euc-kr", kTypeKoreanHangul},  {"cp949", kTypeKoreanHangul},   {"koi8-r", kTypeCyrillicKoi8r},
    {"koi8r", kTypeCyrillicKoi8r},  {"cp1251", kTypeCyrillic1251},  {"windows-1251", kTypeCyrillic1251},
    {"latin2", kTypeLatin2},        {"cp852", kTypeLatin2},         {"ascii", kTypeAscii8},
    {"us-ascii", kTypeAscii8},      {"ansi", kTypeAnsi8},           {"cp1252", kTypeAnsi8},
    {"windows-1252", kTypeAnsi8},   {"mac", kTypeMac8},             {"macintosh", kTypeMac8},
    {"mail", kTypeTextMail},
};

}  // namespace

// Null doubles as the "not declared" answer that ParseFileType relies on to check a number.
const char* FileTypeNameOf(uint32_t id) {
  for (const FileTypeName& t : kFileTypeNames) {
    if (t.Id == id) return t.Name;
  }
  return nullptr;
}

bool ParseFileType(std::string_view text, uint32_t* id) {
  const std::string_view s = Trim(text);
  if (s.empty()) return false;
  uint32_t number = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), number);
  // The number must use up the whole text. "8 bit" parses as 8 but stops at the blank, so it goes
  // on to the name lookup, as does a number too large for 32 bits.
  if (ec == std::errc() && end == s.data() + s.size()) {
    if (FileTypeNameOf(number) == nullptr) return false;
    *id = number;
    return true;
  }
  for (const FileTypeName& t : kFileTypeNames) {
    if (SameName(s, t.Name)) {
      *id = t.Id;
      return true;
    }
  }
  for (const TypeAlias& a : kTypeAliases) {
    if (SameName(s, a.Name)) {
      *id = a.Id;
      return true;
    }
  }
  return false;
}

}  // namespace txhost
