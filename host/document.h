// The document driver: one text opened through the filter's entry points the
// way a viewer drives it. Each read call takes lines (or UTF-16 chunks) until
// a few thousand characters have been shown (one line each while tracing);
// what the filter showed is then handed on as UTF-8 text, breaks, mail
// fields and announced objects. An announced object is opened as an
// Attachment, which reads its decoded bytes and afterwards puts the text back
// where it was, so reading goes on unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "host/file_io.h"
#include "host/filter_api.h"
#include "host/filter_charset.h"
#include "host/host_error.h"
#include "txfilter.h"

namespace txhost {

// A mail header field the filter tagged.
struct MailField {
  uint32_t Kind = 0;   // kFieldKindFrom, kFieldKindSubject or kFieldKindDate
  uint32_t Index = 0;  // the tag index: 0 From, 1 Subject, 2 Date
  std::string Value;   // UTF-8
  // "From", "Subject" or "Date".
  const char* Label() const;
};

// An embedded object the filter announced.
struct ObjectInfo {
  uint32_t Index = 0;     // the tag index: 0, 1, ... in the order of the blocks
  std::string Name;       // the announced name, bytes as they stand in the text
  uint32_t Position = 0;  // block position, as announced and as VwDoSpecial takes it
  uint32_t KindWord = 0;  // kind word, as announced and as VwDoSpecial takes it
  uint32_t TypeCode = 0;  // kObjectTypeUuencode, kObjectTypeXxencode or kObjectTypeBase64
  bool Measured = false;  // Size and Parts are known
  uint32_t Checks = 0;    // measured: what the data showed of its own checks (TxUueCheck bits; yEnc only)
  uint64_t Size = 0;      // decoded bytes
  // The files the data runs through, the text's own first; empty when the
  // data lies in the text's file alone.
  std::vector<std::string> Parts;

  uint16_t EncKind() const { return TxUnpackObjectKind(KindWord).Encoding; }
  // "uuencode", "xxencode", "base64", "table" or "yenc".
  const char* Encoding() const;
};

// What a read shows, in the order the filter showed it.
class DocumentSink {
 public:
  virtual ~DocumentSink() = default;
  // Characters of the text; a tab, form feed or line separator arrives as
  // "\t", "\f" or "\n". Mail field values and object labels are not text.
  virtual void OnText(std::string_view utf8) { (void)utf8; }
  // With raw text on, in place of OnText: the characters as the filter
  // handed them over (a byte of a single-byte set, lead byte x 256 + trail
  // byte of a double-byte one, a UTF-16 code unit), a tab, form feed or line
  // separator as 0x09, 0x0C or 0x0A (the line ends themselves are breaks).
  // The characters stay where they are until the next read call.
  virtual void OnChars(const uint16_t* chars, size_t count) {
    (void)chars;
    (void)count;
  }
  // kBreakLine (the line ended), kBreakForced (a long line or chunk was cut
  // and goes on in the next one) or kBreakEnd.
  virtual void OnBreak(uint32_t type) { (void)type; }
  virtual void OnField(const MailField& field) { (void)field; }
  // In place of the object's label, before the break of its line.
  virtual void OnObject(const ObjectInfo& object) { (void)object; }
};

// One line of a trace: depth 0 for an entry point the host calls, 1 for the
// calls the filter makes into the host meanwhile.
using TraceFn = std::function<void(int depth, const std::string& line)>;

class Document;

// The decoded bytes of one object, read through the filter's attachment
// stream. While it is open the text is not read; closing it (or destroying
// it) puts the text back where it was.
class Attachment {
 public:
  ~Attachment();
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;

  // Up to count bytes from the current position; 0 at the end of the data.
  uint32_t Read(void* buffer, uint32_t count);
  // The number of decoded bytes. The position stays where it was.
  uint64_t Size();
  // UueGetInfo kUueInfoBaseName or kUueInfoFullName.
  std::string Name(uint32_t query);
  // What the data read so far showed of its own checks (kUueInfoCheck:
  // TxUueCheck bits); read the data to its end first for the final word.
  uint32_t Checks();
  // The files the data read so far runs through, the text's own first;
  // empty while it lies in the text's file alone.
  std::vector<std::string> Parts() const;
  void Close() noexcept;

 private:
  friend class Document;
  Attachment(Document* doc, void* stream) : doc_(doc), stream_(stream) {}
  Document* doc_;
  void* stream_;
};

class Document {
 public:
  explicit Document(const FilterApi& api);
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Traces every entry point called and every call the filter makes into
  // the host (output routines and I/O operations). Set before Open.
  void SetTrace(TraceFn trace) { trace_ = std::move(trace); }
  // Off: a traced character beyond ASCII is given by its code alone, without
  // how the host shows it.
  void SetTraceShownChars(bool on) { traceShown_ = on; }
  // Finds the size and part files of every object as it is announced,
  // before OnObject sees it.
  void SetMeasureObjects(bool on) { measure_ = on; }
  // Text and field values as VisibleText shows them: no control characters.
  // Set before Open.
  void SetVisibleText(bool on) { visible_ = on; }
  // Off: Objects() holds only the object announced last, so that a reader
  // that handles each as it comes keeps no memory per object.
  void SetKeepObjects(bool on) { keepObjects_ = on; }
  // The text goes to OnChars as the filter's characters, unconverted.
  void SetRawText(bool on) { raw_ = on; }
  // The filter's read calls are made on a thread of their own, a few calls
  // ahead of Read, which hands on what each showed in the same order: the
  // filter reads on while the sink handles what it read. A call that
  // announces an object is the last one made ahead, so that the object is
  // opened with the filter's state of its announcement; so is a call after
  // which the file failed to read, whose fault Read throws in its turn.
  // Off while tracing. Set before the first Read.
  void SetReadAhead(bool on) { readAhead_ = on; }

  // Opens the file at path. The filter gets the file's own name (without
  // its folder), and the part files of a multi-part set are opened in the
  // same folder. Throws HostError "path: cause".
  //
  // Every call that reads the file or its part files throws IoFault "path:
  // cause" when the file could not be read as it stands (the filter would
  // have taken that for the end of the data), and so does every later call.
  void Open(const std::string& path, uint32_t fileType);
  // Opens a text over an I/O object of the caller's, which outlives the
  // document; name is what the filter gets as the text's name.
  void Open(HostIo* io, const std::string& name, uint32_t fileType);

  // The Charset code the open reported.
  uint32_t Charset() const { return charset_; }
  bool Ended() const { return ended_; }

  // One read call; false once the end of the stream has been reported.
  bool Read(DocumentSink& sink);
  void ReadToEnd(DocumentSink& sink);
  // The rest of the text: line ends as "\n", cut lines joined, no objects.
  std::string ReadText();

  const std::vector<MailField>& Fields() const { return fields_; }
  const std::vector<ObjectInfo>& Objects() const { return objects_; }

  // The filter's state between two read calls, as VwGetData takes it (with
  // read-ahead, after the calls made ahead of Read: the state of the last
  // Read while it hands on an object).
  using SavedState = std::array<uint8_t, kSaveAreaSize>;
  SavedState SaveState();

  // Opens an object of this text. Throws HostError when the filter refuses.
  // With a state that another document over the same file saved when the
  // object was announced, this document opens that document's object: the
  // text need not have been read here.
  std::unique_ptr<Attachment> OpenObject(const ObjectInfo& object, const SavedState* state = nullptr);
  // Fills Size, Parts and Measured.
  void Measure(ObjectInfo& object);

  const FilterApi& Api() const { return api_; }

 private:
  friend class Attachment;
  template <class Host>
  friend void RegisterRoutines(const FilterApi&, void*, Host*, const std::function<void(const std::string&)>&);
  struct Event {
    uint32_t Id;
    // OutChar: a run of characters, its start in Chars and its length;
    // OutBreak: the type, 0, and the run of characters before it, if any
    uint32_t Args[4];
    uint32_t Text;     // index in Texts of a copied name or field value
  };
  // What one read call showed.
  // What of a recording the next document of the thread takes over: its
  // storage, made once, so that a small text costs no allocations for it.
  struct RecordingStore {
    std::vector<Event> Events;
    std::vector<uint16_t> Chars;
  };
  static thread_local std::optional<RecordingStore> spareRecording_;
  struct Recording {
    std::vector<Event> Events;
    // OutChar stores each character at charNext_; the run since runStart_
    // becomes an event when another call comes.
    std::vector<uint16_t> Chars;
    size_t CharsUsed = 0;
    std::vector<std::string> Texts;
    bool Announced = false;  // it announced an object
    bool Ended = false;      // it reported the end of the stream, or no break at all
    std::string Fault;       // the file's fault, when it failed to read meanwhile
    std::exception_ptr Failure;  // what the call threw, made ahead
  };
  class WatchedIo;
  class ReadAhead;

  void Start(HostIo* io, const std::string& name, uint32_t fileType);
  void Trace(int depth, const std::string& line) const;
  // A line of the trace on the way out (closing a stream, freeing the
  // instance), which may not throw: nothing is made unless there is a trace,
  // and a trace line that cannot be made is left out.
  void TraceQuietly(int depth, const char* line) const noexcept;
  void TraceResultQuietly(int depth, int32_t rc) const noexcept;
  void Record(uint32_t id, std::initializer_list<uint32_t> args, const std::string* text = nullptr,
              uint32_t kind = 0);
  // One read call, recorded in rec.
  void Call(Recording& rec);
  void Replay(const Recording& rec, DocumentSink& sink);
  // Makes sure no read call is being made ahead; the filter is the caller's.
  void Settle();
  void Detach(Attachment* a);
  // Why the text can no longer be read: a text that lives as long as the
  // program, since a failure on the way out (putting the text back after an
  // attachment) may not allocate.
  void Fail(const char* why) noexcept;
  // Throws IoFault when the file has failed to read.
  void CheckIo();
  std::string ShowChar(uint32_t ch);

  size_t CharCount() const { return static_cast<size_t>(charNext_ - rec_->Chars.data()); }
  [[gnu::noinline]] void GrowChars();
  void CloseCharRun();
  uint32_t BreakAnswer() const;

  // Runs an output routine's work: an exception must not leave a routine
  // the filter called, so the first one is kept (and thrown by the read
  // call once the filter has returned), and the routines do nothing more
  // until then; failed is the routine's answer in that case.
  template <typename Work>
  uint32_t Guarded(uint32_t failed, Work&& work) noexcept;
  // Throws what an output routine kept, if any.
  void ThrowKept();

  static uint32_t OnChar(uint32_t ch, uint32_t self, uint32_t);
  [[gnu::noinline]] uint32_t OnCharSlow(uint32_t ch);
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

  const FilterApi& api_;
  void* proc_ = nullptr;
  FileIo file_;
  std::unique_ptr<WatchedIo> root_;
  std::string name_;
  uint32_t charset_ = 0;
  std::unique_ptr<CharsetDecoder> text_;
  std::unique_ptr<CharsetDecoder> field_;
  std::unique_ptr<CharsetDecoder> traceChars_;
  bool open_ = false;
  bool ended_ = false;
  bool measure_ = false;
  bool visible_ = false;
  bool raw_ = false;
  bool readAhead_ = false;
  bool keepObjects_ = true;
  bool traceShown_ = true;
  const char* broken_ = nullptr;  // why the text can no longer be read
  std::exception_ptr kept_;  // what an output routine threw, until the read call returns
  std::string ioFault_;  // the file's fault, once seen
  TraceFn trace_;

  Recording own_;  // the read call made in Read
  // What the read call in hand writes, on a cache line of its own: made
  // ahead, it is written on the filter's thread at every character.
  alignas(64) Recording* rec_ = &own_;
  uint16_t* charNext_ = nullptr;
  uint16_t* charEnd_ = nullptr;
  size_t runStart_ = 0;
  bool recording_ = false;
  // A read call goes on until it has shown this many characters or made
  // this many other calls.
  size_t batchChars_;
  size_t batchEvents_;
  alignas(64) std::unique_ptr<ReadAhead> ahead_;
  std::vector<MailField> fields_;
  std::vector<ObjectInfo> objects_;
  // Replay state that lasts across read calls.
  bool inField_ = false;
  bool inObject_ = false;
  MailField pendingField_;
  ObjectInfo pendingObject_;

  Attachment* attachment_ = nullptr;
  std::array<uint8_t, kSaveAreaSize> save_{};
  // The part files the open attachment has read, each once, in order.
  std::vector<std::string> partsRead_;
  std::unordered_set<std::string> partsSeen_;
};

}  // namespace txhost
