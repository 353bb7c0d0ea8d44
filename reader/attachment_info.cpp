// Attachments described: decoded names, safe file names, and the
// extensions of content types.
#include "reader/attachment_info.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "base/utf8.h"
#include "host/filter_charset.h"
#include "mailtext/header_words.h"
#include "mailtext/transfer_decode.h"
#include "reader/safe_name.h"

namespace txview {
namespace {

// Ext carries no dot; NameFile adds it. The views point at string literals, so they stay valid for
// the whole run. The array's count must match its entries: a slot left unfilled would have an
// empty Type and match an empty content type.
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

// A cheap screen, not a check that the word is well formed. The closing mark is looked for two
// characters after the opening one, so the two cannot share a "?": "=?=" gives false.
bool HasEncodedWord(std::string_view s) {
  const size_t at = s.find("=?");
  return at != std::string_view::npos && s.find("?=", at + 2) != std::string_view::npos;
}

}  // namespace

// The comparison is exact, so a type in capitals or with parameters after it finds no entry and
// gets "bin", as an unknown or empty type does.
std::string ExtensionOf(std::string_view contentType) {
  for (const Extension& e : kExtensions) {
    if (e.Type == contentType) return std::string(e.Ext);
  }
  return "bin";
}

// Message 0 stands for no message number: index 3 gives "3", and with message 2 it gives "2.3".
// ParseAttachmentNumber reads both forms back.
std::string AttachmentInfo::Number() const {
  const std::string index = std::to_string(Index);
  return Message == 0 ? index : std::to_string(Message) + "." + index;
}

// An object's encoding is asked of the object itself. TransferEncoding holds a value only where
// DescribePart has set it.
std::string AttachmentInfo::Encoding() const {
  if (Source == AttachmentSource::kObject) return Object.Encoding();
  if (Source == AttachmentSource::kContained) return "tnef";
  return TransferEncoding;
}


// Falls back on SafeName for messages and fragments, so NameFile must have run before this is
// called.
std::string AttachmentInfo::ShownName() const {
  std::string shown = Name ? txbase::VisibleName(*Name) : std::string();
  // On one line: a line end in a name shows as its symbol.
  for (size_t at = shown.find_first_of("\n\t\f"); at != std::string::npos; at = shown.find_first_of("\n\t\f", at)) {
    // The symbol is longer than the character it replaces, but it contains none of the three
    // searched for, so the search can go on from the same position without finding its own
    // replacement.
    const char* symbol = shown[at] == '\n' ? "\u240A" : shown[at] == '\t' ? "\u2409" : "\u240C";
    shown.replace(at, 1, symbol);
  }
  // A message without a name of its own is known by the file it is saved as.
  if (shown.empty() && (Kind == AttachmentKind::kMessage || Kind == AttachmentKind::kFragment)) return SafeName;
  return shown.empty() ? "(no name)" : shown;
}

namespace {

}  // namespace

// Joins the reasons with commas: a wrong CRC and a missing part give "its bytes fail their own
// checks (its CRC32 differs, a part is missing)". With none of the three bits set, the brackets
// hold just "yEnc".
std::string ChecksProblem(uint32_t checks) {
  std::string why;
  if ((checks & kUueCheckCrcFailed) != 0) why = "its CRC32 differs";
  if ((checks & kUueCheckSizeFailed) != 0) why += std::string(why.empty() ? "" : ", ") + "its size differs";
  if ((checks & kUueCheckPartMissing) != 0) why += std::string(why.empty() ? "" : ", ") + "a part is missing";
  return "its bytes fail their own checks (" + (why.empty() ? std::string("yEnc") : why) + ")";
}

namespace {

// Attachments are read in pieces of this size.
constexpr uint32_t kChunk = 64 * 1024;

// What a part says of itself: its type, charset, disposition and name.
void TakePart(const MimePart& part, AttachmentInfo& a) {
  // As the mail writes them, which may be any bytes.
  a.ContentType = txbase::VisibleText(part.Type);
  a.Charset = txbase::VisibleText(part.Charset);
  a.Disposition = txbase::VisibleText(part.Disposition);
  a.InlineText = part.IsInlineText();
  // An empty file name counts as none. Name then stays unset, which lets DescribeAttachment try
  // the filter's name and NameFile use the number.
  if (part.FileName && !part.FileName->empty()) a.Name = *part.FileName;
  if (const HeaderField* id = part.Header.Find("content-id")) {
    std::string_view v = id->Value;
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    // The angle brackets go only as a pair, after the blanks around them: " <a@b> " becomes "a@b",
    // while "<a@b" is kept whole.
    if (v.size() >= 2 && v.front() == '<' && v.back() == '>') v = v.substr(1, v.size() - 2);
    a.ContentId = std::string(v);
  }
}

// The name a file is saved under, its number's where it has none of its own.
void NameFile(AttachmentInfo& a) {
  const char* stem = a.Kind == AttachmentKind::kMessage    ? "message-"
                     : a.Kind == AttachmentKind::kFragment ? "message-part-"
                     : a.Kind == AttachmentKind::kBody     ? "body-"
                                                           : "attachment-";
  const std::string ext = a.Kind == AttachmentKind::kMessage || a.Kind == AttachmentKind::kFragment
                              ? std::string("eml")
                              : ExtensionOf(a.ContentType);
  std::string safe = SafeFileName(a.Name.value_or(std::string()), stem + a.Number() + "." + ext);
  // A message saved under the name its part gives is a mail all the same.
  if (a.Kind == AttachmentKind::kMessage && a.Name && safe.size() < 4) safe += ".eml";
  a.SafeName = std::move(safe);
}

}  // namespace

// Gathers what the filter and the mail's own part say about one object. The part is optional; when
// it is null, the type, charset and disposition are left as they were constructed, and the name
// can come only from the filter.
AttachmentInfo DescribeAttachment(const txhost::ObjectInfo& object, const MimePart* part, Charsets& charsets,
                                  std::string_view fallback, uint64_t message, uint32_t index) {
  AttachmentInfo a;
  a.Object = object;
  a.Message = message;
  a.Index = index;
  a.Measured = object.Measured;
  a.Size = object.Size;
  if ((object.Checks & kUueCheckFailed) != 0) {
    a.Damaged = true;
    a.Problem = ChecksProblem(object.Checks);
  }
  if (part != nullptr) TakePart(*part, a);
  // The part's name was taken first and wins; the filter's name only fills the gap.
  if (!a.Name && !object.Name.empty()) {
    // The filter's name: bytes as they stand in the text.
    std::string name;
    // A name with an encoded word is decoded as a header value. Other names are bytes with no
    // charset stated, for which the fallback charset is handed on.
    if (HasEncodedWord(object.Name)) {
      name = DecodeHeaderValue(object.Name, charsets, fallback);
    } else {
      AppendUnlabelled(object.Name, charsets, fallback, name);
    }
    // A name that decodes to nothing leaves Name unset, so the file is named by its number.
    if (!name.empty()) a.Name = std::move(name);
  }
  NameFile(a);
  return a;
}

// Describes a file unpacked from another attachment. It takes the container's message number, so
// both are numbered within the same message, and it shares ownership of the bytes, which must not
// be null.
AttachmentInfo DescribeContained(const AttachmentInfo& from, std::string name, std::string contentType,
                                 std::shared_ptr<const std::string> bytes, bool intact, uint32_t index) {
  AttachmentInfo a;
  a.Source = AttachmentSource::kContained;
  a.Message = from.Message;
  a.Index = index;
  a.Container = from.Number();
  if (!name.empty()) a.Name = std::move(name);
  a.ContentType = txbase::VisibleText(contentType);
  a.Measured = true;
  // The size has to be read before the next line moves the pointer away.
  a.Size = bytes->size();
  a.Contained = std::move(bytes);
  a.Damaged = !intact;
  if (a.Damaged) a.Problem = "damaged in its container (a checksum or a size does not match)";
  NameFile(a);
  return a;
}

// Describes a part by where its body lies in the text. BodyBegin and BodyEnd bound the body still
// in its transfer encoding, so their difference is not the decoded size; ReadPart uses them later
// to fetch and decode it.
AttachmentInfo DescribePart(const EndedPart& part, AttachmentKind kind, Charsets& charsets, std::string_view fallback,
                            uint64_t message, uint32_t index) {
  (void)charsets;
  (void)fallback;
  AttachmentInfo a;
  a.Source = AttachmentSource::kPart;
  a.Kind = kind;
  a.Message = message;
  a.Index = index;
  a.BodyBegin = part.Begin;
  a.BodyEnd = part.End;
  a.BodyKnown = part.Known;
  a.TransferEncoding = txbase::VisibleText(part.Part->TransferEncoding);
  TakePart(*part.Part, a);
  NameFile(a);
  return a;
}

namespace {

// A part's body from the text, through decoder (or as it stands), to each.
uint64_t ReadBody(const AttachmentInfo& part, const ReadBytesFn& bytes, BodyDecoder* decoder,
                  const std::function<bool(const char*, size_t)>& each) {
  std::vector<char> buf(kChunk);
  std::string out;
  uint64_t done = 0;
  for (uint64_t at = part.BodyBegin; at < part.BodyEnd;) {
    // The smaller value is chosen in 64 bits before narrowing, so a huge body cannot wrap a 32-bit
    // size_t. A body of 150000 bytes is asked for as 65536, 65536 and 18928 when each read is
    // filled; a shorter read just moves the position by what came.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, part.BodyEnd - at));
    const size_t got = bytes(at, buf.data(), want);
    // Without this, a source that has run dry would keep the loop going forever at the same
    // position.
    if (got == 0) throw txhost::HostError("the text ended inside the part");
    at += got;
    if (decoder == nullptr) {
      done += got;
      // The count includes the piece at which the receiver said stop.
      if (!each(buf.data(), got)) return done;
      continue;
    }
    // The decoder appends, so without clearing, the bytes of earlier pieces would be handed over
    // again.
    out.clear();
    decoder->Add({buf.data(), got}, out);
    done += out.size();
    // A piece may decode to nothing while the decoder holds an unfinished group or line, so empty
    // output is not passed on. Stopping here also skips Finish.
    if (!out.empty() && !each(out.data(), out.size())) return done;
  }
  if (decoder != nullptr) {
    out.clear();
    decoder->Finish(out);
    done += out.size();
    if (!out.empty()) each(out.data(), out.size());
  }
  return done;
}

}  // namespace

bool PartAsItStands(const AttachmentInfo& part) {
  // A message is kept as it stands, unless it was sent encoded.
  if (part.Kind == AttachmentKind::kMessage) {
    // Only these two encodings are undone for a message; with any other, even x-uuencode, its
    // bytes are given unchanged.
    return part.TransferEncoding != "base64" && part.TransferEncoding != "quoted-printable";
  }
  return BodyDecoder(part.TransferEncoding).Identity();
}

uint64_t ReadPart(const AttachmentInfo& part, const ReadBytesFn& bytes,
                  const std::function<bool(const char*, size_t)>& each) {
  if (!part.BodyKnown || !bytes) {
    throw txhost::HostError("where its body lies in the text is not known (the filter shows it otherwise than "
                            "it stands)");
  }
  if (PartAsItStands(part)) return ReadBody(part, bytes, nullptr, each);
  BodyDecoder decoder(part.TransferEncoding);
  if (!decoder.MayFail()) return ReadBody(part, bytes, &decoder, each);
  // A uuencoded body that cannot be decoded (no "begin" line, cut short) is
  // given as it stands, which is known only at its end: it is decoded into
  // memory first.
  std::string whole;
  // The receiver here never stops the reading, so the decoder reaches Finish and Failed can be
  // asked about the whole body.
  ReadBody(part, bytes, &decoder, [&](const char* data, size_t n) {
    whole.append(data, n);
    return true;
  });
  // Nothing has reached the caller yet, so the body can be read again from its beginning without a
  // decoder. The byte source must therefore allow the same range to be read twice.
  if (decoder.Failed()) return ReadBody(part, bytes, nullptr, each);
  // The decoded body goes out in one call, which may be larger than kChunk.
  if (!whole.empty()) each(whole.data(), whole.size());
  return whole.size();
}

// Reads until the stream gives 0 bytes, then compares the total with the stream's own size, so a
// short delivery raises an error instead of passing as a complete file. A receiver that stops
// early returns before that comparison.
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

// Takes "3" or "2.3". Each number must fill its whole side of the first dot and must not be zero,
// so "0.3", "2.", "2.3.4" and "3a" are refused. The outputs may already have been written when the
// answer is false.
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

uint64_t ReadHeld(const AttachmentInfo& attachment, const ReadBytesFn& bytes,
                  const std::function<bool(const char*, size_t)>& each) {
  if (attachment.Source != AttachmentSource::kContained) return ReadPart(attachment, bytes, each);
  // One branch is a temporary, so the expression yields a new string in either case: the contained
  // bytes are copied, and the reference keeps that copy alive to the end of the function.
  const std::string& held = attachment.Contained ? *attachment.Contained : std::string();
  for (size_t at = 0; at < held.size();) {
    const size_t n = std::min<size_t>(kChunk, held.size() - at);
    if (!each(held.data() + at, n)) return at + n;
    at += n;
  }
  return held.size();
}

// Recognised by content type, or by file name whatever its case, for mail that labels the part
// otherwise. A file that itself came out of a container is never taken for one.
bool IsTnef(const AttachmentInfo& a) {
  if (a.Source == AttachmentSource::kContained) return false;
  if (a.ContentType == "application/ms-tnef" || a.ContentType == "application/vnd.ms-tnef") return true;
  std::string name = a.Name.value_or(std::string());
  for (char& c : name) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c;
  return name == "winmail.dat";
}

}  // namespace txview
