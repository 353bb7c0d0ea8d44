// txview extract: the decoded bytes of a text's attachments written into a
// folder, or one of them to standard output.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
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

#include "base/utf8.h"
#include "cli/attachments.h"
#include "cli/batch.h"
#include "cli/commands.h"
#include "cli/inputs.h"
#include "cli/output.h"
#include "cli/output_dir.h"
#include "host/host_error.h"
#include "reader/attachment_info.h"
#include "reader/mail_reader.h"

namespace txview {
namespace {

constexpr uint64_t kProgressFrom = 1024 * 1024;  // smaller files are written too fast to watch
constexpr uint64_t kSideBySideFrom = 1024 * 1024;  // a smaller text is read too fast to gain from a writing thread

// The columns of the terminal on standard error.
int TerminalWidth() {
  struct winsize size = {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// Whether a bar is on the terminal: with several texts read at once, the
// first large file has it and the others go without.
std::atomic<bool> gBarShown{false};

// A bar on standard error while a large file is written, when standard
// error is a terminal; the line fits the terminal's width.
class Progress {
 public:
  Progress(const std::string& name, uint64_t total)
      : total_(total), active_(total >= kProgressFrom && isatty(STDERR_FILENO) == 1) {
    if (active_) active_ = owner_ = !gBarShown.exchange(true);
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
    if (owner_) gBarShown.store(false);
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
  bool owner_ = false;  // of gBarShown
  int width_ = 79;
  int bar_ = 30;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_;
};

// Whether the work on a text is to end: its own reading failed, or the run
// is ending.
struct Cancel {
  std::atomic<bool> Failed{false};  // the text's own reading or writing
  const std::atomic<bool>& Run;  // the run is ending
  bool operator()() const { return Failed.load() || Run.load(); }
};

// One attachment into the folder, under a temporary name, with the name it
// wants (the run chooses the name it gets); or to standard output. Nothing
// when cancelled meanwhile.
// Bytes that fail their own checks (a yEnc CRC32 or size).
class DamagedData : public txhost::HostError {
 public:
  explicit DamagedData(const std::string& why) : HostError(why) {}
};

std::optional<ChosenFile> ExtractOne(txhost::Document& doc, const ReadBytesFn& bytes, const AttachmentInfo& info,
                                     const OutputDir* out, const txhost::Document::SavedState* state,
                                     const Cancel& cancelled, bool keepCorrupt, bool quiet, std::string* damaged) {
  const std::string& name = info.SafeName;
  // An object of the filter through its stream; a part of the mail from the
  // text's bytes.
  std::unique_ptr<txhost::Attachment> stream;
  if (info.Source == AttachmentSource::kObject) stream = doc.OpenObject(info.Object, state);
  uint32_t checks = 0;
  auto read = [&](const std::function<bool(const char*, size_t)>& each) {
    if (stream) {
      ReadStream(*stream, [&](const char* data, uint32_t n) { return each(data, n); });
      if (info.Object.TypeCode == kObjectTypeYenc) checks = stream->Checks();
      stream->Close();
    } else {
      ReadHeld(info, bytes, each);
    }
  };
  if (out == nullptr) {
    read([&](const char* data, size_t n) {
      if (cancelled()) return false;
      if (std::fwrite(data, 1, n, stdout) != n) throw Failure(std::string("standard output: ") + std::strerror(errno));
      return true;
    });
    return std::nullopt;
  }
  // Finding an object's size decodes the whole attachment, so it is asked
  // for first only when a progress bar can show it; once the data has been
  // read to its end, the size costs nothing.
  const uint64_t expected = isatty(STDERR_FILENO) != 1 ? 0 : stream ? stream->Size() : info.Size;
  OutputDir::File file = out->Create(name);
  Progress progress(name, quiet ? 0 : expected);
  read([&](const char* data, size_t n) {
    if (cancelled()) return false;
    file.Write(data, n);
    progress.Update(file.Size());
    return true;
  });
  if (cancelled()) return std::nullopt;
  if ((checks & kUueCheckFailed) != 0) {
    // Bytes that fail their own checks are not taken for the file, unless asked.
    if (!keepCorrupt) throw DamagedData(ChecksProblem(checks));
    *damaged = ChecksProblem(checks);
  }
  file.Finish();
  return ChosenFile{std::move(file), name};
}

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
    return a.Index == *options.Index && (options.IndexMessage == 0 || options.IndexMessage == message);
  }
  if (options.Name) return (a.Name && *a.Name == *options.Name) || a.SafeName == *options.Name;
  return true;
}

struct Announced : MailListener {
  Announced(ObjectQueue& queue, txhost::Document& doc, MailReader& reader, const Text& text, const Options& options)
      : Queue(queue), Doc(doc), Reader(reader), Source(text), Opts(options) {}
  void OnAttachment(const AttachmentInfo& a) override {
    ++Total;
    if (!Chosen(a, Opts)) return;
    if (!a.Problem.empty() && !a.Damaged) {
      Notes.push_back("txview: " + Source.Label() + ": attachment " + a.Number() + ": " + a.Problem + "\n");
    }
    if (a.Damaged) {
      // Bytes that fail their own checks are not taken for the file.
      if (!Opts.KeepCorrupt) {
        Notes.push_back("txview: " + Source.Label() + ": attachment " + a.Number() + " (" + a.ShownName() + "): " +
                  a.Problem + "; not written (--keep-corrupt writes it all the same)\n");
        Status = kExitError;
        return;
      }
      Notes.push_back("txview: " + Source.Label() + ": attachment " + a.Number() + " (" + a.ShownName() + "): " +
                a.Problem + "; written all the same\n");
    }
    if (Opts.ToStdout && ++Count > 1) {
      throw Failure(Source.Label() + ": more than one attachment is chosen, and -o - writes one (choose it with -n "
                    "or --name)");
    }
    if (!Opts.ToStdout) ++Count;
    Queue.Push(QueuedObject{a, a.Source == AttachmentSource::kObject ? Doc.SaveState() : txhost::Document::SavedState{}});
  }
  ObjectQueue& Queue;
  txhost::Document& Doc;
  MailReader& Reader;
  const Text& Source;
  const Options& Opts;
  size_t Count = 0;
  size_t Total = 0;
  int Status = kExitOk;
  std::vector<std::string> Notes;  // what is said of attachments, in the order they come
};

// The folder of the run, made for its first attachment (so that a failed
// choice leaves nothing behind) by whichever thread has it first.
class LazyFolder {
 public:
  explicit LazyFolder(const Options& options) : options_(options) {}
  const OutputDir& Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!folder_) folder_.emplace(options_.OutputDir, options_.Sync);
    return *folder_;
  }
  // Once the work is done: the folder, if one was made.
  OutputDir* Made() { return folder_ ? &*folder_ : nullptr; }

 private:
  const Options& options_;
  std::mutex mutex_;
  std::optional<OutputDir> folder_;
};

// What extract gives for one text: its files, written and waiting for their
// names.
struct ExtractedText {
  std::string Label;  // empty for a note on the inputs
  uint64_t Message = 0;
  size_t Total = 0;   // attachments of the text
  size_t Chosen = 0;  // of them chosen
  std::vector<std::pair<uint32_t, ChosenFile>> Files;  // by the attachments' numbers
  int Status = kExitOk;
  bool Unread = false;  // the text could not be read, and the run went on (--keep-going)
  UnitOutput Notes;
};

// One text: it is read in this thread while a second instance of the
// filter, over the same text, decodes and writes each chosen attachment as
// soon as the text has announced it: the two run side by side, in a thread
// of the writing's own, when the text is large enough to pay for one; else
// the attachments are written once the text is read. An attachment
// the filter cannot give whole is reported and left out, and the others are
// kept.
ExtractedText ExtractText(const txhost::FilterApi& api, const Text& text, const Options& options,
                          LazyFolder& folder, const std::atomic<bool>& stop) {
  ExtractedText done;
  done.Label = text.Label();
  done.Message = text.Message();
  OpenedText opened(api, text, options);
  txhost::Document writer(api);
  text.Open(writer, options.FileType);
  const ReadBytesFn bytes = text.Bytes();

  ObjectQueue queue;
  std::exception_ptr fatal;  // what ends the run, from the writing side
  Cancel cancelled{false, stop};
  auto write = [&] {
    QueuedObject queued;
    while (!cancelled() && queue.Pop(&queued)) {
      try {
        const OutputDir* out = options.ToStdout ? nullptr : &folder.Get();
        std::string damaged;
        if (std::optional<ChosenFile> w = ExtractOne(writer, bytes, queued.Info, out, &queued.State, cancelled,
                                                     options.KeepCorrupt, options.Quiet, &damaged)) {
          done.Files.emplace_back(queued.Info.Index, std::move(*w));
        }
        if (!damaged.empty()) {
          done.Notes.Err("txview: " + text.Label() + ": attachment " + queued.Info.Number() + " (" +
                         queued.Info.ShownName() + "): " + damaged + "; written all the same\n");
        }
      } catch (const DamagedData& e) {
        done.Notes.Err("txview: " + text.Label() + ": attachment " + queued.Info.Number() + " (" +
                       queued.Info.ShownName() + "): " + e.what() + "; not written (--keep-corrupt writes it all the "
                       "same)\n");
        done.Status = kExitError;
      } catch (const txhost::IoFault&) {
        fatal = std::current_exception();
        cancelled.Failed.store(true);
      } catch (const txhost::HostError& e) {
        done.Notes.Err("txview: " + text.Label() + ": attachment " + queued.Info.Number() + ": " + e.what() + "\n");
        done.Status = kExitError;
      } catch (...) {  // the folder: full, too small a limit, a name it refuses
        fatal = std::current_exception();
        cancelled.Failed.store(true);
      }
    }
  };
  std::thread worker;
  if (text.Size() >= kSideBySideFrom) worker = std::thread(write);
  Announced announced(queue, opened.Doc, *opened.Reader, text, options);
  std::exception_ptr failed;
  try {
    opened.Reader->Run(announced);
  } catch (...) {
    failed = std::current_exception();
    cancelled.Failed.store(true);
  }
  queue.Close();
  if (worker.joinable()) {
    worker.join();
  } else {
    write();
  }
  if (failed) std::rethrow_exception(failed);
  if (fatal) std::rethrow_exception(fatal);
  for (std::string& note : announced.Notes) done.Notes.Err(std::move(note));
  if (announced.Status != kExitOk) done.Status = announced.Status;
  if (opened.Reader->Structure().TooDeep()) {
    done.Notes.Err("txview: " + text.Label() + ": the mail nests parts deeper than " + std::to_string(kMaxPartDepth) +
                   " levels: attachments deeper down are not written\n");
    done.Status = kExitError;
  }
  done.Chosen = announced.Count;
  done.Total = announced.Total;
  // A message within the mail was handed on after the attachments within
  // it: the files are named in the order of their numbers.
  std::vector<size_t> order(done.Files.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return done.Files[a].first < done.Files[b].first; });
  std::vector<std::pair<uint32_t, ChosenFile>> sorted;
  sorted.reserve(order.size());
  for (size_t i : order) sorted.emplace_back(done.Files[i].first, std::move(done.Files[i].second));
  done.Files = std::move(sorted);
  return done;
}

}  // namespace

// The files get their names only once every text has been read to its end
// and every file is written: a file that cannot be read, a folder that
// cannot take a file, or a signal leaves no file of the run. The texts are
// read at once, but their files are named in the order of the texts, as
// one job names them.
int RunExtract(const txhost::FilterApi& api, const Options& options) {
  // An attachment's bytes may hold anything a terminal takes for commands.
  if (options.ToStdout && !options.Force && isatty(STDOUT_FILENO) == 1) {
    throw Failure("standard output is a terminal: an attachment's bytes are not written there (redirect it to a "
                  "file or a pipe, or give --force)");
  }
  LazyFolder folder(options);
  std::vector<ChosenFile> written;
  size_t chosen = 0;
  int status = kExitOk;
  std::string input;
  size_t total = 0;            // attachments of the input in hand
  bool unread = false;         // a text of it could not be read
  std::vector<size_t> counts;  // of each of its messages, when it is a mailbox
  auto inputDone = [&] {
    if (!input.empty() && total == 0 && !unread && !options.Index && !options.Name && !options.Quiet) {
      NoAttachments(input);
    }
  };
  Output out;
  // A file written to standard output goes out as it is decoded: one text
  // at a time.
  OrderedWork<Text, ExtractedText> work(
      options.ToStdout ? 1 : options.Jobs,
      [&](Text& text, const std::atomic<bool>& stop) {
        ExtractedText done;
        if (!ReadOrNote(options, done.Notes, [&] { done = ExtractText(api, text, options, folder, stop); })) {
          done.Label = text.Label();
          done.Message = text.Message();
          done.Status = kExitError;
          done.Unread = true;
        }
        return done;
      },
      [&](ExtractedText& done) {
        if (!done.Label.empty() && done.Label != input) {
          inputDone();
          input = done.Label;
          total = 0;
          unread = false;
          counts.clear();
        }
        unread = unread || done.Unread;
        done.Notes.Replay(out);
        if (done.Status != kExitOk) status = done.Status;
        for (auto& [index, f] : done.Files) {
          f.Name = folder.Made()->Choose(f.Name, options.Force);
          written.push_back(std::move(f));
        }
        chosen += done.Chosen;
        total += done.Total;
        if (done.Message > 0) counts.push_back(done.Total);
      });
  const bool complete = work.Run([&] {
    return ForEachText(options, [&](Text&& text) {
      if (options.Index && options.IndexMessage == 0 && text.Message() > 0) {
        throw Failure(text.Label() + ": a mailbox: its attachments are numbered MESSAGE.N (-n " +
                      std::to_string(text.Message()) + "." + std::to_string(*options.Index) +
                      ", say; see txview list)");
      }
      const uint64_t bytes = text.InMemory() ? text.Size() : 0;
      work.Add(std::move(text), bytes);
    }, [&](std::string line) {
      ExtractedText noted;
      noted.Notes.Err(std::move(line));
      work.AddDone(std::move(noted));
    });
  });
  inputDone();

  for (ChosenFile& w : written) {
    const uint64_t size = w.File.Size();
    w.File.Commit(w.Name, options.Force);
    if (options.Quiet) continue;
    std::printf("wrote %s (%llu bytes)\n", txbase::VisibleText(folder.Made()->Show(w.Name)).c_str(),
                static_cast<unsigned long long>(size));
  }

  if (chosen == 0 && options.Index) {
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
  if (chosen == 0 && options.Name) throw Failure(input + ": no attachment named \"" + *options.Name + "\"");
  return complete ? status : kExitError;
}

}  // namespace txview
