// txview: the command its line names, the loading of the filter library,
// and the rule that every failure is one line on standard error and exit
// status 2.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/output_dir.h"
#include "host/file_types.h"

namespace txview {
namespace {

// The folder of the program's own file; empty when the system does not say
// (no /proc in a sandbox): never the current folder, which anyone may fill.
std::string ProgramDir() {
  std::vector<char> buf(4096);
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  std::string path(buf.data(), static_cast<size_t>(n));
  const size_t slash = path.find_last_of('/');
  if (path.empty() || path[0] != '/' || slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

// By default the library by its soname from the library folder of the tree
// txview is installed in (TXVIEW_LIBRARY_DIR, seen from the program's
// folder: the tree may have moved), or from build/lib beside build/bin;
// where neither holds it, the loader looks where the system keeps libraries.
std::string LibraryPath(const Options& options) {
  if (!options.Library.empty()) return options.Library;
  if (const char* env = std::getenv("TXF_LIBRARY"); env != nullptr && *env != '\0') return env;
  const std::string dir = ProgramDir();
  if (dir.empty()) return TXVIEW_LIBRARY_NAME;  // the loader's own search
  for (const char* folder : {TXVIEW_LIBRARY_DIR, "../lib"}) {
    std::string path = dir + "/" + folder + "/" + TXVIEW_LIBRARY_NAME;
    if (access(path.c_str(), F_OK) == 0) return path;
  }
  return TXVIEW_LIBRARY_NAME;
}

// Turns a failed load into a Failure that names the path tried. Version calls the library's own
// Load instead, because there a failed load must not end the command.
void Load(txhost::FilterLibrary& library, const std::string& path) {
  std::string error;
  if (!library.Load(path, &error)) throw Failure("cannot load the filter library " + path + ": " + error);
}

// Marks as default the same constant that Options starts FileType with, so the list follows if
// that default changes.
int ListTypes() {
  for (const txhost::FileTypeName& t : txhost::kFileTypeNames) {
    std::printf("%u  %s%s\n", t.Id, t.Name, t.Id == kTypeAnsi8 ? "  (default)" : "");
  }
  return kExitOk;
}

// A library that does not load is part of the answer here: it is reported on standard output with
// status 0, so the program's own version can be read on a system without the filter.
int Version(const Options& options) {
  std::printf("txview %s\n", TXVIEW_VERSION);
  const std::string path = LibraryPath(options);
  txhost::FilterLibrary library;
  std::string error;
  if (!library.Load(path, &error)) {
    std::printf("filter library %s: not loadable (%s)\n", path.c_str(), error.c_str());
    return kExitOk;
  }
  char date[12] = {};
  char time[9] = {};
  library.Api().GetInfo(date, kInfoBuildDate);
  library.Api().GetInfo(time, kInfoBuildTime);
  // The last byte of each buffer is set after the calls, so that printf finds an end inside it
  // even if the text filled the whole buffer.
  date[sizeof date - 1] = '\0';
  time[sizeof time - 1] = '\0';
  std::printf("filter library %s, built %s %s\n", library.Path().c_str(), date, time);
  return kExitOk;
}

}  // namespace

}  // namespace txview

int main(int argc, char** argv) {
  using namespace txview;
  WatchSignals();
  try {
    bool help = false, version = false, listTypes = false;
    const Options options = ParseCommandLine(argc, argv, &help, &version, &listTypes);
    if (help) {
      std::fputs(kHelp, stdout);
      return kExitOk;
    }
    if (version) return Version(options);
    if (listTypes) return ListTypes();
    txhost::FilterLibrary library;
    Load(library, LibraryPath(options));
    int status = kExitOk;
    if (options.Command == "view") {
      status = RunView(library.Api(), options);
    } else if (options.Command == "list") {
      status = RunList(library.Api(), options);
    } else if (options.Command == "extract") {
      status = RunExtract(library.Api(), options);
    } else if (options.Command == "html") {
      status = RunHtml(library.Api(), options);
    } else {
      status = RunTrace(library.Api(), options);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      ErrorLine(std::string("txview: standard output: ") + std::strerror(errno));
      return kExitError;
    }
    return status;
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fprintf(stderr, "txview: %s\n", std::strerror(ENOMEM));
    return kExitError;
  } catch (const std::exception& e) {
    ErrorLine("txview: ", e.what());
    return kExitError;
  }
}
