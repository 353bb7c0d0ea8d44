// A host that records every call the filter makes into its output routines,
// answers OutBreak from a script, and prints a recording either as one
// compact line (for test tables) or one decoded call per line (for people).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/call_text.h"
#include "host/filter_api.h"
#include "host/host_routines.h"
#include "txfilter.h"

namespace txtest {

using txhost::FilterApi;
using txhost::HostCall;

class RecordingHost {
 public:
  RecordingHost() = default;
  RecordingHost(const RecordingHost&) = delete;
  RecordingHost& operator=(const RecordingHost&) = delete;

  // VwLocalUp, a routine for every id the filter calls, and the user words
  // that lead the calls back to this host.
  void Attach(const FilterApi& api, void* proc);

  // OutBreak answers script[0], script[1], ... and then `then` for ever.
  void SetBreakAnswers(std::vector<uint32_t> script, uint32_t then = 0) {
    script_ = std::move(script);
    scriptNext_ = 0;
    then_ = then;
  }
  // OutBreak answers 1 to every break (one line per read call).
  void StopAtEveryBreak() { SetBreakAnswers({}, 1); }
  void SetFailureAnswer(uint32_t answer) { failureAnswer_ = answer; }

  const std::vector<HostCall>& Calls() const { return calls_; }
  void Clear() { calls_.clear(); }
  size_t BreakCount() const { return breaks_; }

  // Compact form: M1,0 "ab" C82A0 S1 B1 T+A0010004/0{4:"x"} T-A0010004/0
  // N"a.zip" K193,256,0,2 Y13300 X F; tokens separated by blanks.
  std::string Compact() const { return Compact(0, calls_.size()); }
  std::string Compact(size_t from, size_t to) const;
  // One call per line with its routine name and decoded arguments.
  std::string Dump() const;

  // The characters of the recording (OutChar as UTF-16/byte units, tabs,
  // breaks as new lines), for tests that only look at the text.
  std::string PlainText() const;

 private:
  template <class Host>
  friend void txhost::RegisterRoutines(const FilterApi&, void*, Host*, const txhost::EntryTraceFn&);
  static uint32_t OnChar(uint32_t ch, uint32_t self, uint32_t);
  static uint32_t OnSpecial(uint32_t code, uint32_t self, uint32_t);
  static uint32_t OnBreak(uint32_t type, uint32_t zero, uint32_t self, uint32_t);
  static uint32_t OnSection(uint32_t a, uint32_t b, uint32_t c, uint32_t self, uint32_t);
  static uint32_t OnFailure(uint32_t zero, uint32_t self, uint32_t);
  static uint32_t OnTagBegin(uint32_t tag, uint32_t index, uint32_t data, uint32_t self, uint32_t);
  static uint32_t OnTagEnd(uint32_t tag, uint32_t index, uint32_t self, uint32_t);
  static uint32_t OnMode(uint32_t a, uint32_t b, uint32_t self, uint32_t);
  static uint32_t OnObjectName(uint32_t record, uint32_t self, uint32_t);
  static uint32_t OnObjectType(uint32_t code, uint32_t self, uint32_t);
  static uint32_t OnControl(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t self, uint32_t);

  void Add(uint32_t id, std::vector<uint32_t> args, std::string text = {}, uint32_t kind = 0);

  std::vector<HostCall> calls_;
  std::vector<uint32_t> script_;
  size_t scriptNext_ = 0;
  uint32_t then_ = 0;
  uint32_t failureAnswer_ = 7;
  size_t breaks_ = 0;
};

}  // namespace txtest
