// The file types the filter declares, with the names a host shows for them;
// the filter answers only the ids (VwGetInfo queries 6 and 7).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "txfilter.h"

namespace txhost {

struct FileTypeName {
  uint16_t Id;
  const char* Name;
};

// In the filter's own order.
inline constexpr std::array<FileTypeName, kFileTypeCount> kFileTypeNames = {{
    {kTypeAscii7, "ASCII 7 bit"},
    {kTypeAscii8, "ASCII 8 bit"},
    {kTypeAnsi7, "ANSI 7 bit"},
    {kTypeAnsi8, "ANSI 8 bit"},
    {kTypeMac7, "Mac 7 bit"},
    {kTypeMac8, "Mac 8 bit"},
    {kTypeUnicode, "Unicode"},
    {kTypeLatin2, "Latin2"},
    {kTypeShiftJis, "ShiftJIS"},
    {kTypeJapaneseEuc, "Japanese EUC"},
    {kTypeChineseGb, "Chinese GB"},
    {kTypeKoreanHangul, "Korean Hangul"},
    {kTypeChineseBig5, "Chinese Big 5"},
    {kTypeCyrillic1251, "Cyrillic (Ansi 1251)"},
    {kTypeCyrillicKoi8r, "Cyrillic (KOI8-R)"},
    {kTypeTextMail, "Text Mail"},
}};

// The name of a declared type, or null.
const char* FileTypeNameOf(uint32_t id);

// A declared type given by its decimal id, by its name or by a common name
// of its set ("utf-16", "shift-jis", "sjis", "euc-jp", "gb2312", "big5",
// "koi8-r", "latin2", "mail", ...; case-insensitive, surrounding blanks
// ignored); false for anything else.
bool ParseFileType(std::string_view text, uint32_t* id);

}  // namespace txhost
