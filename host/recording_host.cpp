// The recording host: one routine per output id, each appending a HostCall.
#include "recording_host.h"

#include "host_routines.h"

#include <cstdio>
#include <cstring>

namespace txhost {
namespace {

// Records what the filter reports by appending one HostCall to calls_ for each output routine
// called, and renders that log in several text forms. The host's address arrives as the first user
// word, and Self turns it back into the object. Records that arrive as addresses are copied into
// Text and Kind during the call, so the log does not depend on the filter's memory later. OnBreak
// and OnFailure take their answers from the host's settings; the other routines answer 0. The
// rendering methods index Args without checks, relying on the number of words each routine stored.
RecordingHost* Self(uint32_t word) { return reinterpret_cast<RecordingHost*>(static_cast<uintptr_t>(word)); }

// Reads a word as the address of a record. A word holds a whole pointer because txfilter.h asserts
// 4-byte pointers.
template <class T>
const T* At(uint32_t word) {
  return reinterpret_cast<const T*>(static_cast<uintptr_t>(word));
}

// Upper case, without prefix or padding; at most eight digits and the NUL, so the buffer is large
// enough.
std::string Hex(uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", value);
  return buf;
}


// The characters Compact may put inside a quoted run. The quote and the backslash are left out, so
// a quote in the text cannot be taken for the end of the run; they appear as C22 and C5C.
bool PlainChar(uint32_t ch) { return ch >= 0x20 && ch < 0x7F && ch != '"' && ch != '\\'; }

std::string Words(const std::vector<uint32_t>& args, bool hex = false) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ",";
    out += hex ? Hex(args[i]) : std::to_string(args[i]);
  }
  return out;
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

// Each name brings its own leading space, so an unlisted code adds nothing behind the number.
const char* ObjectTypeName(uint32_t code) {
  switch (code) {
    case kObjectTypeUuencode: return " uuencode";
    case kObjectTypeXxencode: return " xxencode";
    case kObjectTypeBase64: return " base64";
    default: return "";
  }
}

// Needs the four words OnControl stores. For an object place the kind word is also shown in its
// halves: 0x01000006 gives flags 0x100 and encoding 6.
std::string ControlWords(const std::vector<uint32_t>& a) {
  const uint32_t word = a[0];
  if (word == kControlObjectPlace) {
    return "193 object place, " + std::to_string(a[1]) + ", position " + std::to_string(a[2]) + ", kind 0x" +
           Hex(a[3]) + " (flags 0x" + Hex(a[3] >> 16) + ", encoding " + std::to_string(a[3] & 0xFFFF) + ")";
  }
  if (word == kControlObjectDone) {
    return "194 object done, " + std::to_string(a[1]) + ", " + std::to_string(a[2]) + ", " + std::to_string(a[3]);
  }
  if (word == kControlLabel) {
    return "8 label, " + std::to_string(a[1]) + ", " + std::to_string(a[2]) + (a[2] == 1 ? " begins" : " ends") +
           ", " + std::to_string(a[3]);
  }
  return std::to_string(a[0]) + ", " + std::to_string(a[1]) + ", " + std::to_string(a[2]) + ", 0x" + Hex(a[3]);
}

}  // namespace

// The loop variable is unsigned so that bytes from 0x80 up format as two digits: 0xE9 becomes \xE9
// instead of a sign-extended value. The quote and backslash are escaped as hex too, so the result
// has no bare quote inside.
std::string RecordingHost::Quoted(const std::string& text) {
  std::string out = "\"";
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

const char* RecordingHost::RoutineName(uint32_t id) {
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

// The empty braces make an empty trace function, so nothing is traced. The filter keeps this
// object's address as a user word, so the host must stay in place while the filter can still call
// it.
void RecordingHost::Attach(const FilterApi& api, void* proc) { RegisterRoutines(api, proc, this, {}); }

void RecordingHost::Add(uint32_t id, std::vector<uint32_t> args, std::string text, uint32_t kind) {
  calls_.push_back(HostCall{id, std::move(args), std::move(text), kind});
}

uint32_t RecordingHost::OnChar(uint32_t ch, uint32_t self, uint32_t) {
  Self(self)->Add(kOutChar, {ch});
  return 0;
}

uint32_t RecordingHost::OnSpecial(uint32_t code, uint32_t self, uint32_t) {
  Self(self)->Add(kOutSpecial, {code});
  return 0;
}

uint32_t RecordingHost::OnBreak(uint32_t type, uint32_t zero, uint32_t self, uint32_t) {
  RecordingHost* host = Self(self);
  host->Add(kOutBreak, {type, zero});
  ++host->breaks_;
  // Each break uses up one scripted answer; once the script is spent, every further break gets
  // then_. With the script {0, 1} the first break lets the read call go on and the second asks it
  // to stop.
  if (host->scriptNext_ < host->script_.size()) return host->script_[host->scriptNext_++];
  return host->then_;
}

uint32_t RecordingHost::OnSection(uint32_t a, uint32_t b, uint32_t c, uint32_t self, uint32_t) {
  Self(self)->Add(kOutSection, {a, b, c});
  return 0;
}

uint32_t RecordingHost::OnFailure(uint32_t zero, uint32_t self, uint32_t) {
  Self(self)->Add(kOutFailure, {zero});
  return Self(self)->failureAnswer_;
}

// Copies the data behind the address while the filter's call is still running. For a field or
// object tag with data, Args holds two words; otherwise the raw address follows as a third, which
// DescribeCall recognizes by the size of Args.
HostCall RecordingHost::TagBeginCall(uint32_t tag, uint32_t index, uint32_t data) {
  HostCall call{kOutTagBegin, {tag, index}, {}, 0};
  if (tag == kTagField && data != 0) {
    const auto* record = At<FieldTagRecord>(data);
    // Len comes from the record and is capped at the size of Text, so a Len of 2000 copies 1024
    // bytes.
    const size_t len = record->Line.Len < sizeof record->Line.Text ? record->Line.Len : sizeof record->Line.Text;
    call.Text.assign(record->Line.Text, len);
    call.Kind = record->Kind;
  } else if (tag == kTagObject && data != 0) {
    const auto* object = At<ObjectTagData>(data);
    // The length is bounded by the array, so a name without a NUL is not read past its 256 bytes.
    call.Text.assign(object->Object.Name, strnlen(object->Object.Name, sizeof object->Object.Name));
    // The OR is nonzero as soon as one of the three words is, which Compact marks with "nonzero:".
    call.Kind = object->Zero | object->Object.Zero0 | object->Object.Zero1;
  } else {
    call.Args.push_back(data);
  }
  return call;
}

uint32_t RecordingHost::OnTagBegin(uint32_t tag, uint32_t index, uint32_t data, uint32_t self, uint32_t) {
  Self(self)->calls_.push_back(TagBeginCall(tag, index, data));
  return 0;
}

uint32_t RecordingHost::OnTagEnd(uint32_t tag, uint32_t index, uint32_t self, uint32_t) {
  Self(self)->Add(kOutTagEnd, {tag, index});
  return 0;
}

uint32_t RecordingHost::OnMode(uint32_t a, uint32_t b, uint32_t self, uint32_t) {
  Self(self)->Add(kOutMode, {a, b});
  return 0;
}

uint32_t RecordingHost::OnObjectName(uint32_t record, uint32_t self, uint32_t) {
  const auto* object = At<ObjectNameRecord>(record);
  // Args stays empty, since the record's address would mean nothing after the call; the name and
  // the OR of the two zero words take its place.
  Self(self)->Add(kOutObjectName, {},
                  std::string(object->Name, strnlen(object->Name, sizeof object->Name)),
                  object->Zero0 | object->Zero1);
  return 0;
}

uint32_t RecordingHost::OnObjectType(uint32_t code, uint32_t self, uint32_t) {
  Self(self)->Add(kOutObjectType, {code});
  return 0;
}

uint32_t RecordingHost::OnControl(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t self, uint32_t) {
  Self(self)->Add(kOutControl, {a, b, c, d});
  return 0;
}

// Renders the calls from index from up to, but not including, to; an end behind the log is cut to
// its size. Neighbouring plain characters join in one quoted run and everything else becomes a
// token: H, i, a line break and character 0xE9 give "Hi" B1 CE9.
std::string RecordingHost::Compact(size_t from, size_t to) const {
  std::string out;
  bool inRun = false;
  auto token = [&](const std::string& t) {
    // An open run has to be closed before the separating space, or the token would land inside the
    // quotes.
    if (inRun) {
      out += '"';
      inRun = false;
    }
    if (!out.empty()) out += ' ';
    out += t;
  };
  for (size_t i = from; i < to && i < calls_.size(); ++i) {
    const HostCall& c = calls_[i];
    if (c.Id == kOutChar && PlainChar(c.Args[0])) {
      if (!inRun) {
        if (!out.empty()) out += ' ';
        out += '"';
        inRun = true;
      }
      out += static_cast<char>(c.Args[0]);
      continue;
    }
    switch (c.Id) {
      case kOutChar: token("C" + Hex(c.Args[0])); break;
      case kOutSpecial: token("S" + std::to_string(c.Args[0])); break;
      // The second word is shown only when it is not the expected 0.
      case kOutBreak: token("B" + std::to_string(c.Args[0]) + (c.Args[1] != 0 ? "," + Hex(c.Args[1]) : "")); break;
      case kOutSection: token("X"); break;
      case kOutFailure: token("F"); break;
      case kOutTagBegin:
        if (c.Args[0] == kTagField) {
          // A Subject field with index 0 and value Hello reads T+A0010004/0{5:"Hello"}.
          token("T+" + Hex(c.Args[0]) + "/" + std::to_string(c.Args[1]) + "{" + std::to_string(c.Kind) + ":" +
                Quoted(c.Text) + "}");
        } else if (c.Args[0] == kTagObject) {
          token("T+" + Hex(c.Args[0]) + "/" + std::to_string(c.Args[1]) + "{" +
                (c.Kind != 0 ? "nonzero:" : "") + Quoted(c.Text) + "}");
        } else {
          token("T+" + Hex(c.Args[0]) + "/" + std::to_string(c.Args[1]));
        }
        break;
      case kOutTagEnd: token("T-" + Hex(c.Args[0]) + "/" + std::to_string(c.Args[1])); break;
      case kOutMode: token("M" + Words(c.Args)); break;
      case kOutObjectName: token("N" + std::string(c.Kind != 0 ? "nonzero:" : "") + Quoted(c.Text)); break;
      case kOutObjectType: token("Y" + Hex(c.Args[0])); break;
      case kOutControl: token("K" + Words(c.Args)); break;
      default: token("?" + std::to_string(c.Id)); break;
    }
  }
  // Only a following token closes a run, so one that reaches the end of the range is closed here.
  if (inRun) out += '"';
  return out;
}

// Writes one call out with its arguments named. The caller may pass in shown its own rendering of
// a character outside printable ASCII; it is ignored for printable characters and other routines.
// Character 0xE9 shown as é gives OutChar(0x00E9 'é').
std::string RecordingHost::DescribeCall(const HostCall& c, const std::string& shown) {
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
      out += "0x" + Hex(tag) + (tag == kTagField ? " field" : tag == kTagObject ? " object" : "") + ", " +
             std::to_string(c.Args[1]);
      // An end tag carries no data, so only the tag and index shared with the begin tag are
      // written.
      if (c.Id == kOutTagEnd) break;
      if (tag == kTagField) {
        out += ", kind " + std::to_string(c.Kind) + " " + FieldKindName(c.Kind) + " " + Quoted(c.Text);
      } else if (tag == kTagObject) {
        out += ", name " + Quoted(c.Text);
      } else if (c.Args.size() > 2) {
        out += ", 0x" + Hex(c.Args[2]);
      }
      break;
    }
    case kOutMode: out += std::to_string(c.Args[0]) + ", " + std::to_string(c.Args[1]); break;
    case kOutObjectName: out += Quoted(c.Text); break;
    case kOutObjectType: out += "0x" + Hex(c.Args[0]) + ObjectTypeName(c.Args[0]); break;
    case kOutControl: out += ControlWords(c.Args); break;
    // OutSection and OutFailure come here as well as unknown ids, and list their words in decimal,
    // as in OutSection(0,0,0).
    default: out += Words(c.Args); break;
  }
  return out + ")";
}

std::string RecordingHost::Dump() const {
  std::string out;
  for (const HostCall& c : calls_) out += DescribeCall(c) + "\n";
  return out;
}

// Keeps characters, specials and breaks and drops the other calls, so mail field values, which
// arrive as tag data, are missing. Characters below 0x80 are copied as they are, control
// characters included; 0xE9 becomes <E9>. A literal < is not escaped, so the text cannot always be
// turned back into characters.
std::string RecordingHost::PlainText() const {
  std::string out;
  for (const HostCall& c : calls_) {
    switch (c.Id) {
      case kOutChar:
        if (c.Args[0] < 0x80) {
          out += static_cast<char>(c.Args[0]);
        } else {
          out += "<" + Hex(c.Args[0]) + ">";
        }
        break;
      case kOutSpecial: out += c.Args[0] == kSpecialTab ? "\t" : c.Args[0] == kSpecialFormFeed ? "\f" : "\n"; break;
      // Each break type gives a newline, so a line cut at its length limit is split here too.
      case kOutBreak: out += "\n"; break;
      default: break;
    }
  }
  return out;
}

}  // namespace txhost
