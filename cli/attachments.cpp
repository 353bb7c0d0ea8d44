// txview list and txview extract: the attachments a text announces, their
// sizes and part files, and their decoded bytes written into a folder.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/output_dir.h"
#include "cli/txview.h"
#include "host/charset.h"

namespace txview {
namespace {

constexpr uint32_t kChunk = 64 * 1024;
constexpr uint64_t kProgressFrom = 1024 * 1024;  // smaller files are written too fast to watch

std::string Json(const std::string& utf8) {
  std::string out = "\"";
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    char buf[8];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(utf8[i + 1]) < 0xA0) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(utf8[++i]));
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A bar on standard error while a large file is written, when standard
// error is a terminal.
class Progress {
 public:
  Progress(const std::string& name, uint64_t total)
      : name_(name.size() > 28 ? name.substr(0, 25) + "..." : name),
        total_(total),
        active_(total >= kProgressFrom && isatty(STDERR_FILENO) == 1) {}
  ~Progress() {
    if (active_ && drawn_) std::fprintf(stderr, "\r%*s\r", 78, "");
  }
  void Update(uint64_t done) {
    if (!active_) return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && done < total_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    drawn_ = true;
    const int width = 30;
    const int filled = static_cast<int>(done * width / total_);
    std::string bar(static_cast<size_t>(filled), '=');
    bar.resize(width, ' ');
    std::fprintf(stderr, "\r%-28s [%s] %3d%% %7.1f/%.1f MiB", name_.c_str(), bar.c_str(),
                 static_cast<int>(done * 100 / total_), static_cast<double>(done) / 1048576.0,
                 static_cast<double>(total_) / 1048576.0);
    std::fflush(stderr);
  }

 private:
  std::string name_;
  uint64_t total_;
  bool active_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_;
};

// One attachment into the folder; nothing when cancelled meanwhile.
std::optional<ChosenFile> ExtractOne(txhost::Document& doc, const txhost::ObjectInfo& object, OutputDir& out,
                                  const Options& options, const txhost::Document::SavedState* state,
                                  const std::atomic<bool>& cancelled) {
  const std::string name = ObjectFileName(object, doc.Charset());
  std::unique_ptr<txhost::Attachment> stream = doc.OpenObject(object, state);
  // Finding the size decodes the whole attachment, so it is asked for first
  // only when a progress bar can show it; once the data has been read to its
  // end, the size costs nothing.
  const uint64_t expected = isatty(STDERR_FILENO) == 1 ? stream->Size() : 0;
  OutputDir::File file = out.Create(name);
  Progress progress(name, expected);
  ReadStream(*stream, [&](const char* data, uint32_t n) {
    if (cancelled.load()) return false;
    file.Write(data, n);
    progress.Update(file.Size());
    return true;
  });
  stream->Close();
  if (cancelled.load()) return std::nullopt;
  file.Finish();
  std::string chosen = out.Choose(name, options.Force);
  return ChosenFile{std::move(file), std::move(chosen)};
}

}  // namespace

uint64_t ReadStream(txhost::Attachment& stream, const std::function<bool(const char*, uint32_t)>& each) {
  std::vector<char> buf(kChunk);
  uint64_t done = 0;
  for (;;) {
    const uint32_t n = stream.Read(buf.data(), kChunk);
    if (n == 0) break;
    done += n;
    if (!each(buf.data(), n)) return done;
  }
  const uint64_t size = stream.Size();
  if (done != size) {
    throw txhost::HostError("the filter delivered " + std::to_string(done) + " of " + std::to_string(size) +
                            " bytes");
  }
  return done;
}

namespace {

// One line per attachment, each measured as it is announced: a base64 part
// is read with the boundary of its own part, as extract reads it.
class Listing : public txhost::DocumentSink {
 public:
  Listing(txhost::Document& doc, const Options& options) : doc_(doc), options_(options) {}
  int Status = kExitOk;

  void OnObject(const txhost::ObjectInfo& listed) override {
    txhost::ObjectInfo object = listed;
    std::string problem;
    try {
      doc_.Measure(object);
    } catch (const txhost::IoFault&) {
      throw;  // the file, not the attachment: nothing more can be listed
    } catch (const txhost::HostError& e) {
      problem = e.what();
    }
    const std::string name = ObjectName(object, doc_.Charset());
    const unsigned index = object.Index + 1;
    if (options_.Json) {
      std::string parts;
      for (const std::string& p : object.Parts) parts += (parts.empty() ? "" : ",") + Json(p);
      std::printf("{\"index\":%u,\"name\":%s,\"encoding\":\"%s\",\"size\":%s,\"parts\":[%s]}\n", index,
                  Json(name).c_str(), object.Encoding(),
                  object.Measured ? std::to_string(object.Size).c_str() : "null", parts.c_str());
    } else {
      std::string line = std::to_string(index) + "  " + txhost::VisibleText(name.empty() ? "(no name)" : name) +
                         "  " + object.Encoding() + "  " +
                         (object.Measured ? std::to_string(object.Size) + " bytes" : std::string("size unknown"));
      if (!object.Parts.empty()) {
        line += "  parts:";
        for (const std::string& p : object.Parts) line += " " + txhost::VisibleText(p);
      }
      std::printf("%s\n", line.c_str());
    }
    if (!problem.empty()) {
      std::fflush(stdout);
      std::fprintf(stderr, "txview: %s: attachment %u: %s\n", options_.File.c_str(), index, problem.c_str());
      Status = kExitError;
    }
  }

 private:
  txhost::Document& doc_;
  const Options& options_;
};

}  // namespace

int RunList(const txhost::FilterApi& api, const Options& options) {
  txhost::Document doc(api);
  doc.SetKeepObjects(false);
  OpenDocument(doc, options);
  Listing listing(doc, options);
  doc.ReadToEnd(listing);
  return listing.Status;
}

namespace {

// Whether an announced object is one the command line asks for.
bool Chosen(const txhost::ObjectInfo& object, uint32_t charset, const Options& options) {
  if (options.Index) return object.Index + 1 == *options.Index;
  if (options.Name) {
    return ObjectName(object, charset) == *options.Name || ObjectFileName(object, charset) == *options.Name;
  }
  return true;
}

// The attachments, in the order they were chosen, handed from the thread
// that reads the text to the one that writes them.
// Each goes with the state of the text's filter when it was announced.
struct QueuedObject {
  txhost::ObjectInfo Object;
  txhost::Document::SavedState State;
};

class ObjectQueue {
 public:
  void Push(QueuedObject object) {
    std::lock_guard<std::mutex> lock(mutex_);
    objects_.push_back(std::move(object));
    ready_.notify_one();
  }
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    ready_.notify_one();
  }
  // The next object; false once the queue is closed and empty.
  bool Pop(QueuedObject* object) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return closed_ || !objects_.empty(); });
    if (objects_.empty()) return false;
    *object = std::move(objects_.front());
    objects_.pop_front();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<QueuedObject> objects_;
  bool closed_ = false;
};

struct Announced : txhost::DocumentSink {
  Announced(ObjectQueue& queue, txhost::Document& doc, const Options& options)
      : Queue(queue), Doc(doc), Opts(options) {}
  void OnObject(const txhost::ObjectInfo& object) override {
    if (Chosen(object, Doc.Charset(), Opts)) {
      Queue.Push(QueuedObject{object, Doc.SaveState()});
      ++Count;
    }
  }
  ObjectQueue& Queue;
  txhost::Document& Doc;
  const Options& Opts;
  size_t Count = 0;
};

}  // namespace

// The text is read in this thread while a second instance of the filter,
// over the same file, decodes and writes each chosen attachment as soon as
// the text has announced it: the two run side by side. The files get their
// names only once the text has been read to its end and every file is
// written: a file that cannot be read, a folder that cannot take a file, or
// a signal leaves no file of the run. An attachment the filter cannot give
// whole is reported and left out, and the others are kept.
int RunExtract(const txhost::FilterApi& api, const Options& options) {
  txhost::Document doc(api);
  OpenDocument(doc, options);
  txhost::Document writer(api);
  OpenDocument(writer, options);

  ObjectQueue queue;
  int status = kExitOk;
  // The folder is made for the first attachment, so that a failed choice
  // leaves nothing behind. It outlives the files written into it.
  std::optional<OutputDir> out;
  std::vector<ChosenFile> written;
  std::exception_ptr fatal;  // what ends the run, from the writing side
  std::atomic<bool> cancelled{false};
  std::thread worker([&] {
    QueuedObject queued;
    while (!cancelled.load() && queue.Pop(&queued)) {
      const unsigned index = queued.Object.Index + 1;
      try {
        if (!out) out.emplace(options.OutputDir, options.Sync);
        if (std::optional<ChosenFile> w = ExtractOne(writer, queued.Object, *out, options, &queued.State, cancelled)) {
          written.push_back(std::move(*w));
        }
      } catch (const txhost::IoFault&) {
        fatal = std::current_exception();
        cancelled.store(true);
      } catch (const txhost::HostError& e) {
        std::fprintf(stderr, "txview: %s: attachment %u: %s\n", options.File.c_str(), index, e.what());
        status = kExitError;
      } catch (...) {  // the folder: full, too small a limit, a name it refuses
        fatal = std::current_exception();
        cancelled.store(true);
      }
    }
  });
  Announced announced(queue, doc, options);
  std::exception_ptr failed;
  try {
    doc.ReadToEnd(announced);
  } catch (...) {
    failed = std::current_exception();
    cancelled.store(true);
  }
  queue.Close();
  worker.join();
  if (failed) std::rethrow_exception(failed);
  if (fatal) std::rethrow_exception(fatal);

  for (ChosenFile& w : written) {
    const uint64_t size = w.File.Size();
    w.File.Commit(w.Name, options.Force);
    std::printf("wrote %s (%llu bytes)\n", txhost::VisibleText(out->Show(w.Name)).c_str(),
                static_cast<unsigned long long>(size));
  }

  if (announced.Count == 0) {
    const size_t total = doc.Objects().size();
    if (options.Index) {
      throw Failure(options.File + ": no attachment " + std::to_string(*options.Index) + " (it has " +
                    (total == 0 ? std::string("none") : std::to_string(total)) + ")");
    }
    if (options.Name) throw Failure(options.File + ": no attachment named \"" + *options.Name + "\"");
    std::fprintf(stderr, "txview: %s: no attachments\n", options.File.c_str());
  }
  return status;
}

}  // namespace txview
