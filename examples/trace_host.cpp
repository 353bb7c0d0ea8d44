// trace_host: the trace of each FILE, every call between the host and the
// filter while the text is read and each announced object is opened, as
// txview trace prints it; built for Linux and for Windows from the host kit.
//
//   trace_host [--library PATH] [--codes] [--type ID]... FILE...
//   trace_host [--library PATH] [--type ID]... --extract DIR FILE...
//
// --library names the filter library (default: txfilter.dll beside the
// program on Windows, libtxfilter.so.0 where the loader looks elsewhere).
// --type gives a file type by its number (default 4005, "ANSI 8 bit"); with
// several types each file is traced once per type. --codes gives each
// character beyond ASCII by its code alone, without how the platform's
// conversion shows it. With more than one trace, each begins with
// a line "== FILE type ID". --extract writes, in place of the traces, the
// decoded bytes of every object each reading announces into DIR, as
// I.TYPE.N: the I-th FILE (from 1), the type, the N-th object (from 1).
// Exit status 0, 1 when a file could not be traced, 2 on a bad command line
// or a library that does not load.
#include <cstdio>
#include <cstdlib>
#include <memory>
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

// Reads the text to its end and writes each object's bytes, opened as it is
// announced, to prefix followed by its number.
void Extract(const txhost::FilterApi& api, const std::string& path, uint32_t type, const std::string& prefix) {
  txhost::Document doc(api);
  doc.SetKeepObjects(false);
  doc.Open(path, type);
  struct Writer : txhost::DocumentSink {
    Writer(txhost::Document& d, const std::string& p) : Doc(d), Prefix(p) {}
    void OnObject(const txhost::ObjectInfo& object) override {
      const std::string name = Prefix + std::to_string(object.Index + 1);
      std::unique_ptr<txhost::Attachment> stream = Doc.OpenObject(object);
      FILE* out = std::fopen(name.c_str(), "wb");
      if (out == nullptr) throw txhost::HostError(name + ": cannot be written");
      char buf[8192];
      bool written = true;
      for (uint32_t n; (n = stream->Read(buf, sizeof buf)) > 0;) written = written && std::fwrite(buf, 1, n, out) == n;
      if (std::fclose(out) != 0 || !written) throw txhost::HostError(name + ": cannot be written");
      stream->Close();
    }
    txhost::Document& Doc;
    const std::string& Prefix;
  } writer(doc, prefix);
  doc.ReadToEnd(writer);
}

}  // namespace

int main(int argc, char** argv) {
  std::string library = kDefaultLibrary;
  bool codes = false;
  std::string extract;
  std::vector<uint32_t> types;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--library" && i + 1 < argc) {
      library = argv[++i];
    } else if (arg == "--extract" && i + 1 < argc) {
      extract = argv[++i];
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
  size_t index = 0;
  for (std::string path : files) {
    ++index;
    for (char& c : path) {
      if (c == '\\') c = '/';  // the document driver takes folders by '/'
    }
    for (uint32_t type : types) {
      try {
        if (!extract.empty()) {
          Extract(filter.Api(), path, type, extract + "/" + std::to_string(index) + "." + std::to_string(type) + ".");
          continue;
        }
        if (headings) Write("== " + path + " type " + std::to_string(type) + "\n");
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
