// Writing out the calls of the filter into a host, one decoded call per line.
#include "host/call_text.h"

#include <cstdio>
#include <cstring>

namespace txhost {
namespace {

// Turns the calls of the filter into readable text, and copies the tag data that text needs.
// TagBeginCall has to run while the tag data still exists: it follows the 32-bit data word as an
// address, through the template here, and copies what it finds into the HostCall. DescribeCall
// works from that copy alone and follows no address, so it can run at any later time. An argument
// code without a known name still shows its number. No state is kept between calls.
template <class T>
const T* At(uint32_t word) {
  return reinterpret_cast<const T*>(static_cast<uintptr_t>(word));
}

const char* FieldKindName(uint32_t kind) {
  switch (kind) {
    case kFieldKindPreamble: return "preamble";
    case kFieldKindFrom: return "From";
    case kFieldKindSubject: return "Subject";
    case kFieldKindDate: return "Date";
    default: return "kind";
  }
}

// Each name brings its own leading space, because DescribeCall has already written the code in
// hex. An unknown code adds nothing and leaves the bare number.
const char* ObjectTypeName(uint32_t code) {
  switch (code) {
    case kObjectTypeUuencode: return " uuencode";
    case kObjectTypeXxencode: return " xxencode";
    case kObjectTypeBase64: return " base64";
    case kObjectTypeYenc: return " yenc";
    default: return "";
  }
}

// The list must hold at least four words, as every branch reads up to a[3]. The first word selects
// the layout of the other three.
std::string ControlWords(const std::vector<uint32_t>& a) {
  const uint32_t word = a[0];
  if (word == kControlObjectPlace) {
    const TxObjectKind kind = TxUnpackObjectKind(a[3]);
    return "193 object place, " + std::to_string(a[1]) + ", position " + std::to_string(a[2]) + ", kind 0x" +
           HexWord(a[3]) + " (flags 0x" + HexWord(kind.Flags) + ", encoding " + std::to_string(kind.Encoding) + ")";
  }
  if (word == kControlObjectDone) {
    return "194 object done, " + std::to_string(a[1]) + ", " + std::to_string(a[2]) + ", " + std::to_string(a[3]);
  }
  // Only 1 in the third word reads as a beginning; every other value is written as an end.
  if (word == kControlLabel) {
    return "8 label, " + std::to_string(a[1]) + ", " + std::to_string(a[2]) + (a[2] == 1 ? " begins" : " ends") +
           ", " + std::to_string(a[3]);
  }
  return std::to_string(a[0]) + ", " + std::to_string(a[1]) + ", " + std::to_string(a[2]) + ", 0x" + HexWord(a[3]);
}

}  // namespace

std::string HexWord(uint32_t value) {
  // A 32-bit value has at most eight hex digits, so the buffer always suffices; 193 gives "C1".
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", value);
  return buf;
}

std::string WordList(const std::vector<uint32_t>& words, bool hex) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ",";
    out += hex ? HexWord(words[i]) : std::to_string(words[i]);
  }
  return out;
}

std::string QuotedBytes(const std::string& text) {
  std::string out = "\"";
  // The loop variable must be unsigned: as a signed char, byte 0xE9 would be widened to a negative
  // int and print as FFFFFFE9, not E9. The quote and the backslash are escaped as well, so a"b
  // becomes "a\x22b" and an escape cannot be confused with text.
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out + "\"";
}

const char* RoutineName(uint32_t id) {
  switch (id) {
    case kOutChar: return "OutChar";
    case kOutSpecial: return "OutSpecial";
    case kOutBreak: return "OutBreak";
    case kOutSection: return "OutSection";
    case kOutFailure: return "OutFailure";
    case kOutTagBegin: return "OutTagBegin";
    case kOutTagEnd: return "OutTagEnd";
    case kOutMode: return "OutMode";
    case kOutObjectName: return "OutObjectName";
    case kOutObjectType: return "OutObjectType";
    case kOutControl: return "OutControl";
    default: return "OutUnknown";
  }
}

HostCall TagBeginCall(uint32_t tag, uint32_t index, uint32_t data) {
  HostCall call{kOutTagBegin, {tag, index}, {}, 0};
  if (tag == kTagField && data != 0) {
    const auto* record = At<FieldTagRecord>(data);
    // The length comes from the record, so it is cut to the size of the array before the copy.
    // Zero bytes within that length are kept.
    const size_t len = record->Line.Len < sizeof record->Line.Text ? record->Line.Len : sizeof record->Line.Text;
    call.Text.assign(record->Line.Text, len);
    call.Kind = record->Kind;
  } else if (tag == kTagObject && data != 0) {
    const auto* object = At<ObjectTagData>(data);
    // Stops at the first zero byte, or at the end of the array if the name fills it without one.
    call.Text.assign(object->Object.Name, strnlen(object->Object.Name, sizeof object->Object.Name));
    // Three words are folded into one: Kind stays 0 only if all of them are 0. DescribeCall does
    // not print it for an object, but comparing two HostCalls does see it.
    call.Kind = object->Zero | object->Object.Zero0 | object->Object.Zero1;
  } else {
    // Only here does the data word become a third argument. Field and object calls with data keep
    // two, so comparing two recordings does not depend on where the records lay in memory. A field
    // or object tag with data 0 also ends up here.
    call.Args.push_back(data);
  }
  return call;
}

std::string DescribeCall(const HostCall& c, const std::string& shown) {
  std::string out = RoutineName(c.Id);
  out += "(";
  switch (c.Id) {
    case kOutChar: {
      char buf[32];
      const uint32_t ch = c.Args[0];
      if (ch >= 0x20 && ch < 0x7F) {
        std::snprintf(buf, sizeof buf, "0x%04X '%c'", ch, static_cast<char>(ch));
      } else {
        std::snprintf(buf, sizeof buf, "0x%04X", ch);
      }
      out += buf;
      // The host's rendering goes behind the code only where the branch above printed no character
      // itself: 0xE9 shown as é gives OutChar(0x00E9 'é'), while 0x41 gives OutChar(0x0041 'A')
      // whatever shown holds.
      if (!(ch >= 0x20 && ch < 0x7F) && !shown.empty()) out += " '" + shown + "'";
      break;
    }
    case kOutSpecial: {
      const uint32_t code = c.Args[0];
      out += std::to_string(code);
      out += code == kSpecialTab ? " tab" : code == kSpecialFormFeed ? " form feed"
                                          : code == kSpecialLineSeparator ? " line separator" : "";
      break;
    }
    case kOutBreak: {
      const uint32_t type = c.Args[0];
      out += std::to_string(type);
      out += type == kBreakLine ? " line end" : type == kBreakEnd ? " end of stream"
                                            : type == kBreakForced ? " forced" : "";
      out += ", " + std::to_string(c.Args[1]);
      break;
    }
    case kOutTagBegin:
    case kOutTagEnd: {
      const uint32_t tag = c.Args[0];
      out += "0x" + HexWord(tag) + (tag == kTagField ? " field" : tag == kTagObject ? " object" : "") + ", " +
             std::to_string(c.Args[1]);
      // An end call is complete with tag and index; the data below belongs to begin calls.
      if (c.Id == kOutTagEnd) break;
      if (tag == kTagField) {
        out += ", kind " + std::to_string(c.Kind) + " " + FieldKindName(c.Kind) + " " + QuotedBytes(c.Text);
      } else if (tag == kTagObject) {
        out += ", name " + QuotedBytes(c.Text);
      } else if (c.Args.size() > 2) {
        out += ", 0x" + HexWord(c.Args[2]);
      }
      break;
    }
    case kOutMode: out += std::to_string(c.Args[0]) + ", " + std::to_string(c.Args[1]); break;
    case kOutObjectName: out += QuotedBytes(c.Text); break;
    case kOutObjectType: out += "0x" + HexWord(c.Args[0]) + ObjectTypeName(c.Args[0]); break;
    case kOutControl: out += ControlWords(c.Args); break;
    // Takes the routines without a case of their own, such as OutSection and OutFailure, and
    // unknown ids; their words appear in plain decimal.
    default: out += WordList(c.Args); break;
  }
  return out + ")";
}

}  // namespace txhost
