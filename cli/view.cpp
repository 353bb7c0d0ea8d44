// txview view: the document as a reader wants it. A mail shows its header
// block (From, To, Cc, Subject, Date, decoded), then its text without the
// header or the MIME structure, text parts in the place of their objects,
// and each attachment as a marked line in its place. A text that is no mail
// shows as the filter showed it. With --raw, everything shows as the filter
// showed it, the fields the filter tagged first.
#include <array>
#include <cstdio>
#include <string>

#include "base/utf8.h"
#include "cli/batch.h"
#include "cli/commands.h"
#include "cli/inputs.h"
#include "cli/output.h"
#include "reader/reader_view.h"

namespace txview {
namespace {

std::string EncodingWord(const AttachmentInfo& a) {
  const std::string encoding = a.Encoding();
  if (encoding == "uuencode") return "uuencoded";
  if (encoding == "xxencode") return "xxencoded";
  if (encoding == "table") return "encoded with its own table";
  if (encoding == "yenc") return "yEnc";
  return encoding;
}

std::string Mark(const AttachmentInfo& a) {
  const char* what = a.Kind == AttachmentKind::kMessage    ? "attached message "
                     : a.Kind == AttachmentKind::kFragment ? "piece of a message "
                                                           : "attachment ";
  std::string mark = a.Kind == AttachmentKind::kBody ? "[text part: " + a.ShownName()
                                                     : std::string("[") + what + a.Number() + ": " + a.ShownName();
  if (!a.ContentType.empty() && a.Kind == AttachmentKind::kFile) mark += ", " + a.ContentType;
  mark += a.Source == AttachmentSource::kContained ? ", in attachment " + a.Container : ", " + EncodingWord(a);
  if (a.Measured) {
    mark += ", " + std::to_string(a.Size) + (a.Size == 1 ? " byte" : " bytes");
    if (a.Source == AttachmentSource::kObject && !a.Object.Parts.empty()) {
      mark += ", in " + std::to_string(a.Object.Parts.size()) + " files";
    }
  } else {
    mark += ", size unknown";
  }
  if (a.Damaged) mark += ", damaged";
  if (!a.Problem.empty() && !a.Damaged) mark += "; " + a.Problem;
  return mark + "]";
}

class ViewOutput : public ReaderOutput {
 public:
  ViewOutput(Output& out, bool raw) : out_(out), raw_(raw) {}

  void Header(const MessageHeader& header) override {
    static constexpr std::array<const char*, 3> kTagged = {"From", "Subject", "Date"};
    std::string block;
    if (raw_) {
      for (size_t i = 0; i < kTagged.size(); ++i) {
        if (!header.Tagged[i].empty()) block += std::string(kTagged[i]) + ": " + header.Tagged[i] + "\n";
      }
    } else if (header.Mail) {
      for (const auto& [name, value] : header.Fields) block += name + ": " + value + "\n";
    }
    if (!block.empty()) {
      out_.Add(block);
      out_.Add('\n');
    }
    // A mail's text shows without the empty lines the structure left
    // around it: none at its start, none at its end.
    reader_ = header.Mail && !raw_;
  }

  void Text(Role role, MailLineKind, std::string_view text, bool ends) override {
    if (!raw_ && role != Role::kText && role != Role::kNote) return;
    if (reader_ && !lineOpen_) {
      if (ends && text.empty()) {
        blank_ += started_ ? 1 : 0;
        return;
      }
      // A note or an attachment stands apart from the text before it.
      if (role == Role::kNote && lastText_ && blank_ == 0) blank_ = 1;
      for (; blank_ > 0; --blank_) out_.Add('\n');
      started_ = true;
      lastText_ = role == Role::kText && !mark_;
    }
    out_.Add(text);
    if (ends) out_.Add('\n');
    lineOpen_ = !ends;
  }

  void PlainText(std::string_view text) override {
    if (reader_) {
      ReaderOutput::PlainText(text);
      return;
    }
    out_.Add(text);
    lineOpen_ = text.back() != '\n';
  }

  void Attachment(const AttachmentInfo& attachment, Shown shown) override {
    if (shown == Shown::kFramed) {
      // A message within the mail had its line where it began, and its text
      // in its place.
      Text(Role::kNote, MailLineKind::kBody, "[end of attached message " + attachment.Number() + "]", false);
      return;
    }
    if (shown != Shown::kAttachment) return;
    mark_ = true;
    Text(Role::kNote, MailLineKind::kBody, Mark(attachment), false);
    mark_ = false;
  }

  void End() override {}

 private:
  Output& out_;
  bool raw_;
  bool reader_ = false;
  bool lineOpen_ = false;
  bool started_ = false;  // text has been shown
  bool lastText_ = false;  // the line shown last was text of the message
  bool mark_ = false;      // an attachment's line is being shown
  uint64_t blank_ = 0;    // empty lines held until more text comes
};

void ViewText(const txhost::FilterApi& api, const Text& text, const Options& options, Output& out) {
  txhost::Document doc(api);
  doc.SetVisibleText(true);
  doc.SetRawText(true);
  // The filter reads on while what it read is converted and written, in a
  // thread of its own: for a text large enough to pay for one.
  doc.SetReadAhead(text.Size() >= kReadAheadFrom);
  text.Open(doc, options.FileType);
  doc.SetMeasureObjects(true);
  doc.SetKeepObjects(false);
  ViewOutput shown(out, options.Raw);
  MailReader reader(doc, text.Bytes(), options.Charset, true, text.Message());
  reader.HandLinesInOrder(options.Raw);
  const Prefer prefer = options.Alternative == ShownAlternative::kHtml    ? Prefer::kHtml
                        : options.Alternative == ShownAlternative::kPlain ? Prefer::kPlainAlways
                                                                          : Prefer::kPlain;
  ReaderView view(doc, reader, shown, ReaderOptions{options.Raw, text.Message(), prefer, options.Width});
  reader.Run(view);
}


// A text read by a job of its own: one in memory (a message of a mailbox,
// standard input) small enough that its output may wait in memory for its
// turn. Others are read in their turn, their output written as it comes.
constexpr uint64_t kViewedInMemoryUpTo = 1u << 20;

// One text for a job, with what comes before its output.
struct ViewUnit {
  std::string Heading;
  Text Body;
};

// What a job gives for one text: the output, with the lines of standard
// error in their places, or a note on the inputs.
struct ViewedText {
  std::string Heading;
  std::string Shown;
  UnitOutput Notes;
  bool Unread = false;
};

}  // namespace

int RunView(const txhost::FilterApi& api, const Options& options) {
  Output out;
  bool first = true;
  std::string input;
  bool unread = false;  // a text could not be read, and the run went on (--keep-going)
  const bool several = SeveralInputs(options);
  auto heading = [&](const Text& text) {
    std::string h;
    if (several && (first || text.Label() != input)) h = std::string(first ? "" : "\n") + InputHeading(text.Label());
    if (text.Message() > 0) {
      h += std::string(first || text.Message() == 1 ? "" : "\n") + "[message " + std::to_string(text.Message()) + "]\n";
    }
    first = false;
    input = text.Label();
    return h;
  };
  OrderedWork<ViewUnit, ViewedText> work(
      options.Jobs,
      [&](ViewUnit& unit, const std::atomic<bool>&) {
        ViewedText viewed;
        viewed.Heading = std::move(unit.Heading);
        Output held{Output::Held{}};
        viewed.Unread = !ReadOrNote(options, viewed.Notes, [&] { ViewText(api, unit.Body, options, held); });
        viewed.Shown = held.Take();
        return viewed;
      },
      [&](ViewedText& viewed) {
        out.Add(viewed.Heading);
        out.Add(viewed.Shown);
        viewed.Notes.Replay(out);
        if (viewed.Unread) unread = true;
      });
  const bool complete = work.Run([&] {
    return ForEachText(
        options,
        [&](Text&& text) {
          if (options.Jobs > 1 && text.InMemory() && text.Size() <= kViewedInMemoryUpTo) {
            const uint64_t bytes = text.Size();
            work.Add(ViewUnit{heading(text), std::move(text)}, bytes);
            return;
          }
          // In its turn, after the texts before it.
          work.Finish();
          out.Add(heading(text));
          UnitOutput note;
          if (!ReadOrNote(options, note, [&] { ViewText(api, text, options, out); })) unread = true;
          note.Replay(out);
        },
        [&](std::string line) {
          ViewedText noted;
          noted.Notes.Err(std::move(line));
          work.AddDone(std::move(noted));
        });
  });
  out.Flush();
  return complete && !unread ? kExitOk : kExitError;
}

}  // namespace txview
