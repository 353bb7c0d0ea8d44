// Arbitrary part files in memory under names with digit runs: the text is
// the first file, an attachment's data may continue in the others. Reads and
// seeks over the set are checked against a sequential read and against the
// set read one byte per read, and every part file the filter opened is
// closed again; also with an allocation failing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/common.h"
#include "tests/support/faulty_io.h"

namespace {

// Name schemes: a printf pattern for the part number.
const char* const kSchemes[] = {"set.%03u", "part%uof9.txt", "x%u.uue", "a1b%02u", "dir7/p%04u.bin", "%u"};

std::string PartName(uint8_t scheme, unsigned number) {
  char name[64];
  std::snprintf(name, sizeof name, kSchemes[scheme % (sizeof kSchemes / sizeof kSchemes[0])], number);
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  txfuzz::Input head(data, size);
  const uint8_t scheme = head.Byte();
  const unsigned first = head.Byte() % 12;  // number of the first file (9, 10, 11 cross a width)
  const uint8_t failing = head.Byte();      // a part whose Open fails (none when out of range)
  const uint8_t fault = head.Byte();        // an allocation that fails, as in ReadWithFailingAllocation
  const size_t opCount = head.Byte();
  const std::string ops = head.Take(4 * opCount);
  const std::string rest = head.Rest();

  // Files separated by a line "#~#".
  std::vector<std::string> files;
  for (size_t at = 0;;) {
    const size_t cut = rest.find("#~#\n", at);
    files.push_back(rest.substr(at, cut == std::string::npos ? std::string::npos : cut - at));
    if (cut == std::string::npos || files.size() == 8) break;
    at = cut + 4;
  }

  const std::string root = PartName(scheme, first);
  auto makeSet = [&](txtest::MemorySet& set) {
    for (size_t i = 0; i < files.size(); ++i) set.Add(PartName(scheme, first + static_cast<unsigned>(i)), files[i]);
    if (failing < files.size()) set.FailOpen(PartName(scheme, first + failing));
  };
  const size_t maxCalls = 4 * files[0].size() + 64;
  txtest::MemorySet set;
  makeSet(set);
  std::vector<txtest::Announced> objects;
  std::vector<std::string> bytes;
  {
    txtest::Doc doc(set.Root(root)->Io(), kTypeAnsi8, root.c_str());
    // One line per read call: a UTF-16 text returns only on an answer of 1.
    doc.Host().StopAtEveryBreak();
    TXF_CHECK(doc.ReadToEnd(static_cast<int>(maxCalls)) > 0, "reading did not end");
    txfuzz::Input opInput(reinterpret_cast<const uint8_t*>(ops.data()), ops.size());
    objects = txtest::AnnouncedObjects(doc.Host());
    bytes = txfuzz::CheckAttachments(doc.Proc(), objects, opInput, opCount, 2);
    TXF_CHECK(set.OpenCount() == 0, "%d part files left open", set.OpenCount());
    TXF_CHECK(VwStreamSeek(0, doc.Proc()) == kResultOk, "the text could not be put back");
  }
  {
    txtest::MemorySet slow;
    slow.SetMaxPerRead(1);
    makeSet(slow);
    txfuzz::ReadLineByLine(
        [&] { return std::make_unique<txtest::Doc>(slow.Root(root)->Io(), kTypeAnsi8, root.c_str()); }, objects,
        bytes, maxCalls);
  }
  for (const std::string& name : set.OpenRequests()) {
    TXF_CHECK(name.size() < 256, "a name of %zu bytes was asked for", name.size());
  }
  if ((fault & 0x7F) != 0) {
    txtest::MemorySet again;
    makeSet(again);
    txfuzz::ReadWithFailingAllocation(
        [&] { return std::make_unique<txtest::Doc>(again.Root(root)->Io(), kTypeAnsi8, root.c_str()); }, fault,
        objects, bytes, maxCalls);
    TXF_CHECK(again.OpenCount() == 0, "%d part files left open without memory", again.OpenCount());
  }
  return 0;
}
