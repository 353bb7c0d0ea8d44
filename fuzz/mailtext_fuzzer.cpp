// Arbitrary bytes read as a mail by txview's mail-text modules: its parts
// and bodies, its header values, file names and charsets, the text of its
// HTML parts, its lines as the filter shows them followed with and without
// the mail's bytes, and the same bytes split as a mailbox; the files inside
// its TNEF parts. Whatever the input, every text handed out must be valid
// UTF-8, every body must lie within the mail, every part number must name a
// part, and every link listed must be of a scheme that is listed.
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
#include "mailtext/html_to_text.h"
#include "mailtext/mailbox.h"
#include "mailtext/mime_structure.h"
#include "reader/shown_mail.h"
#include "tests/reader/shown_lines.h"

namespace {

using namespace txview;

void CheckText(const std::string& text, const char* what) {
  TXF_CHECK(IsValidUtf8(text), "%s is no valid UTF-8", what);
}

void CheckParts(const std::string& mail, Charsets& charsets) {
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
  const size_t chunk = 1 + in.Byte() % 64;
  const std::string mail = in.Rest();
  Charsets charsets;
  CheckParts(mail, charsets);
  CheckShown(mail, charsets);
  CheckMailbox(mail, chunk);
  return 0;
}
