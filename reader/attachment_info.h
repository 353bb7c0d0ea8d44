// What txview says of an attachment: its number, its name decoded (from the
// part's own header lines, which carry the RFC 2231 and encoded-word forms
// the filter's name leaves undecoded or cut), the file name it is saved
// under, and the content type, charset and disposition of its part.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/document.h"
#include "mailtext/mail_charset.h"
#include "mailtext/mime_structure.h"
#include "reader/shown_mail.h"

namespace txview {

// What an attachment is to a reader.
enum class AttachmentKind : uint8_t {
  kFile,      // a file the mail carries
  kMessage,   // a message within the mail (message/rfc822), its bytes as they stand
  kFragment,  // a piece of a message sent in pieces (message/partial)
  kBody,      // a part a reader is shown as text, counted only when bodies are asked for
};

// Where an attachment's bytes come from: an object the filter announced,
// read through its attachment stream; a part of the mail that the filter
// shows as lines, its body read from the text and decoded here; or a file
// unpacked from a container the mail carries (TNEF), held in memory.
enum class AttachmentSource : uint8_t { kObject, kPart, kContained };

struct AttachmentInfo {
  AttachmentSource Source = AttachmentSource::kObject;
  AttachmentKind Kind = AttachmentKind::kFile;
  txhost::ObjectInfo Object;          // Source kObject
  // Source kPart: where its body lies in the text (known only where the
  // text's own lines could be followed), and its transfer encoding.
  uint64_t BodyBegin = 0;
  uint64_t BodyEnd = 0;
  bool BodyKnown = false;
  std::string TransferEncoding;
  std::shared_ptr<const std::string> Contained;  // Source kContained: the bytes
  std::string Container;              // Source kContained: the number of the attachment it was unpacked from
  // Its bytes may be damaged (a checksum or a size of its own that does not
  // match); Problem says how, or says what else was amiss with it.
  bool Damaged = false;
  std::string Problem;
  uint64_t Message = 0;               // 1, 2, ... in a mailbox; 0 for a text that is one message
  uint32_t Index = 0;                 // 1, 2, ... as a reader counts the attachments of its text
  bool Measured = false;              // Size is known
  uint64_t Size = 0;                  // decoded bytes
  std::optional<std::string> Name;    // UTF-8, as the text names it; none when it names none
  std::string SafeName;               // the plain file name it is saved under
  // Of its part, lowered, visible UTF-8; empty for a block outside the parts
  // of a MIME message, or where the part names none.
  std::string ContentType;
  std::string Charset;
  std::string Disposition;            // "attachment", "inline", ...
  std::string ContentId;              // of its part, as written without the angle brackets; empty when none
  bool InlineText = false;            // a text part, which a reader is shown as text

  // Its number as txview shows it: "N", or "M.N" in a mailbox.
  std::string Number() const;
  // How its bytes are written in the text: "uuencode", "xxencode", "table",
  // "base64", or a part's transfer encoding ("7bit", "quoted-printable", ...).
  std::string Encoding() const;
  // The name to show: visible and on one line (a tab or a line end as its
  // symbol), "(no name)" when it has none.
  std::string ShownName() const;
};

// The attachment an object is. part: the MIME part whose body it is, or
// null; names of no known charset are read as UTF-8 when they are valid
// UTF-8, else in fallback (a charset name of mail). index: its number.
AttachmentInfo DescribeAttachment(const txhost::ObjectInfo& object, const MimePart* part, Charsets& charsets,
                                  std::string_view fallback, uint64_t message, uint32_t index = 0);

// A file unpacked from the container attachment `from` (TNEF).
AttachmentInfo DescribeContained(const AttachmentInfo& from, std::string name, std::string contentType,
                                 std::shared_ptr<const std::string> bytes, bool intact, uint32_t index);

// The attachment a part of the mail is, its body where the part says.
AttachmentInfo DescribePart(const EndedPart& part, AttachmentKind kind, Charsets& charsets, std::string_view fallback,
                            uint64_t message, uint32_t index);

// What the checks an attachment's data carries (yEnc: TxUueCheck bits) say
// when they fail, for people.
std::string ChecksProblem(uint32_t checks);

// The decoded bytes of any attachment but an object: a part's, or a file's
// unpacked from a container.
uint64_t ReadHeld(const AttachmentInfo& attachment, const ReadBytesFn& bytes,
                  const std::function<bool(const char*, size_t)>& each);

// Whether a part is a TNEF container (application/ms-tnef, or an attachment
// named winmail.dat), whose files are attachments of their own.
bool IsTnef(const AttachmentInfo& attachment);

// Whether a part's bytes are its body as it stands (its transfer encoding
// encodes nothing, or it is a message within the mail sent as it is).
bool PartAsItStands(const AttachmentInfo& part);

// The decoded bytes of a part's body, piece by piece to each(data, size)
// until each answers false, read from the text by bytes. Answers the bytes
// given; a txhost::HostError when the body's place is not known.
uint64_t ReadPart(const AttachmentInfo& part, const ReadBytesFn& bytes,
                  const std::function<bool(const char*, size_t)>& each);

// The file name extension of a content type ("png" for image/png), "bin"
// for one that has none of its own.
std::string ExtensionOf(std::string_view contentType);

// An object's decoded bytes, chunk by chunk, to each(data, size) until each
// answers false. Answers the bytes read; a txhost::HostError when the stream
// ends short of the size it reports.
uint64_t ReadStream(txhost::Attachment& stream, const std::function<bool(const char*, uint32_t)>& each);

// An attachment number as a command line writes it: "N" or "M.N" (each from
// 1); false for anything else.
bool ParseAttachmentNumber(std::string_view text, uint64_t* message, uint32_t* index);

}  // namespace txview
