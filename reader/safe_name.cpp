// Names taken from a text made safe to save a file under.
#include "reader/safe_name.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/utf8.h"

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

// Extensions whose files a browser shows without running anything of
// theirs: everything else may be a page, a script or a document that holds
// one, whatever a list of dangerous ones would miss.
constexpr std::array<std::string_view, 62> kInert = {
    "png",  "jpg",  "jpeg", "gif",  "webp", "bmp", "tif",  "tiff", "ico", "heic", "avif", "pdf",  "txt",
    "text", "csv",  "tsv",  "log",  "zip",  "gz",  "tgz",  "bz2",  "xz",  "zst",  "7z",   "rar",  "tar",
    "doc",  "docx", "xls",  "xlsx", "ppt",  "pptx", "odt", "ods",  "odp", "rtf",  "mp3",  "m4a",  "wav",
    "ogg",  "oga",  "flac", "opus", "mp4",  "m4v",  "mov", "webm", "mkv", "avi",  "ics",  "vcf",  "pgp",
    "asc",  "sig",  "p7s",  "gpg",  "key",  "patch", "diff", "dat", "bin", "iso"};

// Extensions of markup and script, whose bytes are text to read.
constexpr std::array<std::string_view, 24> kMarkup = {
    "html", "htm", "shtml", "shtm", "xhtml", "xht", "xhtm", "svg", "xml",  "xsl",  "xslt", "xbl",
    "rss",  "atom", "rdf",  "rng",  "xsd",  "js",   "mjs",  "mht", "mhtml", "eml", "hta",  "css"};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; }

}  // namespace

std::string InertFileName(const std::string& name, const char* picture, bool text) {
  const size_t dot = name.find_last_of('.');
  std::string ext;
  if (dot != std::string::npos) {
    for (size_t i = dot + 1; i < name.size(); ++i) ext += Lower(name[i]);
  }
  if (!ext.empty() && std::find(kInert.begin(), kInert.end(), ext) != kInert.end()) return name;
  const std::string_view type = picture != nullptr ? picture : "";
  if (type == "image/png") return name + ".png";
  if (type == "image/jpeg") return name + ".jpg";
  if (type == "image/gif") return name + ".gif";
  const bool markup = std::find(kMarkup.begin(), kMarkup.end(), ext) != kMarkup.end();
  return name + (text || markup ? ".txt" : ".bin");
}

std::string SafeFileName(const std::string& name, const std::string& fallback) {
  const size_t sep = name.find_last_of("/\\:");
  std::string base = sep == std::string::npos ? name : name.substr(sep + 1);
  std::string out;
  for (size_t i = 0; i < base.size();) {
    const auto c = static_cast<unsigned char>(base[i]);
    if (c < 0x80) {
      out += c < 0x20 || c == 0x7F ? '_' : static_cast<char>(c);
      ++i;
      continue;
    }
    // C1 controls, and the format characters that make a name read as
    // another (a right-to-left override, a zero-width space).
    const size_t start = i;
    const uint32_t cp = txbase::NextCodePoint(base, i);
    if ((cp >= 0x80 && cp < 0xA0) || txbase::IsFormatOrSeparator(cp)) {
      out += '_';
    } else {
      out.append(base, start, i - start);
    }
  }
  if (out.empty() || out == "." || out == "..") return fallback;
  if (out[0] == '.' || out[0] == '-') out[0] = '_';
  return Shorten(out, kMaxName);
}

std::string NumberedName(const std::string& name, unsigned k) {
  const size_t dot = name.find_last_of('.');
  const std::string suffix = "-" + std::to_string(k);
  if (dot == std::string::npos || dot == 0) return name + suffix;
  return name.substr(0, dot) + suffix + name.substr(dot);
}

}  // namespace txview
