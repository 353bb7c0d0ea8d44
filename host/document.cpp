// The document driver. The output routines record what one read call shows;
// after the call returns the recording is turned into text, fields and
// objects (so that an object can be opened, between two read calls, before
// the sink sees it); with read-ahead, the calls and their recordings are
// made on a thread of their own, a few calls ahead of that. The text's I/O
// object is wrapped so that the part files the filter opens can be named and
// every I/O call traced.
#include "host/document.h"

#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "base/sse2.h"
#include "base/utf8.h"
#include "host/call_text.h"
#include "host/file_types.h"
#include "host/host_routines.h"

namespace txhost {
namespace {

// OutBreak answers 1 (the read call returns) once a read call has shown this
// many characters or made this many other calls, and 0 (go on) before: the
// recording of one call stays small, and the cost of a call is shared by many
// lines. It answers 1 to the break after an announced object, so that the
// object is opened with the filter's state of its own line (a later MIME
// boundary could differ), and while tracing to every break, so that the
// calls of each line stand together.
constexpr size_t kBatchChars = 16 * 1024;
constexpr size_t kFirstChars = 1024;  // the characters a recording has room for at first
constexpr size_t kBatchEvents = 2 * 1024;
// Made ahead, a call shows four times as much: each hand-over between the
// two threads may have to wake the other, which costs about as much as
// reading a few thousand characters.
constexpr size_t kAheadScale = 4;
// What VwDoSpecial passes on when the filter cannot make a stream: anything
// but 0, which is the success answer.
constexpr uint32_t kFailureAnswer = 0xFFFFFFFFu;
constexpr uint32_t kNoText = 0xFFFFFFFFu;

template <class T>
T* Ptr(uint32_t word) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(word));
}

std::string Hex(uint32_t value, int digits = 0) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, value);
  return buf;
}

std::string Quote(const std::string& bytes) { return QuotedBytes(bytes); }

std::string Bounded(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

const char* WhenceName(uint32_t whence) {
  return whence == 0 ? " from start" : whence == 1 ? " from here" : whence == 2 ? " from end" : "";
}

}  // namespace

const char* MailField::Label() const {
  switch (Kind) {
    case kFieldKindFrom: return "From";
    case kFieldKindSubject: return "Subject";
    case kFieldKindDate: return "Date";
    default: return "Field";
  }
}

const char* ObjectInfo::Encoding() const {
  if (TypeCode == kObjectTypeXxencode) return "xxencode";
  if (TypeCode == kObjectTypeBase64) return "base64";
  if (TypeCode == kObjectTypeYenc) return "yenc";
  return EncKind() == kEncodingTable || EncKind() == kEncodingTableExtra ? "table" : "uuencode";
}

// --- Exceptions in the routines the filter calls -------------------------------

template <typename Work>
uint32_t Document::Guarded(uint32_t failed, Work&& work) noexcept {
  if (kept_) return failed;
  try {
    return work();
  } catch (...) {
    kept_ = std::current_exception();
    charNext_ = charEnd_;  // every character takes the long way, which stops
    return failed;
  }
}

void Document::ThrowKept() {
  if (!kept_) return;
  std::exception_ptr kept = kept_;
  kept_ = nullptr;
  std::rethrow_exception(kept);
}

// --- The watched I/O object ---------------------------------------------------

// A HostIo that passes every operation on to the caller's object, traces it,
// and wraps the objects its Open makes, so that the filter's part files are
// seen too. The table is the first member: its address is the object's.
class Document::WatchedIo {
 public:
  WatchedIo(Document* doc, HostIo* inner, std::string name, bool opened)
      : doc_(doc), inner_(inner), name_(std::move(name)), opened_(opened) {}
  HostIo* Io() { return &table_; }

 private:
  static WatchedIo* From(void* io) { return reinterpret_cast<WatchedIo*>(io); }
  std::string Label() const { return opened_ ? "io " + Quote(name_) : "io"; }
  // The filter reads in small pieces: nothing is written out unless tracing.
  bool Tracing() const { return static_cast<bool>(doc_->trace_); }
  void Trace(const std::string& line) const { doc_->Trace(1, Label() + "." + line); }

  static uint32_t TXF_CALL DoClose(void* io) {
    WatchedIo* self = From(io);
    const uint32_t rc = self->inner_->Close != nullptr ? self->inner_->Close(self->inner_) : 0;
    if (self->Tracing()) {
      self->doc_->Guarded(0, [&] {
        self->Trace("Close() = " + std::to_string(rc));
        return 0u;
      });
    }
    if (self->opened_) delete self;
    return rc;
  }
  static uint32_t TXF_CALL DoRead(void* io, void* dest, uint32_t count, uint32_t* delivered) {
    WatchedIo* self = From(io);
    return self->doc_->Guarded(1, [&]() -> uint32_t {
      uint32_t got = 0;
      const uint32_t rc = self->inner_->Read(self->inner_, dest, count, &got);
      if (rc == 0) *delivered = got;
      if (self->opened_ && !self->read_) {
        self->read_ = true;
        if (self->doc_->partsSeen_.insert(self->name_).second) self->doc_->partsRead_.push_back(self->name_);
      }
      if (self->Tracing()) {
        self->Trace("Read(" + std::to_string(count) + ") = " + std::to_string(rc) +
                    (rc == 0 ? ", " + std::to_string(got) + " bytes" : ""));
      }
      return rc;
    });
  }
  static uint32_t TXF_CALL DoSeek(void* io, uint32_t whence, uint32_t offset) {
    WatchedIo* self = From(io);
    return self->doc_->Guarded(1, [&]() -> uint32_t {
      const uint32_t rc = self->inner_->Seek(self->inner_, whence, offset);
      if (self->Tracing()) {
        const std::string shown = whence == 0 ? std::to_string(offset) : std::to_string(static_cast<int32_t>(offset));
        self->Trace("Seek(" + std::to_string(whence) + WhenceName(whence) + ", " + shown + ") = " + std::to_string(rc));
      }
      return rc;
    });
  }
  static uint32_t TXF_CALL DoTell(void* io, uint32_t* offset) {
    WatchedIo* self = From(io);
    return self->doc_->Guarded(1, [&]() -> uint32_t {
      uint32_t at = 0;
      const uint32_t rc = self->inner_->Tell(self->inner_, &at);
      if (rc == 0) *offset = at;
      if (self->Tracing()) self->Trace("Tell() = " + std::to_string(rc) + (rc == 0 ? ", " + std::to_string(at) : ""));
      return rc;
    });
  }
  static uint32_t TXF_CALL DoGetInfo(void* io, uint32_t query, void* answer) {
    WatchedIo* self = From(io);
    return self->doc_->Guarded(1, [&]() -> uint32_t {
      const uint32_t rc = self->inner_->GetInfo(self->inner_, query, answer);
      if (self->Tracing()) self->Trace("GetInfo(" + std::to_string(query) + ") = " + std::to_string(rc));
      return rc;
    });
  }
  // The request names this object; the caller's object gets a copy that
  // names its own, as its Open expects.
  static uint32_t TXF_CALL DoOpen(void** made, uint32_t kind, OpenRequest* request, uint32_t flags) {
    if (request == nullptr || request->Object == nullptr) return 1;
    WatchedIo* self = From(request->Object);
    return self->doc_->Guarded(1, [&]() -> uint32_t {
      const std::string name = Bounded(request->Name, sizeof request->Name);
      uint32_t rc = 1;
      void* inner = nullptr;
      if (self->inner_->Open != nullptr) {
        OpenRequest copy = *request;
        copy.Object = self->inner_;
        rc = self->inner_->Open(&inner, kind, &copy, flags);
      }
      if ((rc & 0xFFFF) == 0 && inner != nullptr) {
        auto* wrapped = new WatchedIo(self->doc_, static_cast<HostIo*>(inner), name, true);
        *made = wrapped->Io();
      }
      self->Trace("Open(" + std::to_string(kind) + ", " + Quote(name) + ", " + std::to_string(flags) +
                  ") = " + std::to_string(rc & 0xFFFF));
      return rc;
    });
  }

  HostIo table_ = {DoClose, DoRead, nullptr, DoSeek, DoTell, DoGetInfo, DoOpen};
  Document* doc_;
  HostIo* inner_;
  std::string name_;
  bool opened_;         // made by Open: closes the caller's object and itself on Close
  bool read_ = false;   // the filter has read from it
};

// --- Reading ahead ------------------------------------------------------------

namespace {

// Writes bytes back to memory and out of this processor's caches. The
// filter's thread writes its next recordings where the ones read here were:
// every cache line still held here would first have to be taken from this
// processor, one at a time, which between two processors far apart made the
// filter's thread take up to twice as long. Flushed here, on the thread that
// has time to spare, the lines come to the filter's thread from memory.
#if TXBASE_SSE2
[[gnu::target("sse2")]] void FlushLines(const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  for (size_t at = 0; at < size; at += 64) _mm_clflush(p + at);
}

void Evict(const void* data, size_t size) {
  if (txbase::HaveSse2() && size > 0) FlushLines(data, size);
}
#else
void Evict(const void*, size_t) {}
#endif

}  // namespace

// The read calls made ahead: a thread of their own fills a ring of
// recordings in turn, and Read takes them in the same order. The recording
// Read took last stays as it is until Read takes the next one (the sink may
// hold on to its characters until then).
class Document::ReadAhead {
 public:
  explicit ReadAhead(Document* doc) : doc_(doc), thread_([this] { Run(); }) {}
  ~ReadAhead() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    wake_.notify_one();
    thread_.join();  // after the call in hand, if any
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next recording, once it is made.
  const Recording& Next() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (replaying_) {
      // Out of this processor's caches before the thread writes there again.
      const Recording& done = ring_[(taken_ - 1) % kRing];
      lock.unlock();
      Evict(done.Chars.data(), done.CharsUsed * sizeof(uint16_t));
      Evict(done.Events.data(), done.Events.size() * sizeof(Event));
      lock.lock();
      replaying_ = false;
      ++freed_;
    }
    // Stopped (after an announcement, or for the caller) and caught up: on.
    if (made_ == taken_ && !going_) going_ = true;
    paused_ = false;
    wake_.notify_one();
    made_cv_.wait(lock, [this] { return made_ > taken_; });
    replaying_ = true;
    return ring_[taken_++ % kRing];
  }

  // Stops the calls ahead until Next has taken those already made.
  void Pause() {
    if (paused_) return;
    std::unique_lock<std::mutex> lock(mutex_);
    going_ = false;
    made_cv_.wait(lock, [this] { return !calling_; });
    paused_ = true;
  }
  // No call is being made (as Read's thread sees it).
  bool Paused() const { return paused_; }

 private:
  static constexpr size_t kRing = 4;
  static constexpr size_t kWakeAt = 2;

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return quit_ || (going_ && made_ - freed_ < kRing); });
      if (quit_) return;
      Recording& rec = ring_[made_ % kRing];
      calling_ = true;
      lock.unlock();
      try {
        doc_->Call(rec);
      } catch (...) {
        rec.Events.clear();
        rec.Ended = true;
        rec.Failure = std::current_exception();
      }
      lock.lock();
      calling_ = false;
      ++made_;
      // What follows an announcement waits until the object has been
      // handed on; nothing follows the end or a failure.
      if (rec.Announced || rec.Ended || !rec.Fault.empty()) going_ = false;
      // Read is woken for two recordings at a time, which halves the
      // wake-ups while it keeps up.
      if (!going_ || made_ - taken_ >= kWakeAt) made_cv_.notify_one();
    }
  }

  Document* doc_;
  std::array<Recording, kRing> ring_;
  std::mutex mutex_;
  std::condition_variable wake_;     // to the thread: room, go on, or quit
  std::condition_variable made_cv_;  // to Read: a recording is made, or the call in hand is done
  uint64_t made_ = 0;   // recordings made
  uint64_t taken_ = 0;  // recordings taken by Next
  uint64_t freed_ = 0;  // recordings Read is done with
  bool replaying_ = false;  // the recording taken last is in use
  bool going_ = true;       // the thread may make calls
  bool calling_ = false;    // it is making one
  bool quit_ = false;
  bool paused_ = false;     // Read's thread only: Pause stopped the calls and none is being made
  std::thread thread_;      // the last member: it starts once the others are set
};

// --- Opening and closing ------------------------------------------------------

thread_local std::optional<Document::RecordingStore> Document::spareRecording_;

Document::Document(const FilterApi& api) : api_(api), batchChars_(kBatchChars), batchEvents_(kBatchEvents) {
  if (spareRecording_) {
    own_.Events = std::move(spareRecording_->Events);
    own_.Chars = std::move(spareRecording_->Chars);
    spareRecording_.reset();
    own_.Events.clear();
  }
}

Document::~Document() {
  if (!spareRecording_ && own_.Chars.capacity() <= 4 * kBatchChars) {
    spareRecording_.emplace();
    spareRecording_->Events = std::move(own_.Events);
    spareRecording_->Chars = std::move(own_.Chars);
  }
  ahead_.reset();
  if (attachment_ != nullptr) attachment_->Close();
  if (proc_ == nullptr) return;
  if (open_) {
    TraceQuietly(0, "VwStreamClose(0)");
    api_.StreamClose(0, proc_);
  }
  TraceQuietly(0, "VwFreeProc(proc)");
  api_.FreeProc(proc_);
}

void Document::Open(const std::string& path, uint32_t fileType) {
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!file_.OpenInFolder(dir, base)) {
    struct stat st = {};
    const bool folder = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    throw HostError(path + ": " + (folder ? std::string(std::strerror(EISDIR)) : file_.OpenProblem()));
  }
  Start(file_.Io(), base, fileType);
}

void Document::Open(HostIo* io, const std::string& name, uint32_t fileType) { Start(io, name, fileType); }

void Document::Start(HostIo* io, const std::string& name, uint32_t fileType) {
  if (open_) throw HostError("a text is already open");
  if (proc_ == nullptr) {
    proc_ = api_.AllocProc();
    if (trace_) Trace(0, "VwAllocProc() = " + std::string(proc_ != nullptr ? "proc" : "null"));
    if (proc_ == nullptr) throw HostError("the filter could not allocate its instance record");
    EntryTraceFn trace;
    if (trace_) trace = [this](const std::string& call) { Trace(0, call); };
    RegisterRoutines(api_, proc_, this, trace);
  }
  root_ = std::make_unique<WatchedIo>(this, io, name, false);
  name_ = name;
  StreamInfo info = {0, 0xFFFFFFFFu};
  const char* typeName = FileTypeNameOf(fileType);
  if (trace_) Trace(0, "VwStreamOpen(io, " + std::to_string(fileType) + (typeName != nullptr ? " " + Quote(typeName) : "") +
               ", " + Quote(name) + ", info, proc)");
  const uint32_t rc = api_.StreamOpen(root_->Io(), fileType, name.c_str(), &info, proc_);
  ThrowKept();
  open_ = true;
  charset_ = info.Charset;
  if (trace_) Trace(1, "= " + std::to_string(rc) + ", Charset " + Hex(charset_, 8) + " " + CharsetDescription(charset_));
  CheckIo();  // the open looks for a byte-order mark
  text_ = std::make_unique<CharsetDecoder>(charset_, visible_);
  field_ = std::make_unique<CharsetDecoder>(charset_, visible_);
  traceChars_ = std::make_unique<CharsetDecoder>(charset_);
}

void Document::Trace(int depth, const std::string& line) const {
  if (trace_) trace_(depth, line);
}

void Document::TraceQuietly(int depth, const char* line) const noexcept {
  if (!trace_) return;
  try {
    trace_(depth, line);
  } catch (...) {
  }
}

void Document::TraceResultQuietly(int depth, int32_t rc) const noexcept {
  if (!trace_) return;
  char line[16];
  std::snprintf(line, sizeof line, "= %d", rc);
  TraceQuietly(depth, line);
}

void Document::Fail(const char* why) noexcept {
  if (broken_ == nullptr) broken_ = why;
}

void Document::CheckIo() {
  // While calls are made ahead the file is theirs: its fault comes with
  // their recordings.
  if (ioFault_.empty() && (ahead_ == nullptr || ahead_->Paused())) ioFault_ = file_.Fault();
  if (!ioFault_.empty()) throw IoFault(ioFault_);
}

// --- Output routines ----------------------------------------------------------

void Document::GrowChars() {
  std::vector<uint16_t>& chars = rec_->Chars;
  const size_t used = CharCount();
  // Small at first: a short text fills no more.
  chars.resize(chars.empty() ? kFirstChars : 2 * chars.size());
  charNext_ = chars.data() + used;
  // While tracing every character takes the slow routine, which traces it.
  charEnd_ = trace_ ? charNext_ : chars.data() + chars.size();
}

void Document::CloseCharRun() {
  const size_t count = CharCount();
  if (count == runStart_) return;
  rec_->Events.push_back(
      Event{kOutChar, {static_cast<uint32_t>(runStart_), static_cast<uint32_t>(count - runStart_), 0, 0}, kNoText});
  runStart_ = count;
}

uint32_t Document::BreakAnswer() const {
  return trace_ || rec_->Announced || CharCount() >= batchChars_ || rec_->Events.size() >= batchEvents_ ? 1 : 0;
}

void Document::Record(uint32_t id, std::initializer_list<uint32_t> args, const std::string* text, uint32_t kind) {
  if (!recording_) return;
  CloseCharRun();
  Event e = {id, {0, 0, 0, 0}, kNoText};
  size_t i = 0;
  for (uint32_t a : args) e.Args[i++] = a;
  if (id == kOutTagBegin) e.Args[2] = kind;
  if (text != nullptr) {
    e.Text = static_cast<uint32_t>(rec_->Texts.size());
    rec_->Texts.push_back(*text);
  }
  rec_->Events.push_back(e);
}

std::string Document::ShowChar(uint32_t ch) {
  if (!traceShown_ || ch < 0x80 || (charset_ == kCharsetUnicode && ch >= 0xD800 && ch <= 0xDFFF)) return {};
  traceChars_->Put(ch);
  std::string shown;
  traceChars_->Flush(shown);
  return txbase::VisibleText(shown);
}

namespace {
Document* Self(uint32_t word) { return Ptr<Document>(word); }
}  // namespace


// The hot routine: one store per character. The store that fills the
// buffer, and every store while tracing, takes the long way (as does the
// first, when there is no buffer yet: the room is counted, since no pointer
// may be stepped from null).
uint32_t Document::OnChar(uint32_t ch, uint32_t self, uint32_t) {
  Document* doc = Self(self);
  uint16_t* next = doc->charNext_;
  if (doc->charEnd_ - next < 2) [[unlikely]] return doc->OnCharSlow(ch);
  *next = static_cast<uint16_t>(ch);
  doc->charNext_ = next + 1;
  return 0;
}

uint32_t Document::OnCharSlow(uint32_t ch) {
  return Guarded(0, [&] {
    if (rec_->Chars.data() + rec_->Chars.size() - charNext_ < 2) GrowChars();
    *charNext_++ = static_cast<uint16_t>(ch);
    if (trace_) {
      ch &= 0xFFFF;
      Trace(1, DescribeCall(HostCall{kOutChar, {ch}, {}, 0}, ShowChar(ch)));
    }
    return 0u;
  });
}

uint32_t Document::OnSpecial(uint32_t code, uint32_t self, uint32_t) {
  Document* doc = Self(self);
  return doc->Guarded(0, [&]() -> uint32_t {
    doc->Record(kOutSpecial, {code});
    if (doc->trace_) doc->Trace(1, DescribeCall(HostCall{kOutSpecial, {code}, {}, 0}));
    return 0;
  });
}

// A break once per line: one event, which takes the line's run of
// characters with it.
uint32_t Document::OnBreak(uint32_t type, uint32_t zero, uint32_t self, uint32_t) {
  Document* doc = Self(self);
  return doc->Guarded(1, [&]() -> uint32_t {
    if (!doc->trace_ && doc->recording_) [[likely]] {
      const size_t count = doc->CharCount();
      doc->rec_->Events.push_back(Event{kOutBreak,
                                        {type & 0xFFFF, zero, static_cast<uint32_t>(doc->runStart_),
                                         static_cast<uint32_t>(count - doc->runStart_)},
                                        kNoText});
      doc->runStart_ = count;
      return doc->BreakAnswer();
    }
    doc->Record(kOutBreak, {type & 0xFFFF, zero});
    const uint32_t answer = doc->BreakAnswer();
    if (doc->trace_) {
      doc->Trace(1, DescribeCall(HostCall{kOutBreak, {type, zero}, {}, 0}) + " -> " +
                        std::to_string(answer));
    }
    return answer;
  });
}

uint32_t Document::OnSection(uint32_t a, uint32_t b, uint32_t c, uint32_t self, uint32_t) {
  Document* doc = Self(self);
  return doc->Guarded(0, [&]() -> uint32_t {
    if (doc->trace_) doc->Trace(1, DescribeCall(HostCall{kOutSection, {a, b, c}, {}, 0}));
    return 0;
  });
}

uint32_t Document::OnFailure(uint32_t zero, uint32_t self, uint32_t) {
  Document* doc = Self(self);
  return doc->Guarded(kFailureAnswer, [&]() -> uint32_t {
    if (doc->trace_) {
      doc->Trace(1, DescribeCall(HostCall{kOutFailure, {zero}, {}, 0}) + " -> " + Hex(kFailureAnswer));
    }
    return kFailureAnswer;
  });
}

uint32_t Document::OnTagBegin(uint32_t tag, uint32_t index, uint32_t data, uint32_t self, uint32_t) {
  Document* doc = Self(self);
  return doc->Guarded(0, [&]() -> uint32_t {
    const HostCall call = TagBeginCall(tag, index, data);
    if (tag == kTagField && data != 0) {
      doc->Record(kOutTagBegin, {tag, index}, &call.Text, call.Kind);
    } else if (tag == kTagObject && data != 0) {
      doc->Record(kOutTagBegin, {tag, index}, &call.Text);
    } else {
      doc->Record(kOutTagBegin, {tag, index});
    }
    if (doc->trace_) doc->Trace(1, DescribeCall(call));
    return 0;
  });
}

uint32_t Document::OnTagEnd(uint32_t tag, uint32_t index, uint32_t self, uint32_t) {
  Document* doc = Self(self);
  return doc->Guarded(0, [&]() -> uint32_t {
    doc->Record(kOutTagEnd, {tag, index});
    if (tag == kTagObject) doc->rec_->Announced = true;
    if (doc->trace_) doc->Trace(1, DescribeCall(HostCall{kOutTagEnd, {tag, index}, {}, 0}));
    return 0;
  });
}

uint32_t Document::OnMode(uint32_t a, uint32_t b, uint32_t self, uint32_t) {
  Document* doc = Self(self);
  return doc->Guarded(0, [&]() -> uint32_t {
    if (doc->trace_) doc->Trace(1, DescribeCall(HostCall{kOutMode, {a, b}, {}, 0}));
    return 0;
  });
}

uint32_t Document::OnObjectName(uint32_t record, uint32_t self, uint32_t) {
  Document* doc = Self(self);
  return doc->Guarded(0, [&]() -> uint32_t {
    const auto* object = Ptr<const ObjectNameRecord>(record);
    const std::string name = object != nullptr ? Bounded(object->Name, sizeof object->Name) : std::string();
    doc->Record(kOutObjectName, {}, &name);
    if (doc->trace_) doc->Trace(1, DescribeCall(HostCall{kOutObjectName, {}, name, 0}));
    return 0;
  });
}

uint32_t Document::OnObjectType(uint32_t code, uint32_t self, uint32_t) {
  Document* doc = Self(self);
  return doc->Guarded(0, [&]() -> uint32_t {
    doc->Record(kOutObjectType, {code});
    if (doc->trace_) doc->Trace(1, DescribeCall(HostCall{kOutObjectType, {code}, {}, 0}));
    return 0;
  });
}

uint32_t Document::OnControl(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t self, uint32_t) {
  Document* doc = Self(self);
  return doc->Guarded(0, [&]() -> uint32_t {
    doc->Record(kOutControl, {a, b, c, d});
    if (doc->trace_) doc->Trace(1, DescribeCall(HostCall{kOutControl, {a, b, c, d}, {}, 0}));
    return 0;
  });
}

// --- Reading ------------------------------------------------------------------

bool Document::Read(DocumentSink& sink) {
  if (!open_) throw HostError("no text is open");
  if (attachment_ != nullptr) attachment_->Close();
  CheckIo();
  if (broken_ != nullptr) throw HostError(broken_);
  if (ended_) return false;
  const Recording* rec = &own_;
  if (readAhead_ && !trace_) {
    if (ahead_ == nullptr) {
      batchChars_ = kAheadScale * kBatchChars;
      batchEvents_ = kAheadScale * kBatchEvents;
      ahead_ = std::make_unique<ReadAhead>(this);
    }
    rec = &ahead_->Next();
    if (rec->Failure) std::rethrow_exception(rec->Failure);
    if (!rec->Fault.empty() && ioFault_.empty()) ioFault_ = rec->Fault;
  } else {
    Call(own_);
  }
  // What the call showed after a failed read is not the file's.
  CheckIo();
  if (rec->Ended) ended_ = true;
  Replay(*rec, sink);
  return !ended_;
}

void Document::Call(Recording& rec) {
  rec_ = &rec;
  rec.Events.clear();
  rec.Texts.clear();
  rec.Announced = false;
  charNext_ = rec.Chars.data();
  charEnd_ = trace_ ? charNext_ : rec.Chars.data() + rec.Chars.size();
  runStart_ = 0;
  if (trace_) Trace(0, "VwStreamRead(0, proc)");
  recording_ = true;
  const uint32_t rc = api_.StreamRead(0, proc_);
  if (kept_) {
    recording_ = false;
    ThrowKept();
  }
  CloseCharRun();
  rec.CharsUsed = CharCount();
  recording_ = false;
  if (trace_) Trace(1, "= " + std::to_string(rc & 0xFFFF));
  rec.Fault = file_.Fault();
  bool sawBreak = false;
  bool end = false;
  for (const Event& e : rec.Events) {
    if (e.Id != kOutBreak) continue;
    sawBreak = true;
    if (e.Args[0] == kBreakEnd) end = true;
  }
  // A read call that reports no break at all shows nothing more to come.
  rec.Ended = end || !sawBreak;
}

void Document::Settle() {
  if (ahead_ != nullptr) ahead_->Pause();
}

void Document::ReadToEnd(DocumentSink& sink) {
  while (Read(sink)) {
  }
}

std::string Document::ReadText() {
  struct Collect : DocumentSink {
    std::string Text;
    void OnText(std::string_view utf8) override { Text += utf8; }
    void OnBreak(uint32_t type) override {
      if (type == kBreakLine) Text += '\n';
    }
  } collect;
  ReadToEnd(collect);
  return collect.Text;
}

void Document::Replay(const Recording& rec, DocumentSink& sink) {
  const uint16_t* chars = rec.Chars.data();
  auto flushText = [&](bool final) {
    const std::string_view s = text_->Pending(final);
    if (!s.empty()) sink.OnText(s);
    text_->Take();
  };
  auto putChars = [&](const uint16_t* run, size_t count) {
    if (inField_) {
      field_->Put(run, count);
    } else if (!inObject_ && raw_) {
      sink.OnChars(run, count);
    } else if (!inObject_) {
      text_->Put(run, count);
    }
  };
  for (const Event& e : rec.Events) {
    const uint32_t a = e.Args[0];
    switch (e.Id) {
      case kOutChar: putChars(chars + a, e.Args[1]); break;
      case kOutSpecial: {
        const char* shown = a == kSpecialTab ? "\t" : a == kSpecialFormFeed ? "\f"
                            : a == kSpecialLineSeparator ? "\n" : "";
        if (inField_) {
          field_->Flush(pendingField_.Value);
          pendingField_.Value += shown;
        } else if (!inObject_ && *shown != '\0' && raw_) {
          static constexpr uint16_t kSpecialChars[] = {0x09, 0x0C, 0x0A};
          sink.OnChars(&kSpecialChars[a == kSpecialTab ? 0 : a == kSpecialFormFeed ? 1 : 2], 1);
        } else if (!inObject_ && !raw_) {
          flushText(true);
          if (*shown != '\0') sink.OnText(shown);
        }
        break;
      }
      case kOutBreak:
        if (e.Args[3] != 0) putChars(chars + e.Args[2], e.Args[3]);  // the line's characters
        // A cut line goes on in the next one: a character split by the cut
        // still joins up.
        if (!raw_) flushText(a != kBreakForced);
        sink.OnBreak(a);
        break;
      case kOutTagBegin:
        if (a == kTagField && e.Args[2] != kFieldKindPreamble) {
          field_->Flush(pendingField_.Value);
          pendingField_ = MailField{e.Args[2], e.Args[1], {}};
          inField_ = true;
        } else if (a == kTagObject) {
          if (!raw_) flushText(true);
          pendingObject_.Index = e.Args[1];
          inObject_ = true;
        }
        break;
      case kOutTagEnd:
        if (a == kTagField && inField_) {
          field_->Flush(pendingField_.Value);
          inField_ = false;
          fields_.push_back(pendingField_);
          sink.OnField(fields_.back());
        } else if (a == kTagObject && inObject_) {
          inObject_ = false;
          if (!keepObjects_) objects_.clear();
          objects_.push_back(pendingObject_);
          // An object that cannot be opened is still shown, without a size;
          // a file that cannot be read ends the reading.
          if (measure_) {
            try {
              Measure(objects_.back());
            } catch (const IoFault&) {
              throw;
            } catch (const HostError&) {
              objects_.back().Measured = false;
            }
          }
          sink.OnObject(objects_.back());
        }
        break;
      case kOutObjectName:
        pendingObject_ = ObjectInfo{};
        if (e.Text != kNoText) pendingObject_.Name = rec.Texts[e.Text];
        break;
      case kOutControl:
        if (a == kControlObjectPlace) {
          pendingObject_.Position = e.Args[2];
          pendingObject_.KindWord = e.Args[3];
        }
        break;
      case kOutObjectType: pendingObject_.TypeCode = a; break;
      default: break;
    }
  }
}

// --- Objects ------------------------------------------------------------------

Document::SavedState Document::SaveState() {
  if (!open_) throw HostError("no text is open");
  Settle();
  if (attachment_ != nullptr) attachment_->Close();
  SavedState state{};
  if (trace_) Trace(0, "VwGetData(save, proc)");
  api_.GetData(state.data(), proc_);
  return state;
}

std::unique_ptr<Attachment> Document::OpenObject(const ObjectInfo& object, const SavedState* state) {
  if (!open_) throw HostError("no text is open");
  Settle();
  if (attachment_ != nullptr) attachment_->Close();
  CheckIo();
  if (broken_ != nullptr) throw HostError(broken_);
  partsRead_.clear();
  partsSeen_.clear();
  if (state != nullptr) {
    SavedState copy = *state;
    if (trace_) Trace(0, "VwSetData(state, proc)");
    api_.SetData(copy.data(), proc_);
    if (trace_) Trace(0, "VwStreamSeek(0, proc)");
    const uint32_t rc = api_.StreamSeek(0, proc_);
    ThrowKept();
    if (trace_) Trace(1, "= " + std::to_string(static_cast<int16_t>(rc & 0xFFFF)));
    if ((rc & 0xFFFF) != 0) throw HostError("the filter could not take the saved state");
  }
  if (trace_) Trace(0, "VwStreamTell(0, proc)");
  api_.StreamTell(0, proc_);
  if (trace_) Trace(0, "VwGetData(save, proc)");
  api_.GetData(save_.data(), proc_);
  uint32_t out = 0;
  if (trace_) Trace(0, "VwDoSpecial(0, " + std::to_string(object.Position) + ", &stream, " + Hex(object.KindWord, 8) +
               ", 0, 0, proc)");
  const uint32_t rc = api_.DoSpecial(0, object.Position, &out, object.KindWord, 0, 0, proc_);
  if (kept_) {
    if (rc == 0 && out != 0) api_.Close(Ptr<void>(out));
    ThrowKept();
  }
  if (trace_) Trace(1, "= " + std::to_string(rc) + (rc == 0 && out != 0 ? ", stream" : ""));
  if (rc != 0 || out == 0) {
    Detach(nullptr);
    CheckIo();
    throw HostError("the filter could not open attachment " + std::to_string(object.Index + 1) +
                    " (VwDoSpecial answered " + std::to_string(static_cast<int32_t>(rc)) + ")");
  }
  std::unique_ptr<Attachment> a(new Attachment(this, Ptr<void>(out)));
  attachment_ = a.get();
  CheckIo();  // the stream looked for its block and probed for part files
  return a;
}

// The text goes on where it was before the object was opened.
void Document::Detach(Attachment* a) {
  if (a != nullptr && a != attachment_) return;
  attachment_ = nullptr;
  TraceQuietly(0, "VwSetData(save, proc)");
  api_.SetData(save_.data(), proc_);
  TraceQuietly(0, "VwStreamSeek(0, proc)");
  const uint32_t rc = api_.StreamSeek(0, proc_);
  TraceResultQuietly(1, static_cast<int16_t>(rc & 0xFFFF));
  if ((rc & 0xFFFF) != 0) Fail("the text could not be put back where it was after reading an attachment");
}

void Document::Measure(ObjectInfo& object) {
  std::unique_ptr<Attachment> a = OpenObject(object);
  object.Size = a->Size();
  object.Parts = a->Parts();
  // Finding the size read the data to its end: its checks are made.
  if (object.TypeCode == kObjectTypeYenc) object.Checks = a->Checks();
  a->Close();
  object.Measured = true;
}

// --- Attachment ---------------------------------------------------------------

Attachment::~Attachment() { Close(); }

void Attachment::Close() noexcept {
  if (stream_ == nullptr) return;
  doc_->TraceQuietly(0, "UueClose(stream)");
  const uint32_t rc = doc_->api_.Close(stream_);
  doc_->TraceResultQuietly(1, static_cast<int32_t>(rc));
  stream_ = nullptr;
  doc_->Detach(this);
}

uint32_t Attachment::Read(void* buffer, uint32_t count) {
  if (stream_ == nullptr) throw HostError("the attachment is closed");
  uint32_t got = 0;
  const bool tracing = static_cast<bool>(doc_->trace_);
  if (tracing) doc_->Trace(0, "UueRead(stream, buffer, " + std::to_string(count) + ", &delivered)");
  const uint32_t rc = doc_->api_.Read(stream_, buffer, count, &got);
  doc_->ThrowKept();
  if (tracing) doc_->Trace(1, "= " + std::to_string(static_cast<int32_t>(rc)) + ", " + std::to_string(got) + " bytes");
  doc_->CheckIo();
  if (rc != 0) throw HostError("the filter refused to read the attachment (UueRead answered " +
                               std::to_string(static_cast<int32_t>(rc)) + ")");
  if (got > count) throw HostError("the filter delivered more bytes than asked for");
  return got;
}

uint64_t Attachment::Size() {
  if (stream_ == nullptr) throw HostError("the attachment is closed");
  const FilterApi& api = doc_->api_;
  uint32_t start = 0;
  if (doc_->trace_) doc_->Trace(0, "UueTell(stream, &position)");
  const uint32_t told = api.Tell(stream_, &start);
  if (doc_->trace_) doc_->Trace(1, "= " + std::to_string(static_cast<int32_t>(told)) + ", " + std::to_string(start));
  if (told != 0) throw HostError("the filter refused to tell the attachment's position");
  // Whence 2, offset 0 is the last byte; an attachment without any byte
  // refuses it.
  doc_->Trace(0, "UueSeek(stream, 2 from end, 0)");
  const uint32_t rc = api.Seek(stream_, 2, 0);
  if (doc_->trace_) doc_->Trace(1, "= " + std::to_string(static_cast<int32_t>(rc)));
  doc_->CheckIo();  // the seek decodes the rest of the data
  uint64_t size = 0;
  if (rc == 0) {
    uint32_t last = 0;
    doc_->Trace(0, "UueTell(stream, &position)");
    if (api.Tell(stream_, &last) != 0) throw HostError("the filter refused to tell the attachment's position");
    if (doc_->trace_) doc_->Trace(1, "= 0, " + std::to_string(last));
    size = static_cast<uint64_t>(last) + 1;
  } else {
    char probe = 0;
    if (start != 0 || Read(&probe, 1) != 0) throw HostError("the filter refused to seek to the attachment's end");
    return 0;
  }
  // The stream refuses a seek to one past its last byte; a position at the
  // end is restored by reading the last byte again.
  const bool atEnd = start >= size;
  const uint32_t target = atEnd ? static_cast<uint32_t>(size - 1) : start;
  if (doc_->trace_) doc_->Trace(0, "UueSeek(stream, 0 from start, " + std::to_string(target) + ")");
  const uint32_t back = api.Seek(stream_, 0, static_cast<int32_t>(target));
  if (doc_->trace_) doc_->Trace(1, "= " + std::to_string(static_cast<int32_t>(back)));
  char last = 0;
  if (back != 0 || (atEnd && Read(&last, 1) != 1)) throw HostError("the filter refused to seek back in the attachment");
  return size;
}

std::vector<std::string> Attachment::Parts() const {
  std::vector<std::string> parts;
  for (const std::string& part : doc_->partsRead_) {
    if (part == doc_->name_) continue;
    if (parts.empty()) parts.push_back(doc_->name_);
    parts.push_back(part);
  }
  return parts;
}

uint32_t Attachment::Checks() {
  if (stream_ == nullptr) throw HostError("the attachment is closed");
  uint32_t bits = 0;
  if (doc_->trace_) doc_->Trace(0, "UueGetInfo(stream, " + std::to_string(kUueInfoCheck) + ", &checks)");
  const uint32_t rc = doc_->api_.GetInfoUue(stream_, kUueInfoCheck, &bits);
  if (doc_->trace_) doc_->Trace(1, "= " + std::to_string(static_cast<int32_t>(rc)) + ", " + std::to_string(bits));
  return rc == 0 ? bits : 0;
}

std::string Attachment::Name(uint32_t query) {
  if (stream_ == nullptr) throw HostError("the attachment is closed");
  char buf[512] = {};
  if (doc_->trace_) doc_->Trace(0, "UueGetInfo(stream, " + std::to_string(query) + ", name)");
  const uint32_t rc = doc_->api_.GetInfoUue(stream_, query, buf);
  buf[sizeof buf - 1] = '\0';
  const std::string name = rc == 0 ? std::string(buf) : std::string();
  if (doc_->trace_) doc_->Trace(1, "= " + std::to_string(static_cast<int32_t>(rc)) + (rc == 0 ? ", " + Quote(name) : ""));
  return name;
}

}  // namespace txhost
