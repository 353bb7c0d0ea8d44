// Internal to the filter; a host must not include this header.
// The scanning state that the line path carries from line to line and from
// one read call to the next, with every bit of its flag words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "txfilter.h"

namespace txf {

struct Reader;

// Encoding of the open or coming block or MIME body.
enum class EncodingKind : uint16_t {
  kUnset = 0,       // a fresh instance, before any kind was set; behaves like kNone
  kNone = 1,        // no block (set when a block ends)
  kUuencode = 2,    // uuencoded lines
  kXxencode = 3,    // xxencoded lines
  kTable = 4,       // lines in a declared alphabet (or a loaded constant table)
  kTableExtra = 5,  // as kTable, with one extra character on each full line
  kBase64 = 6,      // base64 MIME part
  kQuoted = 7,      // quoted-printable MIME part
  kMimeText = 8,    // any other MIME text
  kYenc = 9,        // a yEnc block, from its "=ybegin" line to its "=yend" line
};

// The kinds an announced object can have are the host's encodings.
static_assert(static_cast<uint16_t>(EncodingKind::kUuencode) == kEncodingUuencode &&
              static_cast<uint16_t>(EncodingKind::kXxencode) == kEncodingXxencode &&
              static_cast<uint16_t>(EncodingKind::kTable) == kEncodingTable &&
              static_cast<uint16_t>(EncodingKind::kTableExtra) == kEncodingTableExtra &&
              static_cast<uint16_t>(EncodingKind::kBase64) == kEncodingBase64 &&
              static_cast<uint16_t>(EncodingKind::kYenc) == kEncodingYenc);

inline constexpr std::size_t kNameSize = 80;
inline constexpr std::size_t kBoundarySize = 80;
inline constexpr std::size_t kTableSize = 128;
// A stream offset that names no place: a table or block not seen yet.
inline constexpr uint32_t kNoPosition = 0xFFFFFFFF;

struct ScanState {
  uint16_t Flags;                   // block and stream state, kFlags*
  uint32_t ScanReader;              // address of the Reader lines are taken from
  EncodingKind EncKind;             // encoding of the open or coming block
  uint16_t Flags2;                  // MIME state, kFlags2*
  uint8_t NameLen;                  // length of Name
  char Name[kNameSize];             // last "name=" parameter, NUL-terminated
  uint8_t BoundLen;                 // length of Boundary, the leading "--" included
  char Boundary[kBoundarySize];     // "--" and the multipart boundary, NUL-terminated
  uint8_t CloseLen;                 // length of CloseBoundary (BoundLen + 2)
  char CloseBoundary[kBoundarySize];  // Boundary followed by "--", NUL-terminated
  uint8_t DecodeTable[kTableSize];  // 6-bit value of each character code, or 255; in MIME mode
                                    // the boundaries of the open multiparts instead (see below)
  uint32_t TablePos;                // offset of the "table" line whose alphabet is loaded, or 0xFFFFFFFF
};

// Allowed bits of ScanState::Flags.
inline constexpr uint16_t kFlagsBlockOpen = 0x1;     // an encoded block is open
inline constexpr uint16_t kFlagsTableLoaded = 0x2;   // DecodeTable holds a table
inline constexpr uint16_t kFlagsStreamEnded = 0x8;   // the end of the stream was reported
inline constexpr uint16_t kFlagsDecodeMode = 0x20;   // encoded lines are decoded in place
inline constexpr uint16_t kFlagsQuotedBody = 0x40;   // a quoted-printable body is open
// The bits below follow the structure of mail. A header is the message's own
// or a part's, from the line that starts it to the empty line that ends it.
inline constexpr uint16_t kFlagsPendingMime = 0x4;     // outside MIME mode: the header lines read so far
                                                       // (no empty line since) held MIME fields, which
                                                       // count once a MIME-Version field follows
inline constexpr uint16_t kFlagsAfterText = 0x10;      // the line before held bytes (a mailbox's
                                                       // separator line follows an empty line)
inline constexpr uint16_t kFlagsHeaderBoundary = 0x80;  // the header being read declared a boundary,
                                                        // which is the innermost one open
inline constexpr uint16_t kFlagsHeader = 0x100;        // MIME mode: the lines read are a header
inline constexpr uint16_t kFlagsFoldType = 0x200;      // a folded line continues a Content-Type field
inline constexpr uint16_t kFlagsFoldDisposition = 0x400;  // ... a Content-Disposition field
inline constexpr uint16_t kFlagsFoldEncoding = 0x800;  // ... a Content-Transfer-Encoding field
inline constexpr uint16_t kFlagsFolds = kFlagsFoldType | kFlagsFoldDisposition | kFlagsFoldEncoding;
inline constexpr uint16_t kFlagsEmbedded = 0x1000;     // the header declares a message of its own
                                                       // (message/rfc822): its body begins with a header
inline constexpr uint16_t kFlagsMessageBody = 0x2000;  // outside MIME mode: the message header at the start
                                                       // of the text or behind a mailbox's separator line
                                                       // has ended (an empty line, or a line that is no
                                                       // header field); set on entering MIME mode
inline constexpr uint16_t kFlagsYencCut = 0x8000;      // in a yEnc block: the line before was cut at the
                                                       // length limit, so this one goes on with its bytes

// Allowed bits of ScanState::Flags2.
inline constexpr uint16_t kFlags2Mime = 0x100;            // the text is a MIME message
inline constexpr uint16_t kFlags2Boundary = 0x200;        // Boundary and CloseBoundary are valid
inline constexpr uint16_t kFlags2Preamble = 0x1000;       // before the first boundary line
inline constexpr uint16_t kFlags2FirstBoundary = 0x4000;  // the first boundary line was seen
inline constexpr uint16_t kFlags2ClosedBase64 = 0x8000;   // a closing boundary ended a base64 block (it no
                                                           // longer keeps a later part's body from opening)

// Allowed bits of LineRecord::LineFlags.
inline constexpr uint16_t kLineBlockStarts = 0x1;      // an encoded block starts after this line
inline constexpr uint16_t kLineBlockEnds = 0x2;        // this line ends the open block
inline constexpr uint16_t kLineTable = 0x4;            // a "table" directive: Text holds 128 table bytes
inline constexpr uint16_t kLineEncoded = 0x8;          // an encoded line of the open block
inline constexpr uint16_t kLineDecoded = 0x10;         // Text holds decoded bytes
inline constexpr uint16_t kLineEndAfterBytes = 0x20;   // the data ended after some bytes of the line
inline constexpr uint16_t kLineEndBeforeBytes = 0x40;  // the data ended before any byte of the line
inline constexpr uint16_t kLineNewMessage = 0x80;      // a mailbox's separator line: the next message begins
inline constexpr uint16_t kLineYencPart = 0x100;       // with kLineEncoded: a yEnc block's "=ypart" line, no data

// In MIME mode DecodeTable holds no table (MIME parts are in the standard
// base64 alphabet, which the attachment stream takes as a constant) but the
// boundaries of the multiparts open around the line in hand, outermost
// first: byte 0 their number (0 to kMaxMimeDepth), then five bytes for each,
// its length (1 to kMaxBoundaryText) and a 32-bit FNV-1a hash of its text,
// little-endian. A line is a boundary line of a level when what follows its
// "--" is that text exactly, or that text and "--" for the closing line,
// blanks and tabs behind it allowed. Boundary and CloseBoundary keep the text
// of the boundary declared last.
// Its last byte holds what the header being read has shown so far, the
// kHeader* bits. (Every table gives code 0 no value, so a table's first
// byte, 255, is never a depth: it tells a table from the nesting.)
inline constexpr uint8_t kMaxMimeDepth = 16;
inline constexpr uint8_t kMaxBoundaryText = 250;
inline constexpr unsigned kMimeLevelBytes = 5;
inline constexpr unsigned kMimeHeaderByte = kTableSize - 1;
static_assert(1 + kMaxMimeDepth * kMimeLevelBytes <= kMimeHeaderByte);

// Allowed bits of DecodeTable[kMimeHeaderByte] in MIME mode, and for the
// fields of a header waiting for MIME-Version.
inline constexpr uint8_t kHeaderMultipart = 0x1;     // its content type is a multipart
inline constexpr uint8_t kHeaderNotText = 0x2;       // its content type is neither text nor a multipart
inline constexpr uint8_t kHeaderBoundaryDue = 0x4;   // the line before ended behind "boundary=": the
                                                     // value stands on the folded line that follows
inline constexpr uint8_t kHeaderNameDue = 0x8;       // ... behind "name=" (or "filename=")

// A line holds at most this many bytes; a longer one is cut with kBreakForced.
inline constexpr uint16_t kMaxLineBytes = 1022;
inline constexpr std::size_t kLineTextSize = sizeof(LineRecord::Text);

// The bytes a routine may take from a line's Text: Len, but never more than
// the line reader stores, whatever a caller left in Len.
inline uint16_t StoredLength(const LineRecord& line) {
  return line.Len < kMaxLineBytes ? line.Len : kMaxLineBytes;
}

inline Reader* ScanReaderOf(const ScanState& scan) {
  return reinterpret_cast<Reader*>(static_cast<uintptr_t>(scan.ScanReader));
}
inline void SetScanReader(ScanState& scan, Reader* reader) {
  scan.ScanReader = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(reader));
}

static_assert(std::is_standard_layout_v<ScanState> && std::is_trivially_copyable_v<ScanState>);
static_assert(sizeof(ScanState) <= 388, "ScanState must fit in the instance's Scan field");
static_assert(offsetof(ScanState, Flags) == 0);
static_assert(offsetof(ScanState, ScanReader) == 4);
static_assert(offsetof(ScanState, EncKind) == 8);
static_assert(offsetof(ScanState, Flags2) == 10);
static_assert(offsetof(ScanState, NameLen) == 12);
static_assert(offsetof(ScanState, Name) == 13);
static_assert(offsetof(ScanState, BoundLen) == 93);
static_assert(offsetof(ScanState, Boundary) == 94);
static_assert(offsetof(ScanState, CloseLen) == 174);
static_assert(offsetof(ScanState, CloseBoundary) == 175);
static_assert(offsetof(ScanState, DecodeTable) == 255);
static_assert(offsetof(ScanState, TablePos) == 384);
static_assert(sizeof(ScanState) == 388);

static_assert(std::is_standard_layout_v<LineRecord> && std::is_trivially_copyable_v<LineRecord>);
static_assert(std::is_standard_layout_v<FieldTagRecord> && std::is_trivially_copyable_v<FieldTagRecord>);
static_assert(std::is_standard_layout_v<ObjectNameRecord> &&
              std::is_trivially_copyable_v<ObjectNameRecord>);
static_assert(std::is_standard_layout_v<ObjectTagData> && std::is_trivially_copyable_v<ObjectTagData>);

}  // namespace txf
