// Attachments described: decoded names, safe file names, and the
// extensions of content types.
#include "reader/attachment_info.h"

#include <array>
#include <charconv>
#include <vector>

#include "base/utf8.h"
#include "host/filter_charset.h"
#include "mailtext/header_words.h"
#include "reader/safe_name.h"

namespace txview {
namespace {

struct Extension {
  std::string_view Type;
  std::string_view Ext;
};

// The types mail carries most, with the extension their files have.
constexpr std::array<Extension, 46> kExtensions = {{
    {"application/gzip", "gz"},
    {"application/json", "json"},
    {"application/msword", "doc"},
    {"application/octet-stream", "bin"},
    {"application/pdf", "pdf"},
    {"application/pgp-encrypted", "pgp"},
    {"application/pgp-keys", "asc"},
    {"application/pgp-signature", "asc"},
    {"application/pkcs7-mime", "p7m"},
    {"application/pkcs7-signature", "p7s"},
    {"application/postscript", "ps"},
    {"application/rtf", "rtf"},
    {"application/vnd.ms-excel", "xls"},
    {"application/vnd.ms-powerpoint", "ppt"},
    {"application/vnd.oasis.opendocument.presentation", "odp"},
    {"application/vnd.oasis.opendocument.spreadsheet", "ods"},
    {"application/vnd.oasis.opendocument.text", "odt"},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
    {"application/x-7z-compressed", "7z"},
    {"application/x-bzip2", "bz2"},
    {"application/x-gzip", "gz"},
    {"application/x-pkcs7-signature", "p7s"},
    {"application/x-tar", "tar"},
    {"application/x-zip-compressed", "zip"},
    {"application/xml", "xml"},
    {"application/zip", "zip"},
    {"audio/mpeg", "mp3"},
    {"audio/ogg", "ogg"},
    {"audio/wav", "wav"},
    {"image/bmp", "bmp"},
    {"image/gif", "gif"},
    {"image/jpeg", "jpg"},
    {"image/png", "png"},
    {"image/svg+xml", "svg"},
    {"image/tiff", "tif"},
    {"image/webp", "webp"},
    {"message/rfc822", "eml"},
    {"text/calendar", "ics"},
    {"text/csv", "csv"},
    {"text/html", "html"},
    {"text/plain", "txt"},
    {"text/vcard", "vcf"},
    {"text/x-vcard", "vcf"},
    {"video/mp4", "mp4"},
}};

bool HasEncodedWord(std::string_view s) {
  const size_t at = s.find("=?");
  return at != std::string_view::npos && s.find("?=", at + 2) != std::string_view::npos;
}

}  // namespace

std::string ExtensionOf(std::string_view contentType) {
  for (const Extension& e : kExtensions) {
    if (e.Type == contentType) return std::string(e.Ext);
  }
  return "bin";
}

std::string AttachmentInfo::Number() const {
  const std::string index = std::to_string(Object.Index + 1);
  return Message == 0 ? index : std::to_string(Message) + "." + index;
}

std::string AttachmentInfo::ShownName() const {
  std::string shown = Name ? txbase::VisibleName(*Name) : std::string();
  // On one line: a line end in a name shows as its symbol.
  for (size_t at = shown.find_first_of("\n\t\f"); at != std::string::npos; at = shown.find_first_of("\n\t\f", at)) {
    const char* symbol = shown[at] == '\n' ? "\u240A" : shown[at] == '\t' ? "\u2409" : "\u240C";
    shown.replace(at, 1, symbol);
  }
  return shown.empty() ? "(no name)" : shown;
}

AttachmentInfo DescribeAttachment(const txhost::ObjectInfo& object, const MimePart* part, Charsets& charsets,
                                  std::string_view fallback, uint64_t message) {
  AttachmentInfo a;
  a.Object = object;
  a.Message = message;
  if (part != nullptr) {
    // As the mail writes them, which may be any bytes.
    a.ContentType = txbase::VisibleText(part->Type);
    a.Charset = txbase::VisibleText(part->Charset);
    a.Disposition = txbase::VisibleText(part->Disposition);
    a.InlineText = part->IsInlineText();
    if (part->FileName && !part->FileName->empty()) a.Name = *part->FileName;
  }
  if (!a.Name && !object.Name.empty()) {
    // The filter's name: bytes as they stand in the text.
    std::string name;
    if (HasEncodedWord(object.Name)) {
      name = DecodeHeaderValue(object.Name, charsets, fallback);
    } else {
      AppendUnlabelled(object.Name, charsets, fallback, name);
    }
    if (!name.empty()) a.Name = std::move(name);
  }
  a.SafeName = SafeFileName(a.Name.value_or(std::string()),
                            "attachment-" + a.Number() + "." + ExtensionOf(a.ContentType));
  return a;
}

// Attachments are read in pieces of this size.
constexpr uint32_t kChunk = 64 * 1024;

uint64_t ReadStream(txhost::Attachment& stream, const std::function<bool(const char*, uint32_t)>& each) {
  std::vector<char> buf(kChunk);
  uint64_t done = 0;
  for (;;) {
    const uint32_t n = stream.Read(buf.data(), kChunk);
    if (n == 0) break;
    done += n;
    if (!each(buf.data(), n)) return done;
  }
  const uint64_t size = stream.Size();
  if (done != size) {
    throw txhost::HostError("the filter delivered " + std::to_string(done) + " of " + std::to_string(size) +
                            " bytes");
  }
  return done;
}

bool ParseAttachmentNumber(std::string_view text, uint64_t* message, uint32_t* index) {
  const size_t dot = text.find('.');
  auto number = [](std::string_view s, auto* out) {
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
    return ec == std::errc() && end == s.data() + s.size() && *out != 0;
  };
  if (dot == std::string_view::npos) {
    *message = 0;
    return number(text, index);
  }
  return number(text.substr(0, dot), message) && number(text.substr(dot + 1), index);
}

}  // namespace txview
