// txview list and txview extract: the attachments a text announces, their
// names, types, sizes and part files, and their decoded bytes written into
// a folder (or one of them to standard output).
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/attachment_info.h"
#include "cli/inputs.h"
#include "cli/mail_reader.h"
#include "cli/output.h"
#include "cli/output_dir.h"
#include "cli/txview.h"
#include "host/charset.h"

namespace txview {
namespace {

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

std::string JsonOrNull(const std::string& utf8) { return utf8.empty() ? "null" : Json(utf8); }

// The columns of the terminal on standard error.
int TerminalWidth() {
  struct winsize size = {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// A bar on standard error while a large file is written, when standard
// error is a terminal; the line fits the terminal's width.
class Progress {
 public:
  Progress(const std::string& name, uint64_t total)
      : total_(total), active_(total >= kProgressFrom && isatty(STDERR_FILENO) == 1) {
    if (!active_) return;
    // name, " [", bar, "] ", "100% ", "1234.5/1234.5 MiB": the name and the
    // bar take what the numbers leave.
    width_ = TerminalWidth() - 1;
    const int numbers = 2 + 2 + 5 + 17;
    const int room = width_ - numbers;
    bar_ = std::clamp(room / 2, 0, 30);
    const int nameRoom = std::min(28, room - bar_);
    active_ = nameRoom >= 4;
    if (!active_) return;
    const size_t cut = static_cast<size_t>(nameRoom);
    name_ = name.size() > cut ? name.substr(0, cut - 3) + "..." : name;
    name_.resize(cut, ' ');
  }
  ~Progress() {
    if (active_ && drawn_) std::fprintf(stderr, "\r%*s\r", width_, "");
  }
  void Update(uint64_t done) {
    if (!active_) return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && done < total_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    drawn_ = true;
    std::string bar(static_cast<size_t>(done * static_cast<uint64_t>(bar_) / total_), '=');
    bar.resize(static_cast<size_t>(bar_), ' ');
    std::fprintf(stderr, "\r%s [%s] %3d%% %7.1f/%.1f MiB", name_.c_str(), bar.c_str(),
                 static_cast<int>(done * 100 / total_), static_cast<double>(done) / 1048576.0,
                 static_cast<double>(total_) / 1048576.0);
    std::fflush(stderr);
  }

 private:
  std::string name_;
  uint64_t total_;
  bool active_;
  int width_ = 79;
  int bar_ = 30;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_;
};

// One attachment into the folder, or to standard output; nothing when
// cancelled meanwhile.
std::optional<ChosenFile> ExtractOne(txhost::Document& doc, const AttachmentInfo& info, OutputDir* out,
                                     const Options& options, const txhost::Document::SavedState* state,
                                     const std::atomic<bool>& cancelled) {
  const std::string& name = info.SafeName;
  std::unique_ptr<txhost::Attachment> stream = doc.OpenObject(info.Object, state);
  if (out == nullptr) {
    ReadStream(*stream, [&](const char* data, uint32_t n) {
      if (cancelled.load()) return false;
      if (std::fwrite(data, 1, n, stdout) != n) throw Failure(std::string("standard output: ") + std::strerror(errno));
      return true;
    });
    stream->Close();
    return std::nullopt;
  }
  // Finding the size decodes the whole attachment, so it is asked for first
  // only when a progress bar can show it; once the data has been read to its
  // end, the size costs nothing.
  const uint64_t expected = isatty(STDERR_FILENO) == 1 ? stream->Size() : 0;
  OutputDir::File file = out->Create(name);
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
  std::string chosen = out->Choose(name, options.Force);
  return ChosenFile{std::move(file), std::move(chosen)};
}

// Opens a text for a command that needs the structure of its mail but not
// its text.
struct OpenedText {
  OpenedText(const txhost::FilterApi& api, const Text& text, const Options& options) : Doc(api) {
    Doc.SetRawText(true);
    Doc.SetKeepObjects(false);
    text.Open(Doc, options.FileType);
    Reader = std::make_unique<MailReader>(Doc, text.Bytes(), options.Charset, false);
  }
  txhost::Document Doc;
  std::unique_ptr<MailReader> Reader;
};

// Whether the inputs name no attachment, for the note the commands give.
void NoAttachments(const std::string& label) {
  std::fflush(stdout);
  std::fprintf(stderr, "txview: %s: no attachments\n", label.c_str());
}

}  // namespace

namespace {

// One line per attachment, each measured as it is announced: a base64 part
// is read with the boundary of its own part, as extract reads it.
class Listing : public MailListener {
 public:
  Listing(txhost::Document& doc, MailReader& reader, const Text& text, const Options& options, Output& out)
      : doc_(doc), reader_(reader), text_(text), options_(options), out_(out) {}
  int Status = kExitOk;
  size_t Count = 0;

  void OnObject(const txhost::ObjectInfo& listed, const MimePart* part) override {
    txhost::ObjectInfo object = listed;
    std::string problem;
    try {
      doc_.Measure(object);
    } catch (const txhost::IoFault&) {
      throw;  // the file, not the attachment: nothing more can be listed
    } catch (const txhost::HostError& e) {
      problem = e.what();
    }
    ++Count;
    const AttachmentInfo a =
        DescribeAttachment(object, part, reader_.CharsetsInUse(), reader_.Converter().Fallback(), text_.Message());
    if (options_.Json) {
      std::string parts;
      for (const std::string& p : object.Parts) parts += (parts.empty() ? "" : ",") + Json(p);
      out_.Add("{\"file\":" + Json(text_.Label()) + ",\"message\":" + std::to_string(std::max<uint64_t>(a.Message, 1)) +
               ",\"index\":" + std::to_string(object.Index + 1) + ",\"name\":" + (a.Name ? Json(*a.Name) : "null") +
               ",\"safe_name\":" + Json(a.SafeName) + ",\"encoding\":\"" + object.Encoding() +
               "\",\"size\":" + (object.Measured ? std::to_string(object.Size) : "null") +
               ",\"content_type\":" + JsonOrNull(a.ContentType) + ",\"charset\":" + JsonOrNull(a.Charset) +
               ",\"disposition\":" + JsonOrNull(a.Disposition) + ",\"inline_text\":" +
               (a.InlineText ? "true" : "false") + ",\"parts\":[" + parts + "]}\n");
    } else {
      std::string line = a.Number() + "  " + a.ShownName() + "  " + object.Encoding() + "  " +
                         (object.Measured ? std::to_string(object.Size) + " bytes" : std::string("size unknown"));
      if (a.InlineText) line += "  inline text";
      if (!object.Parts.empty()) {
        line += "  parts:";
        for (const std::string& p : object.Parts) line += " " + txhost::VisibleText(p);
      }
      out_.Add(line + "\n");
    }
    if (!problem.empty()) {
      out_.Flush();
      std::fflush(stdout);
      std::fprintf(stderr, "txview: %s: attachment %s: %s\n", text_.Label().c_str(), a.Number().c_str(),
                   problem.c_str());
      Status = kExitError;
    }
  }

 private:
  txhost::Document& doc_;
  MailReader& reader_;
  const Text& text_;
  const Options& options_;
  Output& out_;
};

}  // namespace

int RunList(const txhost::FilterApi& api, const Options& options) {
  Output out;
  int status = kExitOk;
  std::string input;
  size_t count = 0;  // attachments of the input in hand
  const bool several = options.Files.size() > 1;
  auto inputDone = [&] {
    if (!input.empty() && count == 0) NoAttachments(input);
  };
  const bool complete = ForEachText(options.Files, [&](const Text& text) {
    if (text.Label() != input) {
      inputDone();
      if (several && !options.Json) out.Add(std::string(input.empty() ? "" : "\n") + InputHeading(text.Label()));
      input = text.Label();
      count = 0;
    }
    OpenedText opened(api, text, options);
    Listing listing(opened.Doc, *opened.Reader, text, options, out);
    opened.Reader->Run(listing);
    out.Flush();
    count += listing.Count;
    if (listing.Status != kExitOk) status = listing.Status;
  });
  inputDone();
  out.Flush();
  return complete ? status : kExitError;
}

namespace {

// The attachments, in the order they were chosen, handed from the thread
// that reads the text to the one that writes them.
// Each goes with the state of the text's filter when it was announced.
struct QueuedObject {
  AttachmentInfo Info;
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

// Whether an attachment is one the command line asks for.
bool Chosen(const AttachmentInfo& a, const Options& options) {
  if (options.Index) {
    const uint64_t message = a.Message == 0 ? 1 : a.Message;
    return a.Object.Index + 1 == *options.Index && (options.IndexMessage == 0 || options.IndexMessage == message);
  }
  if (options.Name) return (a.Name && *a.Name == *options.Name) || a.SafeName == *options.Name;
  return true;
}

struct Announced : MailListener {
  Announced(ObjectQueue& queue, txhost::Document& doc, MailReader& reader, const Text& text, const Options& options)
      : Queue(queue), Doc(doc), Reader(reader), Source(text), Opts(options) {}
  void OnObject(const txhost::ObjectInfo& object, const MimePart* part) override {
    ++Total;
    AttachmentInfo a =
        DescribeAttachment(object, part, Reader.CharsetsInUse(), Reader.Converter().Fallback(), Source.Message());
    if (!Chosen(a, Opts)) return;
    if (Opts.ToStdout && ++Count > 1) {
      throw Failure(Source.Label() + ": more than one attachment is chosen, and -o - writes one (choose it with -n "
                    "or --name)");
    }
    if (!Opts.ToStdout) ++Count;
    Queue.Push(QueuedObject{std::move(a), Doc.SaveState()});
  }
  ObjectQueue& Queue;
  txhost::Document& Doc;
  MailReader& Reader;
  const Text& Source;
  const Options& Opts;
  size_t Count = 0;
  size_t Total = 0;
};

// What extract chose across all texts.
struct Extraction {
  std::optional<OutputDir> Out;  // made for the first attachment, so that a failed choice leaves nothing behind
  std::vector<ChosenFile> Written;
  size_t Chosen = 0;
  int Status = kExitOk;
};

// One text: it is read in this thread while a second instance of the
// filter, over the same text, decodes and writes each chosen attachment as
// soon as the text has announced it: the two run side by side. An
// attachment the filter cannot give whole is reported and left out, and the
// others are kept; answers the attachments the text has.
size_t ExtractText(const txhost::FilterApi& api, const Text& text, const Options& options, Extraction& run) {
  OpenedText opened(api, text, options);
  txhost::Document writer(api);
  text.Open(writer, options.FileType);

  ObjectQueue queue;
  std::exception_ptr fatal;  // what ends the run, from the writing side
  std::atomic<bool> cancelled{false};
  std::thread worker([&] {
    QueuedObject queued;
    while (!cancelled.load() && queue.Pop(&queued)) {
      try {
        if (!options.ToStdout && !run.Out) run.Out.emplace(options.OutputDir, options.Sync);
        if (std::optional<ChosenFile> w = ExtractOne(writer, queued.Info, options.ToStdout ? nullptr : &*run.Out,
                                                     options, &queued.State, cancelled)) {
          run.Written.push_back(std::move(*w));
        }
      } catch (const txhost::IoFault&) {
        fatal = std::current_exception();
        cancelled.store(true);
      } catch (const txhost::HostError& e) {
        std::fprintf(stderr, "txview: %s: attachment %s: %s\n", text.Label().c_str(), queued.Info.Number().c_str(),
                     e.what());
        run.Status = kExitError;
      } catch (...) {  // the folder: full, too small a limit, a name it refuses
        fatal = std::current_exception();
        cancelled.store(true);
      }
    }
  });
  Announced announced(queue, opened.Doc, *opened.Reader, text, options);
  std::exception_ptr failed;
  try {
    opened.Reader->Run(announced);
  } catch (...) {
    failed = std::current_exception();
    cancelled.store(true);
  }
  queue.Close();
  worker.join();
  if (failed) std::rethrow_exception(failed);
  if (fatal) std::rethrow_exception(fatal);
  run.Chosen += announced.Count;
  return announced.Total;
}

}  // namespace

// The files get their names only once every text has been read to its end
// and every file is written: a file that cannot be read, a folder that
// cannot take a file, or a signal leaves no file of the run.
int RunExtract(const txhost::FilterApi& api, const Options& options) {
  Extraction run;
  std::string input;
  size_t total = 0;             // attachments of the input in hand
  std::vector<size_t> counts;   // of each of its messages, when it is a mailbox
  auto inputDone = [&] {
    if (!input.empty() && total == 0 && !options.Index && !options.Name) NoAttachments(input);
  };
  const bool complete = ForEachText(options.Files, [&](const Text& text) {
    if (text.Label() != input) {
      inputDone();
      input = text.Label();
      total = 0;
      counts.clear();
    }
    if (options.Index && options.IndexMessage == 0 && text.Message() > 0) {
      throw Failure(text.Label() + ": a mailbox: its attachments are numbered MESSAGE.N (-n " +
                    std::to_string(text.Message()) + "." + std::to_string(*options.Index) + ", say; see txview list)");
    }
    const size_t n = ExtractText(api, text, options, run);
    total += n;
    if (text.Message() > 0) counts.push_back(n);
  });
  inputDone();

  for (ChosenFile& w : run.Written) {
    const uint64_t size = w.File.Size();
    w.File.Commit(w.Name, options.Force);
    std::printf("wrote %s (%llu bytes)\n", txhost::VisibleText(run.Out->Show(w.Name)).c_str(),
                static_cast<unsigned long long>(size));
  }

  if (run.Chosen == 0 && options.Index) {
    auto has = [](size_t n) { return n == 0 ? std::string("none") : std::to_string(n); };
    std::string why = "it has " + has(total);
    if (!counts.empty()) {
      why = options.IndexMessage > counts.size()
                ? "it has " + std::to_string(counts.size()) + (counts.size() == 1 ? " message" : " messages")
                : "message " + std::to_string(options.IndexMessage) + " has " + has(counts[options.IndexMessage - 1]);
    }
    const std::string number =
        (options.IndexMessage != 0 ? std::to_string(options.IndexMessage) + "." : "") + std::to_string(*options.Index);
    throw Failure(input + ": no attachment " + number + " (" + why + ")");
  }
  if (run.Chosen == 0 && options.Name) throw Failure(input + ": no attachment named \"" + *options.Name + "\"");
  return complete ? run.Status : kExitError;
}

}  // namespace txview
