// txview list: the attachments a text announces, their names, types, sizes
// and part files, one line or one JSON object each.
#include <algorithm>
#include <atomic>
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

// One line per attachment, each measured as it is announced: a base64 part
// is read with the boundary of its own part, as extract reads it.
class Listing : public MailListener {
 public:
  Listing(txhost::Document& doc, MailReader& reader, const Text& text, const Options& options, UnitOutput& out)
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
      out_.Out("{\"file\":" + Json(text_.Label()) + ",\"message\":" + std::to_string(std::max<uint64_t>(a.Message, 1)) +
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
        for (const std::string& p : object.Parts) line += " " + txbase::VisibleText(p);
      }
      out_.Out(line + "\n");
    }
    if (!problem.empty()) {
      out_.Err("txview: " + text_.Label() + ": attachment " + a.Number() + ": " + problem + "\n");
      Status = kExitError;
    }
  }

 private:
  txhost::Document& doc_;
  MailReader& reader_;
  const Text& text_;
  const Options& options_;
  UnitOutput& out_;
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
    if (!input.empty() && count == 0 && !unread) NoAttachments(input);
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
