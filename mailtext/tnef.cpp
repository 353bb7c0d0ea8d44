// TNEF read record by record: the signature and a key, then attribute
// records (a level, an id, a length, the data, a checksum) that belong to
// the message or to the attachment the last rendering record began; MAPI
// property blocks give an attachment's long name and type and the message's
// other bodies. Views into the stream are held while it is read; at the end
// the files are copied out and their text converted by the stream's code page.
#include "mailtext/tnef.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/utf8.h"
#include "mailtext/mail_charset.h"

namespace txview {
namespace {

// Attribute ids: the attribute in the low word, its type in the high one.
constexpr uint32_t kAttBody = 0x0002800C;            // the message's plain text, in the code page
constexpr uint32_t kAttMapiProps = 0x00069003;       // the message's MAPI properties
constexpr uint32_t kAttOemCodepage = 0x00069007;     // the code page of the stream's 8-bit text
constexpr uint32_t kAttAttachRendData = 0x00069002;  // begins an attachment
constexpr uint32_t kAttAttachTitle = 0x00018010;     // an attachment's short name
constexpr uint32_t kAttAttachData = 0x0006800F;      // an attachment's bytes
constexpr uint32_t kAttAttachment = 0x00069005;      // an attachment's MAPI properties

constexpr uint8_t kLevelMessage = 1;
constexpr uint8_t kLevelAttachment = 2;
// A record: its level (1), id (4) and length (4), the data, a checksum (2).
constexpr size_t kRecordHead = 9;
constexpr size_t kRecordTail = 2;

// MAPI property types (the low word of a property's tag).
constexpr uint16_t kPtI2 = 0x0002, kPtLong = 0x0003, kPtR4 = 0x0004, kPtDouble = 0x0005, kPtCurrency = 0x0006,
                   kPtAppTime = 0x0007, kPtError = 0x000A, kPtBoolean = 0x000B, kPtObject = 0x000D, kPtI8 = 0x0014,
                   kPtString8 = 0x001E, kPtUnicode = 0x001F, kPtSysTime = 0x0040, kPtClsid = 0x0048,
                   kPtBinary = 0x0102;
constexpr uint16_t kPtMultiValued = 0x1000;
// MAPI property ids (the high word); ids from 0x8000 on are named ones.
constexpr uint16_t kPrBody = 0x1000, kPrRtfCompressed = 0x1009, kPrBodyHtml = 0x1013, kPrDisplayName = 0x3001,
                   kPrAttachData = 0x3701, kPrAttachFilename = 0x3704, kPrAttachLongFilename = 0x3707,
                   kPrAttachMimeTag = 0x370E, kPrInternetCpid = 0x3FDE, kPrMessageCodepage = 0x3FFD;
constexpr uint16_t kFirstNamedId = 0x8000;
constexpr size_t kGuidSize = 16;

// Compressed RTF: its header (the size of what follows its first field,
// the expanded size, the form, a CRC) and the dictionary it starts from.
constexpr size_t kRtfHead = 16;
constexpr uint32_t kRtfCompressed = 0x75465A4C;    // "LZFu"
constexpr uint32_t kRtfUncompressed = 0x414C454D;  // "MELA": the RTF as it is
constexpr char kRtfDictionary[] =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript \\fdecor MS "
    "Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
    "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
constexpr size_t kRtfDictionaryUsed = sizeof kRtfDictionary - 1;
static_assert(kRtfDictionaryUsed == 207);
constexpr size_t kRtfWindow = 4096;

uint16_t Le16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
uint32_t Le32(std::string_view b, size_t at) { return Le16(b, at) | static_cast<uint32_t>(Le16(b, at + 2)) << 16; }

// The CRC-32 of compressed RTF: the common polynomial, reflected, started
// from 0 and not inverted at the end.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
inline constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();
static_assert(kCrcTable[1] == 0x77073096u && kCrcTable[255] == 0x2D02EF8Du);

uint32_t RtfCrc(std::string_view data) {
  uint32_t crc = 0;
  for (char c : data) crc = kCrcTable[(crc ^ static_cast<unsigned char>(c)) & 0xFF] ^ (crc >> 8);
  return crc;
}

// A string as the stream holds it: UTF-16LE, or 8-bit in the stream's code page.
struct RawText {
  std::string_view Bytes;
  bool Wide = false;
  bool Empty() const {
    return Wide ? Bytes.size() < 2 || (Bytes[0] == '\0' && Bytes[1] == '\0') : Bytes.empty() || Bytes[0] == '\0';
  }
};

// An attachment as its records give it, until the stream is read.
struct Attachment {
  std::string_view Data;  // attAttachData
  bool HasData = false;
  std::string_view PropData;  // the data property, where there is no data record
  bool HasPropData = false;
  RawText Title, LongName, FileName, DisplayName, MimeTag;
  bool Intact = true;
};

// The message's records that matter here.
struct Message {
  RawText BodyRecord, BodyProperty;
  std::string_view Rtf, Html;
  bool HasRtf = false, HasHtml = false, RtfIntact = true, HtmlIntact = true;
  uint32_t OemCodepage = 0, MessageCodepage = 0, InternetCodepage = 0;
  bool Damaged = false;  // a record of the message failed its checksum
};

// Reads little-endian values from a MAPI block, never past its end.
class Cursor {
 public:
  explicit Cursor(std::string_view b) : b_(b) {}
  bool U32(uint32_t* v) {
    if (b_.size() - at_ < 4) return false;
    *v = Le32(b_, at_);
    at_ += 4;
    return true;
  }
  bool Take(size_t n, std::string_view* out) {
    if (b_.size() - at_ < n) return false;
    *out = b_.substr(at_, n);
    at_ += n;
    return true;
  }
  // The padding of n bytes of data to a multiple of four (the last value of
  // a block may go without it).
  void Pad(size_t n) { at_ = std::min(b_.size(), at_ + (4 - n % 4) % 4); }

 private:
  std::string_view b_;
  size_t at_ = 0;
};

size_t FixedSize(uint16_t type) {
  switch (type) {
    case kPtI2:
    case kPtLong:
    case kPtR4:
    case kPtError:
    case kPtBoolean:
      return 4;  // two-byte values padded to four
    case kPtDouble:
    case kPtCurrency:
    case kPtAppTime:
    case kPtI8:
    case kPtSysTime:
      return 8;
    case kPtClsid:
      return 16;
    default:
      return 0;
  }
}

bool IsCounted(uint16_t type) {
  return type == kPtString8 || type == kPtUnicode || type == kPtBinary || type == kPtObject;
}

// Calls take(type, id, value) for the value of each single-valued property
// of a MAPI block (a count, then each property's tag, its name where it is
// a named one, and its value or values). Stops where the block stops making
// sense; the properties before that are taken.
template <typename Take>
void ForEachProperty(std::string_view block, Take take) {
  Cursor c(block);
  uint32_t count = 0;
  if (!c.U32(&count)) return;
  // Each property takes at least eight bytes, so a count never runs longer than the block.
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t tag = 0;
    if (!c.U32(&tag)) return;
    const auto type = static_cast<uint16_t>(tag & 0xFFFF);
    const auto id = static_cast<uint16_t>(tag >> 16);
    if (id >= kFirstNamedId) {  // the GUID of its set, then a number (0) or a UTF-16 name (1)
      std::string_view skipped;
      uint32_t kind = 0, value = 0;
      if (!c.Take(kGuidSize, &skipped) || !c.U32(&kind) || !c.U32(&value)) return;
      if (kind == 1) {
        if (!c.Take(value, &skipped)) return;
        c.Pad(value);
      } else if (kind != 0) {
        return;
      }
    }
    const bool multi = (type & kPtMultiValued) != 0;
    const auto single = static_cast<uint16_t>(type & ~kPtMultiValued);
    const size_t fixed = FixedSize(single);
    if (fixed == 0 && !IsCounted(single)) return;  // a type whose size is unknown: nothing after it can be found
    uint32_t values = 1;
    if ((multi || fixed == 0) && !c.U32(&values)) return;
    for (uint32_t k = 0; k < values; ++k) {  // each value takes at least four bytes
      std::string_view value;
      if (fixed != 0) {
        if (!c.Take(fixed, &value)) return;
      } else {
        uint32_t length = 0;
        if (!c.U32(&length) || !c.Take(length, &value)) return;
        c.Pad(length);
      }
      if (!multi && k == 0) take(single, id, value);
    }
  }
}

// A string property as text; false for one of another type.
bool AsText(uint16_t type, std::string_view value, RawText* out) {
  if (type != kPtString8 && type != kPtUnicode) return false;
  *out = RawText{value, type == kPtUnicode};
  return true;
}

void TakeAttachmentProperties(std::string_view block, Attachment& a) {
  ForEachProperty(block, [&a](uint16_t type, uint16_t id, std::string_view value) {
    switch (id) {
      case kPrAttachLongFilename:
        AsText(type, value, &a.LongName);
        break;
      case kPrAttachFilename:
        AsText(type, value, &a.FileName);
        break;
      case kPrDisplayName:
        AsText(type, value, &a.DisplayName);
        break;
      case kPrAttachMimeTag:
        AsText(type, value, &a.MimeTag);
        break;
      case kPrAttachData:
        // The bytes of a file, or of an object after the 16-byte id of its interface.
        if (type == kPtBinary || (type == kPtObject && value.size() >= kGuidSize)) {
          a.PropData = type == kPtObject ? value.substr(kGuidSize) : value;
          a.HasPropData = true;
        }
        break;
      default:
        break;
    }
  });
}

void TakeMessageProperties(std::string_view block, bool intact, Message& m) {
  ForEachProperty(block, [&m, intact](uint16_t type, uint16_t id, std::string_view value) {
    switch (id) {
      case kPrBody:
        AsText(type, value, &m.BodyProperty);
        break;
      case kPrRtfCompressed:
        if (type == kPtBinary) {
          m.Rtf = value;
          m.HasRtf = true;
          m.RtfIntact = intact;
        }
        break;
      case kPrBodyHtml:
        if (type == kPtBinary || type == kPtString8) {
          m.Html = value.substr(0, std::min(value.size(), value.find('\0')));
          m.HasHtml = true;
          m.HtmlIntact = intact;
        }
        break;
      case kPrMessageCodepage:
        if (type == kPtLong) m.MessageCodepage = Le32(value, 0);
        break;
      case kPrInternetCpid:
        if (type == kPtLong) m.InternetCodepage = Le32(value, 0);
        break;
      default:
        break;
    }
  });
}

// The charset name of a Windows code page, as mail names charsets.
std::string CodepageCharset(uint32_t codepage) {
  switch (codepage) {
    case 65001:
      return "utf-8";
    case 20127:
      return "us-ascii";
    case 20866:
      return "koi8-r";
    case 21866:
      return "koi8-u";
    case 50220:
    case 50221:
    case 50222:
      return "iso-2022-jp";
    case 51932:
      return "euc-jp";
    case 51949:
      return "euc-kr";
    case 54936:
      return "gb18030";
    case 936:
      return "gbk";
    case 10000:
      return "macintosh";
    case 0:
    case 1200:  // UTF-16 and UTF-32 are no code pages of 8-bit text
    case 1201:
    case 12000:
    case 12001:
      return "windows-1252";
    default:
      break;
  }
  if (codepage >= 28591 && codepage <= 28605) return "iso-8859-" + std::to_string(codepage - 28590);
  return "cp" + std::to_string(codepage);
}

// UTF-16LE up to its first NUL as UTF-8; a lone surrogate is U+FFFD.
void AppendUtf16(std::string_view b, std::string& out) {
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    uint32_t u = Le16(b, i);
    if (u == 0) break;
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < b.size()) {
      const uint32_t low = Le16(b, i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    txbase::AppendUtf8(out, u);
  }
}

class TextConversion {
 public:
  TextConversion(Charsets& charsets, std::string charset) : charsets_(charsets), charset_(std::move(charset)) {}
  // The text as UTF-8, up to its first NUL.
  std::string operator()(const RawText& t) const {
    std::string out;
    if (t.Wide) {
      AppendUtf16(t.Bytes, out);
      return out;
    }
    const std::string_view bytes = t.Bytes.substr(0, std::min(t.Bytes.size(), t.Bytes.find('\0')));
    if (!charsets_.Decode(charset_, bytes, out)) {
      out.clear();
      if (!charsets_.Decode("windows-1252", bytes, out)) AppendValidUtf8(bytes, out);
    }
    return out;
  }

 private:
  Charsets& charsets_;
  std::string charset_;
};

// "type/subtype" in lower case, from a MIME type as a property gives it; empty for anything else.
std::string ContentTypeOf(const std::string& text) {
  std::string t;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    const bool token = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
                       std::strchr("!#$&^_.+-/", c) != nullptr;
    if (!token || b == 0) return {};
    t += static_cast<char>(b >= 'A' && b <= 'Z' ? b + 0x20 : b);
  }
  const size_t slash = t.find('/');
  if (slash == 0 || slash == std::string::npos || slash + 1 == t.size() || t.find('/', slash + 1) != std::string::npos) {
    return {};
  }
  return t;
}

// Compressed RTF expanded into out, at most kMaxTnefRtf bytes: false when it
// is damaged (its CRC or its size does not match, it ends early, its form is
// unknown), with what could be expanded in out.
bool ExpandRtf(std::string_view in, std::string& out) {
  if (in.size() < kRtfHead) return false;
  const uint32_t size = Le32(in, 0), expanded = Le32(in, 4), form = Le32(in, 8), crc = Le32(in, 12);
  if (size < kRtfHead - 4) return false;
  bool intact = size == in.size() - 4;
  const std::string_view data = in.substr(kRtfHead, std::min<size_t>(size, in.size() - 4) - (kRtfHead - 4));
  const size_t limit = std::min<size_t>(expanded, kMaxTnefRtf);
  if (expanded > kMaxTnefRtf) intact = false;
  if (form == kRtfUncompressed) {
    out.assign(data.substr(0, std::min(data.size(), limit)));
    return intact && out.size() == expanded;
  }
  if (form != kRtfCompressed) return false;
  intact = intact && RtfCrc(data) == crc;
  // A reference of two bytes gives at most 17, so the output grows only with the input.
  out.reserve(std::min(limit, data.size()));
  std::array<unsigned char, kRtfWindow> window{};
  std::memcpy(window.data(), kRtfDictionary, kRtfDictionaryUsed);
  size_t w = kRtfDictionaryUsed;  // where the next byte goes in the window
  size_t i = 0;
  bool ended = false;
  while (i < data.size() && !ended && out.size() < limit) {
    const auto control = static_cast<unsigned char>(data[i++]);
    for (int bit = 0; bit < 8 && out.size() < limit; ++bit) {
      if ((control >> bit & 1) == 0) {  // a literal byte
        if (i >= data.size()) break;
        const auto c = static_cast<unsigned char>(data[i++]);
        window[w] = c;
        w = (w + 1) % kRtfWindow;
        out += static_cast<char>(c);
        continue;
      }
      // A reference: a 12-bit place in the window and a 4-bit length less two,
      // big-endian; a reference to the place being written ends the data.
      if (data.size() - i < 2) {
        i = data.size();
        break;
      }
      const unsigned ref = static_cast<unsigned char>(data[i]) << 8 | static_cast<unsigned char>(data[i + 1]);
      i += 2;
      size_t from = ref >> 4;
      if (from == w) {
        ended = true;
        break;
      }
      for (size_t n = (ref & 0xF) + 2; n > 0 && out.size() < limit; --n) {
        const unsigned char c = window[from];
        window[w] = c;
        from = (from + 1) % kRtfWindow;
        w = (w + 1) % kRtfWindow;
        out += static_cast<char>(c);
      }
    }
  }
  return intact && out.size() == expanded;
}

}  // namespace

bool LooksLikeTnef(std::string_view bytes) { return bytes.size() >= 4 && Le32(bytes, 0) == kTnefSignature; }

TnefContent ReadTnef(std::string_view bytes, Charsets& charsets) {
  TnefContent out;
  if (!LooksLikeTnef(bytes)) {
    out.Note = "not TNEF data (no TNEF signature)";
    return out;
  }
  out.Status = TnefStatus::kRead;
  std::string stopped;  // why the records stopped before the end
  std::vector<Attachment> attachments;
  Message message;
  bool leftOut = false;     // attachments past kMaxTnefFiles
  bool inAttachment = false;  // the last attachment takes the attachment records that follow
  size_t at = 6;            // after the signature and the key
  if (bytes.size() < at) stopped = "cut short at byte 4";
  while (stopped.empty() && at < bytes.size()) {
    const size_t left = bytes.size() - at;
    if (left < kRecordHead + kRecordTail) {
      stopped = "cut short at byte " + std::to_string(at);
      break;
    }
    const auto level = static_cast<uint8_t>(bytes[at]);
    const uint32_t id = Le32(bytes, at + 1);
    const uint32_t length = Le32(bytes, at + 5);
    if (level != kLevelMessage && level != kLevelAttachment) {
      stopped = "unreadable from byte " + std::to_string(at);
      break;
    }
    if (length > left - kRecordHead - kRecordTail) {
      stopped = "cut short at byte " + std::to_string(at);
      break;
    }
    const std::string_view data = bytes.substr(at + kRecordHead, length);
    uint32_t sum = 0;  // the checksum is the sum modulo 2^16, which wrapping at 2^32 keeps
    for (char c : data) sum += static_cast<unsigned char>(c);
    const bool intact = static_cast<uint16_t>(sum) == Le16(bytes, at + kRecordHead + length);
    at += kRecordHead + length + kRecordTail;

    if (level == kLevelMessage) {
      if (!intact) message.Damaged = true;
      if (id == kAttOemCodepage && data.size() >= 4) {
        message.OemCodepage = Le32(data, 0);
      } else if (id == kAttBody) {
        message.BodyRecord = RawText{data, false};
      } else if (id == kAttMapiProps) {
        TakeMessageProperties(data, intact, message);
      }
      continue;
    }
    // An attachment's record; one before any rendering record begins one too.
    if (id == kAttAttachRendData || !inAttachment) {
      inAttachment = true;
      if (attachments.size() == kMaxTnefFiles) leftOut = true;
      if (!leftOut) attachments.emplace_back();
    }
    if (leftOut) continue;
    Attachment& a = attachments.back();
    if (!intact) a.Intact = false;
    if (id == kAttAttachTitle) {
      a.Title = RawText{data, false};
    } else if (id == kAttAttachData) {
      a.Data = data;
      a.HasData = true;
    } else if (id == kAttAttachment) {
      TakeAttachmentProperties(data, a);
    }
  }

  uint32_t codepage = message.OemCodepage;
  if (codepage == 0) codepage = message.MessageCodepage;
  if (codepage == 0) codepage = message.InternetCodepage;
  const TextConversion text(charsets, CodepageCharset(codepage));
  size_t damaged = 0;
  for (const Attachment& a : attachments) {
    if (!a.HasData && !a.HasPropData) continue;  // no bytes: a link, or its data was cut off
    TnefFile f;
    for (const RawText* name : {&a.LongName, &a.FileName, &a.Title, &a.DisplayName}) {
      if (!name->Empty()) {
        f.Name = text(*name);
        break;
      }
    }
    if (!a.MimeTag.Empty()) f.ContentType = ContentTypeOf(text(a.MimeTag));
    const std::string_view data = a.HasData ? a.Data : a.PropData;
    f.Bytes.assign(data.data(), data.size());
    f.Intact = a.Intact;
    if (!f.Intact) ++damaged;
    out.Files.push_back(std::move(f));
  }
  const RawText& body = message.BodyRecord.Empty() ? message.BodyProperty : message.BodyRecord;
  if (!body.Empty()) out.BodyText = text(body);
  if (message.HasRtf) {
    TnefFile f{"body.rtf", "application/rtf", {}, false};
    f.Intact = ExpandRtf(message.Rtf, f.Bytes) && message.RtfIntact;
    if (!f.Intact) ++damaged;
    out.Bodies.push_back(std::move(f));
  }
  if (message.HasHtml) {
    out.Bodies.push_back(TnefFile{"body.html", "text/html", std::string(message.Html), message.HtmlIntact});
    if (!message.HtmlIntact) ++damaged;
  }

  std::vector<std::string> notes;
  if (!stopped.empty()) {
    out.Status = TnefStatus::kCutShort;
    notes.push_back("TNEF data " + stopped);
  }
  if (leftOut) notes.push_back("files after the first " + std::to_string(kMaxTnefFiles) + " left out");
  if (damaged != 0) {
    notes.push_back(damaged == 1 ? "1 file damaged (a checksum or size does not match)"
                                 : std::to_string(damaged) + " files damaged (checksums or sizes do not match)");
  } else if (message.Damaged) {
    notes.push_back("a TNEF record of the message is damaged (its checksum does not match)");
  }
  for (const std::string& n : notes) out.Note += (out.Note.empty() ? "" : "; ") + n;
  return out;
}

}  // namespace txview
