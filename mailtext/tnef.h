// The files inside a TNEF stream, the form one mail program wraps the
// attachments of its mail in (an application/ms-tnef part, a winmail.dat
// attachment): each file's name, type and bytes, and the message body where
// the stream carries one. Read from memory with every length checked
// against what is there; a stream cut short gives the files before the cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace txview {

class Charsets;

// The first four bytes of every TNEF stream (little-endian).
constexpr uint32_t kTnefSignature = 0x223E9F78;
// The most files taken from one stream; those after them are left out, with a note.
constexpr size_t kMaxTnefFiles = 4096;
// The largest message body expanded from compressed RTF; a larger one is cut there.
constexpr size_t kMaxTnefRtf = 32u << 20;

struct TnefFile {
  // UTF-8: the long file name where the stream has one, else the short
  // (8.3) one, else its display name; empty when it has none. As the stream
  // writes it (a path, control characters): it is not yet a safe file name.
  std::string Name;
  std::string ContentType;  // "type/subtype" in lower case where the stream gives one, else empty
  std::string Bytes;
  // False when a record of it failed its checksum (or, for a body expanded
  // from compressed RTF, its CRC or declared size did not match): the
  // bytes are as the stream has them, and may be damaged.
  bool Intact = true;
};

enum class TnefStatus : uint8_t {
  kRead,      // read to its end
  kCutShort,  // it ends inside a record, or its records stop making sense: what came before
  kNotTnef,   // no TNEF signature: nothing was read
};

struct TnefContent {
  TnefStatus Status = TnefStatus::kNotTnef;
  // The attached files, in the stream's order. An attachment whose data
  // record the stream does not hold whole (cut short) is not among them.
  std::vector<TnefFile> Files;
  // The message body in the forms the stream carries besides plain text,
  // as files: "body.rtf" (expanded from compressed RTF, "application/rtf")
  // and "body.html" ("text/html"); empty when it carries neither.
  std::vector<TnefFile> Bodies;
  std::string BodyText;  // the plain text body in UTF-8; empty when there is none
  // One line saying what was amiss (a stream cut short, checksums that do
  // not match, files left out, no TNEF at all); empty when nothing was.
  std::string Note;
};

// Whether bytes begin with the TNEF signature.
bool LooksLikeTnef(std::string_view bytes);

// The content of a TNEF stream. Text in the stream's code page (names, the
// body) is converted through charsets; UTF-16 names are converted as they
// are. Every file's bytes are a copy of bytes of the stream; the bodies
// expanded from compressed RTF are at most kMaxTnefRtf bytes and at most
// about eight times the stream.
TnefContent ReadTnef(std::string_view bytes, Charsets& charsets);

}  // namespace txview
