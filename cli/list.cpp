// txview list: the attachments a text announces, their names, types, sizes
// and part files, one line or one JSON object each.
#include <algorithm>
#include <atomic>
#include <map>
#include <string>

#include "base/utf8.h"
#include "cli/attachments.h"
#include "cli/batch.h"
#include "cli/commands.h"
#include "cli/inputs.h"
#include "cli/output.h"
#include "host/host_error.h"
#include "reader/attachment_info.h"
#include "reader/mail_reader.h"

namespace txview {
namespace {

std::string Json(const std::string& bytes) { return txbase::JsonString(bytes); }

std::string JsonOrNull(const std::string& utf8) { return utf8.empty() ? "null" : Json(utf8); }

// The number (within its message) of the attachment a file was unpacked from.
uint32_t ContainerIndex(const AttachmentInfo& a) {
  const size_t dot = a.Container.find('.');
  return static_cast<uint32_t>(std::stoul(dot == std::string::npos ? a.Container : a.Container.substr(dot + 1)));
}

const char* KindName(AttachmentKind kind) {
  switch (kind) {
    case AttachmentKind::kFile:
      return "file";
    case AttachmentKind::kMessage:
      return "message";
    case AttachmentKind::kFragment:
      return "fragment";
    case AttachmentKind::kBody:
      return "body";
  }
  return "file";
}

// One line per attachment, in the order of their numbers, each measured as
// it comes: an object through its stream (a base64 part read with the
// boundary of its own part, as extract reads it); a message within the mail
// comes once it has ended, after the attachments within it, whose lines
// wait for it.
class Listing : public MailListener {
 public:
  Listing(txhost::Document& doc, MailReader& reader, const Text& text, const Options& options, UnitOutput& out)
      : doc_(doc), reader_(reader), text_(text), options_(options), out_(out) {}
  int Status = kExitOk;
  size_t Count = 0;

  void OnAttachment(const AttachmentInfo& given) override {
    AttachmentInfo a = given;
    std::string problem;
    if (a.Source == AttachmentSource::kObject) {
      try {
        doc_.Measure(a.Object);
        a.Measured = a.Object.Measured;
        a.Size = a.Object.Size;
        if ((a.Object.Checks & kUueCheckFailed) != 0) {
          a.Damaged = true;
          a.Problem = ChecksProblem(a.Object.Checks);
        }
      } catch (const txhost::IoFault&) {
        throw;  // the file, not the attachment: nothing more can be listed
      } catch (const txhost::HostError& e) {
        problem = e.what();
      }
    }
    ++Count;
    Entry& entry = waiting_[a.Index];
    entry.Line = Line(a);
    if (problem.empty() && !a.Problem.empty()) {
      entry.Problem = "txview: " + text_.Label() + ": attachment " + a.Number() + ": " + a.Problem + "\n";
    }
    if (!problem.empty()) {
      entry.Problem = "txview: " + text_.Label() + ": attachment " + a.Number() + ": " + problem + "\n";
      Status = kExitError;
    }
    Give(false);
  }

  void OnEnd() override {
    Give(true);
    if (reader_.Structure().TooDeep()) {
      out_.Err("txview: " + text_.Label() + ": the mail nests parts deeper than " + std::to_string(kMaxPartDepth) +
               " levels: attachments deeper down are not listed\n");
      Status = kExitError;
    }
  }

 private:
  struct Entry {
    std::string Line;
    std::string Problem;
  };

  // The lines whose turn has come; at the end, every one.
  void Give(bool all) {
    while (!waiting_.empty() && (all || waiting_.begin()->first == next_)) {
      out_.Out(waiting_.begin()->second.Line);
      if (!waiting_.begin()->second.Problem.empty()) out_.Err(waiting_.begin()->second.Problem);
      next_ = waiting_.begin()->first + 1;
      waiting_.erase(waiting_.begin());
    }
  }

  std::string Line(const AttachmentInfo& a) const {
    const std::vector<std::string>& parts = a.Source == AttachmentSource::kObject ? a.Object.Parts : kNoParts;
    if (options_.Json) {
      std::string list;
      for (const std::string& p : parts) {
        if (!list.empty()) list += ',';
        list += Json(p);
      }
      return "{\"file\":" + Json(text_.Label()) + ",\"message\":" + std::to_string(std::max<uint64_t>(a.Message, 1)) +
             ",\"index\":" + std::to_string(a.Index) + ",\"name\":" + (a.Name ? Json(*a.Name) : "null") +
             ",\"safe_name\":" + Json(a.SafeName) + ",\"kind\":\"" + KindName(a.Kind) +
             "\",\"encoding\":" + Json(a.Encoding()) + ",\"size\":" + (a.Measured ? std::to_string(a.Size) : "null") +
             ",\"content_type\":" + JsonOrNull(a.ContentType) + ",\"charset\":" + JsonOrNull(a.Charset) +
             ",\"disposition\":" + JsonOrNull(a.Disposition) + ",\"inline_text\":" +
             (a.InlineText ? "true" : "false") + ",\"parts\":[" + list + "],\"container\":" +
             (a.Container.empty() ? std::string("null") : std::to_string(ContainerIndex(a))) +
             ",\"damaged\":" + (a.Damaged ? "true" : "false") + "}\n";
    }
    std::string line = a.Number() + "  " + a.ShownName() + "  " + a.Encoding() + "  " +
                       (a.Measured ? std::to_string(a.Size) + (a.Size == 1 ? " byte" : " bytes") : std::string("size unknown"));
    if (a.Kind == AttachmentKind::kMessage) line += "  message";
    if (a.Kind == AttachmentKind::kFragment) line += "  part of a message";
    if (a.InlineText) line += "  inline text";
    if (!a.Container.empty()) line += "  in " + a.Container;
    if (a.Damaged) line += "  damaged";
    if (!parts.empty()) {
      line += "  parts:";
      for (const std::string& p : parts) {
        line += ' ';
        line += txbase::VisibleText(p);
      }
    }
    return line + "\n";
  }

  static inline const std::vector<std::string> kNoParts;

  txhost::Document& doc_;
  MailReader& reader_;
  const Text& text_;
  const Options& options_;
  UnitOutput& out_;
  std::map<uint32_t, Entry> waiting_;
  uint32_t next_ = 1;
};

// What list gives for one text.
struct ListedText {
  std::string Label;  // empty for a note on the inputs
  size_t Count = 0;  // attachments
  int Status = kExitOk;
  bool Unread = false;  // the text could not be read, and the run went on (--keep-going)
  UnitOutput Lines;
};

ListedText ListText(const txhost::FilterApi& api, const Text& text, const Options& options) {
  ListedText listed;
  listed.Label = text.Label();
  const bool read = ReadOrNote(options, listed.Lines, [&] {
    OpenedText opened(api, text, options);
    Listing listing(opened.Doc, *opened.Reader, text, options, listed.Lines);
    opened.Reader->Run(listing);
    listed.Count = listing.Count;
    listed.Status = listing.Status;
  });
  if (!read) {
    listed.Status = kExitError;
    listed.Unread = true;
  }
  return listed;
}

}  // namespace

int RunList(const txhost::FilterApi& api, const Options& options) {
  Output out;
  int status = kExitOk;
  std::string input;
  size_t count = 0;    // attachments of the input in hand
  bool unread = false;  // a text of it could not be read
  const bool several = SeveralInputs(options);
  auto inputDone = [&] {
    if (!input.empty() && count == 0 && !unread && !options.Quiet) NoAttachments(input);
  };
  OrderedWork<Text, ListedText> work(
      options.Jobs, [&](Text& text, const std::atomic<bool>&) { return ListText(api, text, options); },
      [&](ListedText& listed) {
        if (!listed.Label.empty() && listed.Label != input) {
          inputDone();
          if (several && !options.Json) out.Add(std::string(input.empty() ? "" : "\n") + InputHeading(listed.Label));
          input = listed.Label;
          count = 0;
          unread = false;
        }
        listed.Lines.Replay(out);
        out.Flush();
        count += listed.Count;
        unread = unread || listed.Unread;
        if (listed.Status != kExitOk) status = listed.Status;
      });
  const bool complete = work.Run([&] {
    return ForEachText(
        options,
        [&](Text&& text) {
          const uint64_t bytes = text.InMemory() ? text.Size() : 0;
          work.Add(std::move(text), bytes);
        },
        [&](std::string line) {
          ListedText noted;
          noted.Lines.Err(std::move(line));
          work.AddDone(std::move(noted));
        });
  });
  inputDone();
  out.Flush();
  return complete ? status : kExitError;
}

}  // namespace txview
