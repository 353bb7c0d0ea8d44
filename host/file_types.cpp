// Looking up the declared file types by id and by name.
#include "host/file_types.h"

#include <cctype>
#include <charconv>

namespace txhost {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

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
  return false;
}

}  // namespace txhost
