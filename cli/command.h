// What the commands of txview share: the parsed command line, the exit
// statuses, and the one error type that ends a command with status 2.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "txfilter.h"

namespace txview {

constexpr int kExitOk = 0;
constexpr int kExitError = 2;

// html: attachments up to this size are put into the page as data: URIs;
// larger ones are written beside it.
constexpr uint64_t kInlineLimit = 1024 * 1024;

// view, html: the alternative of a multipart/alternative a reader is shown.
enum class ShownAlternative : uint8_t {
  kDefault,  // view: the plain text, but where it only points to the HTML; html: the HTML
  kPlain,    // --plain
  kHtml,     // --html
};

// view: HTML laid out as text is wrapped at this many columns.
constexpr unsigned kDefaultWidth = 76;
constexpr unsigned kMaxWidth = 10000;

struct Options {
  std::string Command = "view";
  std::vector<std::string> Files;  // the inputs, in order; "-" for standard input
  std::string FilesFrom;  // a list of more inputs, read after Files ("-": standard input); empty for none
  bool FilesNul = false;  // the list's paths end with NUL bytes, not line ends
  bool KeepGoing = false;  // an input that cannot be read is noted and the run goes on
  uint32_t FileType = kTypeAnsi8;
  std::string Charset;  // a charset name of mail that all text is read in; empty: the charset that applies
  std::string Library;
  bool Json = false;
  bool Force = false;
  bool Sync = false;  // extract, html: each file written is on the disk before it gets its name
  bool Raw = false;   // view: every line as the filter showed it
  ShownAlternative Alternative = ShownAlternative::kDefault;
  unsigned Width = kDefaultWidth;  // view: 0 for no wrapping
  bool RemoteImages = false;  // html: the pictures of a mail's HTML load from where they are
  std::string OutputDir = ".";
  bool ToStdout = false;   // extract: the one attachment goes to standard output (-o -)
  std::string OutputFile;  // html: the page; empty for standard output
  uint64_t InlineLimit = kInlineLimit;
  std::optional<uint32_t> Index;  // 1-based
  uint64_t IndexMessage = 0;      // with Index: the message of a mailbox (1-based), 0 when none was named
  std::optional<std::string> Name;
  bool Bodies = false;  // list, extract: the parts a reader is shown as text count as attachments too
  bool KeepCorrupt = false;  // extract: an attachment that fails its own checks is written all the same
  bool Quiet = false;  // no progress, no "wrote" lines, no notes that are no errors
  unsigned Jobs = 1;  // view, list, extract: the texts read at once, each by a thread of its own
};

// A failure of a command: one line for standard error, exit status 2.
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

// An input that cannot be read ("path: cause"): it ends the run, or with
// --keep-going only the input's own part of it.
class InputFailure : public Failure {
 public:
  explicit InputFailure(const std::string& message) : Failure(message) {}
};

// A message of a Maildir folder that a mail client took away while the run
// read the folder: it is left out, and the run goes on (exit status 2 at the
// end).
class VanishedMessage : public InputFailure {
 public:
  explicit VanishedMessage(const std::string& message) : InputFailure(message) {}
};

}  // namespace txview
