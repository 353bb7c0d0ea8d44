// txview's command line read into its options: the command, the files, each
// option with its checks, and the help text.
#include "cli/options.h"

#include <getopt.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

#include "cli/batch.h"
#include "host/file_types.h"
#include "mailtext/mail_charset.h"
#include "reader/attachment_info.h"

namespace txview {

// One fixed string, with nothing in it built from the tables below. An option added to
// kLongOptions, or a default or limit that changes in the code, has to be written here by hand as
// well, or the help and the parser drift apart.
const char* const kHelp = R"(usage: txview [view] FILE... [--raw] [--html | --plain] [--width N] [-j N] [options]
       txview list FILE... [--json] [-j N] [options]
       txview extract FILE... [-o DIR | -o -] [-n N | -n M.N | --name NAME] [--force] [--sync] [-j N] [options]
       txview view|list|extract --files-from LIST [-0] [--keep-going] [FILE...] [options]
       txview html FILE... [-o OUT.html [--force]] [--inline-limit SIZE] [--remote-images] [--plain] [--sync] [options]
       txview trace FILE... [options]
       txview --list-types | --help | --version

Reads text and mail files through the txfilter library, as a viewer does.
FILE is a file, "-" for standard input, a pipe or FIFO (read into memory, up
to 256 MiB), an mbox file or a Maildir folder (each message read on its own,
its attachments numbered M.N: message, attachment). Several are read one
after the other; list, extract and view read several texts at once
(--jobs), and give the same output, in the same order.

commands:
  view      the document in UTF-8, as a reader wants it: a mail's header
            block (From, Reply-To, To, Cc, Subject, Date, decoded), then
            its text without the raw header and the MIME structure (the
            plain-text alternative of a multipart/alternative, unless it
            only points to the HTML one; HTML as readable text), each
            attachment as a marked line (the default command)
  list      one line per attachment: number, name, encoding, decoded size,
            "inline text" for a text part, and for a set of numbered part
            files the files it spans. Attachments (parts in any encoding,
            attached messages, encoded blocks) are numbered 1, 2, ... in
            the order their parts begin, those within an attached message
            after it
  extract   writes the decoded attachments into DIR: all of them, or the
            one chosen by number or name; an existing file is kept and the
            new one gets a numeric suffix
  html      one self-contained HTML page (no scripts, nothing loaded from
            elsewhere): the header fields in a panel, the text as a reader
            is shown it (a mail's HTML, sanitized, in a sandboxed frame with
            its pictures in place; plain text with its links; the mail's
            source folded away), attached messages in frames of their own,
            and each attachment as a card in its place with a download
            link; PNG, JPEG and GIF pictures (known by their bytes) are
            shown. An attachment up to the inline limit is put into the
            page; a larger one is written beside the page (same safe names
            as extract, an existing file is kept and the new one gets a
            numeric suffix) and linked. Without -o the page goes to standard
            output and a larger attachment is left out: its card says so
  trace     every call between host and filter, one per line, decoded

options:
  --type ID|NAME    the file type, by id, by name (see --list-types) or by
                    a common name (utf-16, utf-16le, shift-jis, sjis, euc-jp,
                    gb2312, big5, koi8-r, latin2, mail, ...); default "ANSI 8
                    bit" (4005), which also recognises UTF-16 text by its
                    byte-order mark
  --charset NAME    read all text in this charset (utf-8, iso-8859-2,
                    koi8-r, ...) instead of the one that applies: a part's
                    declared charset, else UTF-8 where the text is UTF-8,
                    else the file type's
  --raw             view: everything as the filter showed it, the raw
                    header and the MIME structure too
  --html            view, html: the HTML alternative of a
                    multipart/alternative in place of the plain one (view
                    lays it out as text; html shows it by default)
  --plain           view, html: the plain-text alternative, always (by
                    default view shows the HTML where the plain one only
                    points to it, and html shows the HTML)
  --width N         view: HTML as text is wrapped at N columns (default 76;
                    0: not wrapped)
  --remote-images   html: the pictures a mail's HTML names on the web load
                    from there (by default each stands as a box naming its
                    host, and nothing is loaded)
  --json            list: one JSON object per line (JSON Lines)
  -o, --output DIR  extract: the folder to write into (default: .); "-"
                    writes the one attachment chosen to standard output
  -o, --output FILE html: the page to write (default: standard output); an
                    existing file is never replaced without --force
  -n, --index N     extract: only attachment N (M.N: attachment N of
                    message M of a mailbox), as numbered by list
  --name NAME       extract: only the attachments of that name
  --keep-corrupt    extract: write an attachment whose bytes fail their own
                    checks (a yEnc checksum or size, a TNEF checksum) all
                    the same, with a warning; without it such an attachment
                    is one error line and is not written
  --bodies          list, extract: the parts a reader is shown as text (a
                    mail's text, its HTML) count as attachments too
  --force           extract: replace existing files and links (nothing
                    else), and with -o - write to a terminal too; html:
                    replace the page and the files beside it
  --sync            extract, html: wait until each file written is on the
                    disk before it gets its name
  -j, --jobs N      view, list, extract: read N texts at once (files,
                    messages of a mailbox or a Maildir folder; view: the
                    messages of a mailbox), each by a thread of its own
                    (default: the processors txview may use, at most 128)
  --files-from LIST view, list, extract: read the paths of more inputs from
                    the file LIST ("-": standard input), one a line, after
                    the FILEs given
  -0, --null        the paths of LIST end with NUL bytes, not line ends
  --keep-going      view, list, extract: an input that cannot be read is one
                    line on standard error and the run goes on with the next
                    (exit status 2 at the end); without it the run stops
  --inline-limit SIZE
                    html: the largest attachment put into the page, in
                    bytes, or with K or M for KiB or MiB (default: 1M)
  --library PATH    the filter library (default: $TXF_LIBRARY, else
                    libtxfilter.so.0 from the library folder beside the
                    program's, else from where the system keeps libraries)
  -q, --quiet       no progress bar, no "wrote" lines and no notes of texts
                    without attachments; errors and warnings still show,
                    one line each
  --list-types      the file types and their ids
  -h, --help        this text
  --version         txview's version and the filter's build

examples:
  txview examples/modern.eml
  txview examples/report.eml
  txview --type ShiftJIS examples/shift-jis.txt
  txview list examples/modern.eml
  txview list --json examples/chart.eml
  txview extract examples/chart.eml -o out
  txview list --jobs 4 ~/Maildir
  find ~/Mail -name '*.eml' -print0 | txview list --json --files-from - -0
  txview extract examples/sunset.001 -n 1 -o out
  txview extract examples/modern.eml -n 2 -o - > picture.png
  txview view --html --width 100 examples/modern.eml
  txview html examples/sunset.001 -o sunset.html
  txview trace examples/report.eml | less
  txview - < examples/modern.eml

Exit status: 0 on success, 2 on any error (the message names the file and
the cause). extract and html -o name their files only when the whole run has
gone well: a failure or a signal leaves none of them. A text without
attachments is noted on standard error by list and extract ("no
attachments"), with status 0.
)";

namespace {

// Throws, so control does not come back to the caller. The parsers below lean on that: what
// follows a call to Usage runs only for input that passed the check. The message is given without
// a closing full stop, as the pointer to the help is appended to it.
[[noreturn]] void Usage(const std::string& message) {
  throw Failure(message + " (see txview --help)");
}

// N or M.N.
void ParseIndex(std::string_view text, Options* o) {
  // Parsed into locals first, so the options stay untouched when the text is refused.
  uint64_t message = 0;
  uint32_t index = 0;
  if (!ParseAttachmentNumber(text, &message, &index)) {
    Usage("not an attachment index: \"" + std::string(text) +
          "\" (attachments are numbered from 1, in a mailbox as MESSAGE.N)");
  }
  // Both halves are stored each time, so a second -n replaces the first one whole and no message
  // number of an earlier M.N stays behind with a new N.
  o->Index = index;
  o->IndexMessage = message;
}

// A number of jobs, 1 to kMaxJobs.
unsigned ParseJobs(std::string_view text) {
  unsigned n = 0;
  // from_chars takes neither leading blanks nor a plus sign, and for an unsigned type no minus
  // sign either, so " 4", "+4" and "-4" all fail with no digits read.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // ec covers text without leading digits and numbers too large for unsigned. The test of end
  // covers trailing characters: "4x" reads 4 and stops at the x, short of the end of the text.
  // Only then does the range of n mean anything.
  if (ec != std::errc() || end != text.data() + text.size() || n < 1 || n > kMaxJobs) {
    Usage("not a number of jobs: \"" + std::string(text) + "\" (1 to " + std::to_string(kMaxJobs) + ")");
  }
  return n;
}

// A number of columns, 0 to kMaxWidth.
unsigned ParseWidth(std::string_view text) {
  unsigned n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // No lower bound is tested: 0 is a valid width (not wrapped), and a negative number has already
  // failed in from_chars.
  if (ec != std::errc() || end != text.data() + text.size() || n > kMaxWidth) {
    Usage("not a width: \"" + std::string(text) + "\" (0 to " + std::to_string(kMaxWidth) + " columns; 0: not wrapped)");
  }
  return n;
}

// A size in bytes: digits, optionally followed by K (KiB) or M (MiB).
uint64_t ParseSize(std::string_view text) {
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Whatever from_chars left unread is the unit: "10M" gives n = 10 and unit "M". An empty text
  // leaves an empty unit too, but then ec is set and the check below refuses it.
  const std::string_view unit(end, static_cast<size_t>(text.data() + text.size() - end));
  // 0 stands for an unknown unit, such as the "KB" of "10KB", and is no usable scale. The
  // comparison is with the whole rest, so only a single letter is accepted.
  const uint64_t scale = unit.empty()                  ? 1
                         : unit == "K" || unit == "k" ? 1024
                         : unit == "M" || unit == "m" ? 1024 * 1024
                                                      : 0;
  // The order matters: scale == 0 must be ruled out before the division. The last test keeps n *
  // scale from wrapping around: with K the largest n accepted is 18014398509481983, and one more
  // is refused instead of turning into 0.
  if (ec != std::errc() || scale == 0 || n > UINT64_MAX / scale) {
    Usage("not a size: \"" + std::string(text) + "\" (bytes, or a number with K or M)");
  }
  return n * scale;
}

// An exact comparison, case included. The same names are spelled out again in the checks of
// ParseCommandLine and in its message for an unknown command, so a new command has to be added in
// those places too.
bool IsCommand(std::string_view word) {
  return word == "view" || word == "list" || word == "extract" || word == "html" || word == "trace";
}

// A word that can only be meant as a command: letters, as commands are
// written, and no file of that name.
bool LooksLikeCommand(const std::string& word) {
  // Used to tell a mistyped command from a file name, so that "lst a.eml" is answered with the
  // list of commands and not with a complaint about a file "lst".
  if (word.empty() || word.size() > 32) return false;
  for (char c : word) {
    // A dot, a slash, a digit or a capital letter settles it: "report.eml" is a file name whether
    // or not the file exists, and the file system is not asked.
    if ((c < 'a' || c > 'z') && c != '-') return false;
  }
  struct stat st = {};
  // stat follows symbolic links and fails for other reasons than a missing file, so a link to
  // nowhere or a path that may not be searched counts as no file here.
  return stat(word.c_str(), &st) != 0;
}

// The options without a letter of their own, as getopt_long returns them.
enum LongOnly : int {
  // Starts above the values of a char, so that no code here can equal a short option's letter, the
  // 1 of a plain word, or the ':' and '?' that getopt_long returns for errors.
  kVersionOption = 256,
  kListTypesOption,
  kTypeOption,
  kLibraryOption,
  kCharsetOption,
  kRawOption,
  kJsonOption,
  kForceOption,
  kSyncOption,
  kInlineLimitOption,
  kNameOption,
  kKeepCorruptOption,
  kBodiesOption,
  kFilesFromOption,
  kKeepGoingOption,
  kHtmlOption,
  kPlainOption,
  kWidthOption,
  kRemoteImagesOption,
};

// With a null third field getopt_long returns the fourth one. Long options that have a letter
// return that letter, so one case in ParseCommandLine serves both forms. The last entry, all null,
// ends the table for getopt_long and for LongOptionsStartingWith. No value may be 0, since
// BadOption reads an optopt of 0 as "no such option".
const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersionOption},
    {"list-types", no_argument, nullptr, kListTypesOption},
    {"type", required_argument, nullptr, kTypeOption},
    {"library", required_argument, nullptr, kLibraryOption},
    {"charset", required_argument, nullptr, kCharsetOption},
    {"raw", no_argument, nullptr, kRawOption},
    {"html", no_argument, nullptr, kHtmlOption},
    {"plain", no_argument, nullptr, kPlainOption},
    {"width", required_argument, nullptr, kWidthOption},
    {"remote-images", no_argument, nullptr, kRemoteImagesOption},
    {"json", no_argument, nullptr, kJsonOption},
    {"force", no_argument, nullptr, kForceOption},
    {"sync", no_argument, nullptr, kSyncOption},
    {"output", required_argument, nullptr, 'o'},
    {"inline-limit", required_argument, nullptr, kInlineLimitOption},
    {"index", required_argument, nullptr, 'n'},
    {"name", required_argument, nullptr, kNameOption},
    {"quiet", no_argument, nullptr, 'q'},
    {"keep-corrupt", no_argument, nullptr, kKeepCorruptOption},
    {"bodies", no_argument, nullptr, kBodiesOption},
    {"jobs", required_argument, nullptr, 'j'},
    {"files-from", required_argument, nullptr, kFilesFromOption},
    {"null", no_argument, nullptr, '0'},
    {"keep-going", no_argument, nullptr, kKeepGoingOption},
    {nullptr, 0, nullptr, 0},
};

// "-" first: the words that are no options come back in their places (code
// 1), whatever POSIXLY_CORRECT says, so options may stand after the files;
// ":" next: a missing value is told apart from an unknown option.
constexpr char kShortOptions[] = "-:hqo:n:j:0";

// The long options a word abbreviates ("--keep" for two of them).
std::string LongOptionsStartingWith(std::string_view prefix) {
  std::string names;
  for (const option* opt = kLongOptions; opt->name != nullptr; ++opt) {
    // substr stops at the end of the name, so a name shorter than the prefix simply compares
    // unequal.
    if (std::string_view(opt->name).substr(0, prefix.size()) == prefix) {
      // The comma stands only between two names, and BadOption relies on it: a comma in the result
      // means more than one match. "--keep" gives "--keep-corrupt, --keep-going".
      names += names.empty() ? "--" : ", --";
      names += opt->name;
    }
  }
  return names;
}

// The one line for a word getopt_long could not read: word is the argument
// it was reading, code what it returned.
[[noreturn]] void BadOption(std::string_view word, int code) {
  if (word.substr(0, 2) == "--") {
    // Cuts off a joined value: "--raw=1" is reported as "--raw". Without a '=' find gives npos and
    // the whole word is kept.
    const std::string name(word.substr(0, word.find('=')));
    // getopt_long returns ':' for a missing value only because a ':' follows the '-' in
    // kShortOptions; otherwise this case would arrive as '?' like the others.
    if (code == ':') Usage("option " + name + " needs a value");
    // For a long option it knows but that was given an unwanted value, getopt_long sets optopt to
    // the option's value from the table; for an unknown or ambiguous one it sets 0. So "--raw=1"
    // ends here and "--rubbish" goes on.
    if (optopt != 0) Usage("option " + name + " takes no value");
    // A prefix that fits one option is accepted by getopt_long itself, so what arrives here fits
    // several options or none.
    const std::string candidates = LongOptionsStartingWith(name.substr(2));
    if (candidates.find(',') != std::string::npos) {
      Usage("option " + name + " is ambiguous (" + candidates + ")");
    }
    Usage("unknown option " + name);
  }
  // The letter comes from optopt and not from the word, since in a cluster the bad one may stand
  // anywhere: "-qx" is reported as "-x".
  const std::string name = std::string("-") + static_cast<char>(optopt);
  if (code == ':') Usage("option " + name + " needs a value");
  Usage("unknown option " + name);
}
}  // namespace

// Works in two passes. The loop reads each option, checks its value on its own and collects the
// plain words; only afterwards is the command known, as it may follow its options ("--json list
// a.eml"), so the checks of which option goes with which command come after the loop. The three
// flags are only ever set to true here, so the caller has to start them at false. getopt_long
// keeps its place in global variables, so two calls must not run at the same time.
Options ParseCommandLine(int argc, char** argv, bool* help, bool* version, bool* listTypes) {
  Options o;
  std::vector<std::string> words;
  // These record that an option was given, whatever its value. The value alone cannot tell: "list
  // --width 76" names the default width and is still to be refused.
  bool jsonSet = false, forceSet = false, outSet = false, limitSet = false, syncSet = false, rawSet = false;
  bool jobsSet = false, listSet = false, bodiesSet = false, corruptSet = false, widthSet = false, remoteSet = false,
       htmlSet = false, plainSet = false;
  // Keeps getopt_long from printing messages of its own; BadOption words them instead.
  opterr = 0;
  optind = 0;  // a whole new scan
  for (;;) {
    // getopt_long leaves optind at the word it reads until it is done with
    // it, a cluster of short options included.
    const int at = optind > 0 ? optind : 1;
    // The position is taken before this call because afterwards optind may already point past the
    // word, and BadOption needs the word itself. On the first round optind is still 0, and 1
    // stands in for it.
    const int code = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    // Returned at the end of the words or at a "--", with optind then at the first word not yet
    // read.
    if (code == -1) break;
    switch (code) {
      // A word that is no option, or a lone "-". They arrive in the order of the command line,
      // which is what makes words[0] the candidate for the command.
      case 1:
        words.emplace_back(optarg);
        break;
      // The scan goes on after this one and the next two, so a bad option or value later in the
      // line is still an error. Only the checks after the loop are skipped.
      case 'h':
        *help = true;
        break;
      case kVersionOption:
        *version = true;
        break;
      case kListTypesOption:
        *listTypes = true;
        break;
      case kTypeOption:
        if (!txhost::ParseFileType(optarg, &o.FileType)) {
          Usage("unknown file type \"" + std::string(optarg) + "\"; txview --list-types shows the known ones");
        }
        break;
      case kLibraryOption:
        o.Library = optarg;
        break;
      // The braces give known a scope of its own; without them the later case labels would jump
      // past its initialization, which does not compile.
      case kCharsetOption: {
        o.Charset = optarg;
        Charsets known;
        // The lookup serves only to refuse a wrong name early; the options keep the name as it was
        // typed.
        if (known.Find(o.Charset) == nullptr) Usage("unknown charset \"" + o.Charset + "\"");
        break;
      }
      case kRawOption:
        o.Raw = rawSet = true;
        break;
      // Of --html and --plain the later one sets Alternative, but both flags stay set, which is
      // how the check after the loop notices that both were given.
      case kHtmlOption:
        o.Alternative = ShownAlternative::kHtml;
        htmlSet = true;
        break;
      case kPlainOption:
        o.Alternative = ShownAlternative::kPlain;
        plainSet = true;
        break;
      case kWidthOption:
        o.Width = ParseWidth(optarg);
        widthSet = true;
        break;
      case kRemoteImagesOption:
        o.RemoteImages = remoteSet = true;
        break;
      case kJsonOption:
        o.Json = jsonSet = true;
        break;
      case kForceOption:
        o.Force = forceSet = true;
        break;
      case kSyncOption:
        o.Sync = syncSet = true;
        break;
      case 'o':
        // Stored as a folder for the time being, even if it turns out to be the page of the html
        // command: the command may not have been read yet. It is moved to OutputFile at the end.
        o.OutputDir = optarg;
        outSet = true;
        if (o.OutputDir.empty()) Usage("the output path must not be empty");
        break;
      case kInlineLimitOption:
        o.InlineLimit = ParseSize(optarg);
        limitSet = true;
        break;
      case 'n':
        ParseIndex(optarg, &o);
        break;
      case kNameOption:
        o.Name = optarg;
        break;
      case 'q':
        o.Quiet = true;
        break;
      case kKeepCorruptOption:
        o.KeepCorrupt = corruptSet = true;
        break;
      case kBodiesOption:
        o.Bodies = bodiesSet = true;
        break;
      case 'j':
        o.Jobs = ParseJobs(optarg);
        jobsSet = true;
        break;
      case kFilesFromOption:
        o.FilesFrom = optarg;
        // An empty FilesFrom means below that no list was given, so an empty value has to be
        // refused here or the option would be silently ignored.
        if (o.FilesFrom.empty()) Usage("the list of --files-from must not be empty");
        break;
      // listSet is shared with --keep-going: both are bound to the same commands, so one flag is
      // enough for that check.
      case '0':
        o.FilesNul = listSet = true;
        break;
      case kKeepGoingOption:
        o.KeepGoing = listSet = true;
        break;
      default:
        // Both ':' and '?' end up here. The bound matters because argv[argc] is a null pointer,
        // from which no string_view may be made.
        BadOption(at < argc ? argv[at] : "", code);
    }
  }
  // "--" ends the options: every word after it is a file.
  for (int i = optind; i < argc; ++i) words.emplace_back(argv[i]);
  // Has to come before the checks below, or "txview --help" would fail for want of a file.
  if (*help || *version || *listTypes) return o;
  // Only the first word can be the command; without one there, Command keeps the default of
  // Options. A file that bears a command's name can be given as "./list" or after a command.
  if (!words.empty() && IsCommand(words[0])) {
    o.Command = words[0];
    words.erase(words.begin());
  } else if (words.size() > 1 && LooksLikeCommand(words[0])) {
    // Only with more words after it: a single unknown word is taken as a file, and any error about
    // it is left to the reading of that file.
    Usage("unknown command \"" + words[0] + "\" (the commands are view, list, extract, html and trace)");
  }
  // A list from --files-from is enough by itself. The list is not opened here, so one without any
  // paths is not noticed at this point.
  if (words.empty() && o.FilesFrom.empty()) Usage("no file given");
  o.Files = std::move(words);
  const bool readsList = o.Command == "view" || o.Command == "list" || o.Command == "extract";
  if ((!o.FilesFrom.empty() || listSet) && !readsList) {
    Usage("--files-from, -0 and --keep-going go with view, list and extract only");
  }
  if (o.FilesNul && o.FilesFrom.empty()) Usage("-0 goes with --files-from");
  // Standard input can be read through only once, so the list and a mail cannot both come from it.
  if (o.FilesFrom == "-" && std::find(o.Files.begin(), o.Files.end(), "-") != o.Files.end()) {
    Usage("standard input is the list of --files-from, so it cannot be an input too");
  }
  if (jsonSet && o.Command != "list") Usage("--json goes with list only");
  if (rawSet && o.Command != "view") Usage("--raw goes with view only");
  if (widthSet && o.Command != "view") Usage("--width goes with view only");
  if ((htmlSet || plainSet) && o.Command != "view" && o.Command != "html") {
    Usage("--html and --plain go with view and html only");
  }
  // Without this the later of the two would quietly win, as both write the same field.
  if (htmlSet && plainSet) Usage("choose --html or --plain, not both");
  if (remoteSet && o.Command != "html") Usage("--remote-images goes with html only");
  if ((forceSet || outSet || syncSet) && o.Command != "extract" && o.Command != "html") {
    Usage("-o, --force and --sync go with extract and html only");
  }
  // These two need no flag like the others: neither is set unless its option was given.
  if ((o.Index || o.Name) && o.Command != "extract") Usage("-n and --name go with extract only");
  if (limitSet && o.Command != "html") Usage("--inline-limit goes with html only");
  if (jobsSet && o.Command != "list" && o.Command != "extract" && o.Command != "view") {
    Usage("--jobs goes with view, list and extract only");
  }
  if (bodiesSet && o.Command != "list" && o.Command != "extract") Usage("--bodies goes with list and extract only");
  if (corruptSet && o.Command != "extract") Usage("--keep-corrupt goes with extract only");
  // Asked only when no -j was given, so an explicit number is kept even if it exceeds the
  // processors.
  if (!jobsSet) o.Jobs = UsableProcessors();
  // For html the value of -o is a file: "-o out/a.html" ends as OutputFile "out/a.html" with
  // OutputDir back at ".". Without -o both fields keep their defaults.
  if (o.Command == "html" && outSet) {
    o.OutputFile = o.OutputDir;
    o.OutputDir = ".";
  }
  // Only the bare "-" means standard output; a folder of that name can be given as "./-".
  // OutputDir still holds "-" afterwards, so ToStdout has to be looked at before OutputDir is used
  // as a folder.
  if (o.Command == "extract" && o.OutputDir == "-") o.ToStdout = true;
  if (o.Index && o.Name) Usage("choose an attachment by -n or by --name, not both");
  return o;
}

}  // namespace txview
