// Names taken from a text made safe to save a file under.
#include "reader/safe_name.h"

namespace txview {
namespace {

constexpr size_t kMaxName = 240;  // room for a numbered suffix within NAME_MAX

// Cuts a UTF-8 name to at most max bytes without splitting a character,
// keeping a short extension.
std::string Shorten(const std::string& name, size_t max) {
  if (name.size() <= max) return name;
  const size_t dot = name.find_last_of('.');
  std::string ext = dot != std::string::npos && dot > 0 && name.size() - dot <= 16 ? name.substr(dot) : "";
  size_t keep = max - ext.size();
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return name.substr(0, keep) + ext;
}

}  // namespace

std::string SafeFileName(const std::string& name, const std::string& fallback) {
  const size_t sep = name.find_last_of("/\\:");
  std::string base = sep == std::string::npos ? name : name.substr(sep + 1);
  std::string out;
  for (size_t i = 0; i < base.size(); ++i) {
    const auto c = static_cast<unsigned char>(base[i]);
    // C1 controls arrive in UTF-8 as C2 80 .. C2 9F.
    if (c == 0xC2 && i + 1 < base.size() && static_cast<unsigned char>(base[i + 1]) < 0xA0 &&
        static_cast<unsigned char>(base[i + 1]) >= 0x80) {
      out += '_';
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      out += '_';
    } else {
      out += static_cast<char>(c);
    }
  }
  if (out.empty() || out == "." || out == "..") return fallback;
  if (out[0] == '.' || out[0] == '-') out[0] = '_';
  return Shorten(out, kMaxName);
}

std::string NumberedName(const std::string& name, unsigned k) {
  const size_t dot = name.find_last_of('.');
  std::string suffix = "-";
  suffix += std::to_string(k);
  if (dot == std::string::npos || dot == 0) return name + suffix;
  return name.substr(0, dot) + suffix + name.substr(dot);
}

}  // namespace txview
