// The recording host: one routine per output id, each appending a HostCall.
#include "tests/support/recording_host.h"

#include "host/host_routines.h"

#include <cstring>

namespace txtest {
namespace {

using txhost::DescribeCall;
using txhost::HexWord;
using txhost::QuotedBytes;
using txhost::TagBeginCall;
using txhost::WordList;

// Turns the filter's output calls into a list of HostCall records, and that list into text a test
// can compare. Attach registers the static routines with this object's address as the user word;
// on a call, Self casts the word back to the host and the routine appends to calls_. Break and
// failure answers come from state the test sets beforehand, the other routines answer 0. Compact,
// Dump and PlainText only read calls_, so they may run between read calls. The address travels as
// 32 bits, so a host must sit where it fits and outlive the filter's calls.
RecordingHost* Self(uint32_t word) { return reinterpret_cast<RecordingHost*>(static_cast<uintptr_t>(word)); }

template <class T>
const T* At(uint32_t word) {
  return reinterpret_cast<const T*>(static_cast<uintptr_t>(word));
}

// Quote and backslash are excluded so that no quote can stand inside a run of characters: an
// OutChar of 0x22 becomes the token C22 and ends the run.
bool PlainChar(uint32_t ch) { return ch >= 0x20 && ch < 0x7F && ch != '"' && ch != '\\'; }

}  // namespace

void RecordingHost::Attach(const FilterApi& api, void* proc) { txhost::RegisterRoutines(api, proc, this, {}); }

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

// Answers are used up in order, one per break: script {0, 0} with then 1 gives 0, 0, 1, 1 and so
// on. Clear resets neither this position nor breaks_.
uint32_t RecordingHost::OnBreak(uint32_t type, uint32_t zero, uint32_t self, uint32_t) {
  RecordingHost* host = Self(self);
  host->Add(kOutBreak, {type, zero});
  ++host->breaks_;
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
  // The name is copied out here, and strnlen keeps the copy inside the field even if no NUL ends
  // it. Kind is the OR of the two zero fields, so Compact marks the name "nonzero:" when either is
  // set.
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

// Neighbouring plain characters share one pair of quotes; anything else is a token of its own. The
// calls 'A', 'B', break 1 give "AB" B1. A range reaching past the recording is cut at its end.
std::string RecordingHost::Compact(size_t from, size_t to) const {
  std::string out;
  bool inRun = false;
  // Closes an open run before adding the blank and the token, so the branches below need not care
  // about runs.
  auto token = [&](const std::string& t) {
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
      case kOutChar: token("C" + HexWord(c.Args[0])); break;
      case kOutSpecial: token("S" + std::to_string(c.Args[0])); break;
      // The type is printed in decimal, so B11 is type 11; the second word shows only when it is
      // not zero.
      case kOutBreak: token("B" + std::to_string(c.Args[0]) + (c.Args[1] != 0 ? "," + HexWord(c.Args[1]) : "")); break;
      // Section and failure calls drop their recorded words here, so a comparison of compact texts
      // does not notice a change in them.
      case kOutSection: token("X"); break;
      case kOutFailure: token("F"); break;
      case kOutTagBegin:
        if (c.Args[0] == kTagField) {
          token("T+" + HexWord(c.Args[0]) + "/" + std::to_string(c.Args[1]) + "{" + std::to_string(c.Kind) + ":" +
                QuotedBytes(c.Text) + "}");
        } else if (c.Args[0] == kTagObject) {
          token("T+" + HexWord(c.Args[0]) + "/" + std::to_string(c.Args[1]) + "{" +
                (c.Kind != 0 ? "nonzero:" : "") + QuotedBytes(c.Text) + "}");
        } else {
          token("T+" + HexWord(c.Args[0]) + "/" + std::to_string(c.Args[1]));
        }
        break;
      case kOutTagEnd: token("T-" + HexWord(c.Args[0]) + "/" + std::to_string(c.Args[1])); break;
      case kOutMode: token("M" + WordList(c.Args)); break;
      case kOutObjectName: token("N" + std::string(c.Kind != 0 ? "nonzero:" : "") + QuotedBytes(c.Text)); break;
      case kOutObjectType: token("Y" + HexWord(c.Args[0])); break;
      case kOutControl: token("K" + WordList(c.Args)); break;
      default: token("?" + std::to_string(c.Id)); break;
    }
  }
  if (inRun) out += '"';
  return out;
}


std::string RecordingHost::Dump() const {
  std::string out;
  for (const HostCall& c : calls_) out += DescribeCall(c) + "\n";
  return out;
}

std::string RecordingHost::PlainText() const {
  std::string out;
  for (const HostCall& c : calls_) {
    switch (c.Id) {
      case kOutChar:
        if (c.Args[0] < 0x80) {
          out += static_cast<char>(c.Args[0]);
        } else {
          out += "<" + HexWord(c.Args[0]) + ">";
        }
        break;
      // Specials other than tab and form feed count as a new line, as does a break of whatever
      // type, so the break at the end of the data adds one too.
      case kOutSpecial: out += c.Args[0] == kSpecialTab ? "\t" : c.Args[0] == kSpecialFormFeed ? "\f" : "\n"; break;
      case kOutBreak: out += "\n"; break;
      default: break;
    }
  }
  return out;
}

}  // namespace txtest
