// trace_host: the trace of each FILE, every call between the host and the
// filter while the text is read and each announced object is opened, as
// txview trace prints it; built for Linux and for Windows from the host kit.
//
//   trace_host [--library PATH] [--codes] [--type ID]... FILE...
//
// --library names the filter library (default: txfilter.dll beside the
// program on Windows, libtxfilter.so.0 where the loader looks elsewhere).
// --type gives a file type by its number (default 4005, "ANSI 8 bit"); with
// several types each file is traced once per type. --codes gives each
// character that is not printable ASCII by its code alone, without how the
// platform's conversion shows it. With more than one trace, each begins with
// a line "== FILE type ID". Exit status 0, 1 when a file could not be traced,
// 2 on a bad command line or a library that does not load.
#include <cstdio>
#include <cstdlib>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif
#include <string>
#include <string_view>
#include <vector>

#include "host/host_error.h"
#include "host/trace.h"

namespace {

#if defined(_WIN32)
constexpr const char* kDefaultLibrary = "txfilter.dll";
#else
constexpr const char* kDefaultLibrary = "libtxfilter.so.0";
#endif

int Usage() {
  std::fputs("usage: trace_host [--library PATH] [--codes] [--type ID]... FILE...\n", stderr);
  return 2;
}

void Write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

int main(int argc, char** argv) {
  std::string library = kDefaultLibrary;
  bool codes = false;
  std::vector<uint32_t> types;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--library" && i + 1 < argc) {
      library = argv[++i];
    } else if (arg == "--codes") {
      codes = true;
    } else if (arg == "--type" && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long type = std::strtoul(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || type > 0xFFFF) return Usage();
      types.push_back(static_cast<uint32_t>(type));
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage();
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) return Usage();
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY);  // the trace's lines end in "\n" alone, as on Linux
#endif
  if (types.empty()) types.push_back(kTypeAnsi8);

  txhost::FilterLibrary filter;
  std::string error;
  if (!filter.Load(library, &error)) {
    std::fprintf(stderr, "trace_host: %s\n", error.c_str());
    return 2;
  }
  int status = 0;
  const bool headings = files.size() * types.size() > 1;
  for (std::string path : files) {
    for (char& c : path) {
      if (c == '\\') c = '/';  // the document driver takes folders by '/'
    }
    for (uint32_t type : types) {
      if (headings) Write("== " + path + " type " + std::to_string(type) + "\n");
      try {
        txhost::TraceText(
            filter.Api(), [&](txhost::Document& doc) { doc.Open(path, type); }, Write, !codes);
      } catch (const txhost::HostError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "trace_host: %s\n", e.what());
        status = 1;
      }
    }
  }
  return std::fflush(stdout) == 0 ? status : 1;
}
