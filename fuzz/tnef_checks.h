// What must hold of the files read from any bytes taken as a TNEF stream:
// every file's bytes lie within the stream, and all of them together take
// no more than it; every name, type, body text and note is valid UTF-8; an
// RTF body stays within its bound; bytes without the signature give nothing.
#pragma once

#include <string>

#include "fuzz/common.h"
#include "mailtext/mail_charset.h"
#include "mailtext/tnef.h"

namespace txfuzz {

inline void CheckTnef(const std::string& bytes, txview::Charsets& charsets) {
  using namespace txview;
  const TnefContent t = ReadTnef(bytes, charsets);
  TXF_CHECK(IsValidUtf8(t.Note) && t.Note.find('\n') == std::string::npos, "the note is one line of UTF-8");
  TXF_CHECK((t.Status == TnefStatus::kNotTnef) == !LooksLikeTnef(bytes), "the signature decides what is TNEF");
  TXF_CHECK(t.Status == TnefStatus::kRead || !t.Note.empty(), "a stream not read whole has a note");
  TXF_CHECK(t.Files.size() <= kMaxTnefFiles, "the files stay within their bound");
  size_t total = 0;
  for (const TnefFile& f : t.Files) {
    TXF_CHECK(IsValidUtf8(f.Name), "a file name is valid UTF-8");
    TXF_CHECK(bytes.find(f.Bytes) != std::string::npos, "a file's bytes lie within the stream");
    total += f.Bytes.size();
    const size_t slash = f.ContentType.find('/');
    TXF_CHECK(f.ContentType.empty() || (slash != std::string::npos && slash > 0), "a type is type/subtype");
    for (char c : f.ContentType) {
      TXF_CHECK(c > ' ' && c < 0x7F && !(c >= 'A' && c <= 'Z'), "a type is lower-case ASCII");
    }
  }
  TXF_CHECK(total <= bytes.size(), "the files take no more than the stream");
  TXF_CHECK(IsValidUtf8(t.BodyText), "the body text is valid UTF-8");
  for (const TnefFile& b : t.Bodies) {
    if (b.Name == "body.html") {
      TXF_CHECK(bytes.find(b.Bytes) != std::string::npos, "an HTML body lies within the stream");
    } else {
      TXF_CHECK(b.Name == "body.rtf", "a body is named as a body");
      TXF_CHECK(b.Bytes.size() <= kMaxTnefRtf && b.Bytes.size() <= 9 * bytes.size(),
                "an RTF body grows only with the stream");
    }
  }
}

}  // namespace txfuzz
