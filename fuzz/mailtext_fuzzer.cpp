// Arbitrary bytes read as a mail by txview's mail-text modules: its parts
// and bodies, its header values, file names and charsets, the text of its
// HTML parts, those parts sanitized for a page (and the bytes themselves
// sanitized as HTML), its lines as the filter shows them followed with and
// without the mail's bytes, and the same bytes split as a mailbox; the files inside its TNEF parts. Whatever
// the input, every text handed out must be valid UTF-8, every body must lie
// within the mail, every part number must name a part, every link listed
// must be of a scheme that is listed, and a sanitized fragment read again
// must hold nothing outside the sanitizer's allow-list (no element,
// attribute, address or style that could run or load).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/common.h"
#include "fuzz/tnef_checks.h"
#include "mailtext/ascii.h"
#include "mailtext/header_words.h"
#include "mailtext/html_sanitize.h"
#include "mailtext/html_to_text.h"
#include "mailtext/mailbox.h"
#include "mailtext/mime_structure.h"
#include "reader/shown_mail.h"
#include "tests/mailtext/sanitize_oracle.h"
#include "tests/reader/shown_lines.h"

namespace {

using namespace txview;

void CheckText(const std::string& text, const char* what) {
  TXF_CHECK(IsValidUtf8(text), "%s is no valid UTF-8", what);
}

// The fragment for HTML, held to the policy, with and without remote
// pictures, with every cid: picture found (or none).
void CheckSanitized(const std::string& utf8, uint8_t control) {
  SanitizeOptions options;
  options.RemoteImages = (control & 1) != 0;
  if ((control & 2) != 0) {
    options.Pictures = [](std::string_view) { return std::string("data:image/gif;base64,R0lGODlhAQABAAAAACw="); };
  }
  options.MaxBytes = (control & 4) != 0 ? 512 : kMaxSanitizedBytes;
  const SanitizedHtml s = SanitizeHtml(utf8, options);
  CheckText(s.Html, "a sanitized fragment");
  const std::string fault = txmailtest::SanitizedFault(s.Html, options.RemoteImages);
  TXF_CHECK(fault.empty(), "the sanitized fragment holds %s", fault.c_str());
  // The bound holds, but for the closing tags of what was open.
  TXF_CHECK(s.Html.size() <= options.MaxBytes + 16 * kMaxSanitizedNesting, "the fragment within its bound");
  for (const std::string& note : s.Notes) CheckText(note, "a note");
}

void CheckParts(const std::string& mail, Charsets& charsets, uint8_t control) {
  const MimeMessage m = ParseMime(mail, charsets);
  TXF_CHECK(m.Bodies.size() == m.Parts.size(), "a body for each part");
  for (const MimePart& p : m.Parts) {
    TXF_CHECK(p.Parent < static_cast<int>(p.Index), "a part's parent comes before it");
    TXF_CHECK(p.Depth <= kMaxPartDepth, "parts nest within the bound");
    const PartBody& b = m.Bodies[p.Index];
    TXF_CHECK(b.Begin <= b.End && b.End <= mail.size(), "a body lies within the mail");
    if (p.FileName) CheckText(*p.FileName, "a file name");
    for (char c : p.Charset) TXF_CHECK(static_cast<unsigned char>(c) < 0x80, "a charset name is ASCII");
    for (const HeaderField& f : p.Header.Fields()) CheckText(DecodeHeaderValue(f.Value, charsets), "a header value");
    if (p.Type == "application/ms-tnef") txfuzz::CheckTnef(DecodedBody(mail, p, b), charsets);
    if (p.Type == "text/html") {
      const HtmlText html = HtmlToText(DecodedBody(mail, p, b), charsets, p.Charset);
      CheckText(html.Text, "the text of an HTML part");
      CheckSanitized(HtmlToUtf8(DecodedBody(mail, p, b).substr(0, kMaxHtmlBytes), charsets, p.Charset), control);
      for (const std::string& link : html.Links) {
        const size_t colon = link.find(':');
        std::string scheme = colon == std::string::npos ? "" : link.substr(0, colon);
        for (char& c : scheme) c = AsciiLower(c);
        const bool relative = colon == std::string::npos || link.find_first_of("/?#") < colon;
        TXF_CHECK(relative || scheme == "http" || scheme == "https" || scheme == "mailto", "a listed link's scheme: %s",
                  scheme.c_str());
        TXF_CHECK(link.find_first_of(std::string("\0 \t\r\n", 5)) == std::string::npos, "a link without blanks");
      }
    }
  }
}

void CheckShown(const std::string& mail, Charsets& charsets) {
  const std::vector<txmailtest::FilterLine> lines = txmailtest::FilterLines(mail);
  ShownMail alone(charsets);
  ShownMail paired(charsets, {}, [&](uint64_t offset, char* buffer, size_t size) -> size_t {
    if (offset >= mail.size()) return 0;
    const size_t n = std::min<size_t>(size, mail.size() - offset);
    std::memcpy(buffer, mail.data() + offset, n);
    return n;
  });
  for (const txmailtest::FilterLine& s : lines) {
    const ShownLine line{s.Bytes, s.Cut, s.HoldsObject, s.KindWord, s.Position};
    const ShownMailLine a = alone.Line(line);
    TXF_CHECK(a.Part < alone.PartCount(), "a shown line's part is a part");
    const ShownMailLine b = paired.Line(line);
    TXF_CHECK(b.Part < paired.PartCount(), "a paired line's part is a part");
    TXF_CHECK(!b.SoftBreak || b.Decoded, "only a decoded line ends softly");
  }
}

void CheckMailbox(const std::string& bytes, size_t chunk) {
  size_t at = 0;
  MboxReader reader(
      [&](char* buffer, size_t size) -> long {
        const size_t n = std::min({size, chunk, bytes.size() - at});
        std::memcpy(buffer, bytes.data() + at, n);
        at += n;
        return static_cast<long>(n);
      },
      4096);
  uint64_t total = 0;
  MboxMessage m;
  for (MboxReader::Status s; (s = reader.Next(&m)) != MboxReader::Status::kEnd;) {
    TXF_CHECK(s != MboxReader::Status::kReadError, "a mailbox in memory reads");
    TXF_CHECK(m.Bytes.size() <= 4096, "a message past the limit is left out");
    total += m.Bytes.size() + m.FromLine.size();
  }
  TXF_CHECK(total <= bytes.size(), "the messages hold no more than the mailbox");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  txfuzz::Input in(data, size);
  const uint8_t control = in.Byte();
  const size_t chunk = 1 + control % 64;
  const std::string mail = in.Rest();
  Charsets charsets;
  CheckParts(mail, charsets, control >> 6);
  // The bytes as HTML themselves, whatever they hold.
  std::string utf8;
  AppendValidUtf8(mail, utf8);
  CheckSanitized(utf8, control >> 5);
  CheckShown(mail, charsets);
  CheckMailbox(mail, chunk);
  return 0;
}
