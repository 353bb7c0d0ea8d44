// Finding the objects a reading announced and reading them through the
// attachment stream, as a host does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace txtest {

struct Announced {
  uint32_t Position = 0;
  uint32_t Kind = 0;
  std::string Name;
};

// The objects announced in the recording so far.
inline std::vector<Announced> AnnouncedObjects(const txtest::RecordingHost& host) {
  std::vector<Announced> out;
  std::string name;
  for (const txhost::HostCall& c : host.Calls()) {
    if (c.Id == kOutObjectName) name = c.Text;
    if (c.Id == kOutControl && c.Args[0] == kControlObjectPlace) out.push_back({c.Args[2], c.Args[3], name});
  }
  return out;
}

// Opens the stream of an announced object; null when VwDoSpecial fails.
inline void* OpenStream(void* proc, const Announced& object) {
  uint32_t out = 0;
  if (VwDoSpecial(0, object.Position, &out, object.Kind, 0, 0, proc) != 0) return nullptr;
  return reinterpret_cast<void*>(static_cast<uintptr_t>(out));
}

// Every byte from the stream's position on, read in chunks, each into a
// heap block of exactly the chunk's size, so that a sanitizer sees a read
// that stores behind its count.
inline std::string ReadRest(void* stream, uint32_t chunk = 3000) {
  std::string out;
  const std::unique_ptr<char[]> buf(new char[chunk]);
  for (;;) {
    uint32_t got = 0;
    if (UueRead(stream, buf.get(), chunk, &got) != 0 || got == 0) break;
    out.append(buf.get(), got);
  }
  return out;
}

// Reads the text to its end and the first announced object whole.
inline std::string FirstAttachment(Doc& doc) {
  doc.ReadToEnd();
  const std::vector<Announced> objects = AnnouncedObjects(doc.Host());
  if (objects.empty()) return "<no object>";
  void* s = OpenStream(doc.Proc(), objects[0]);
  if (s == nullptr) return "<no stream>";
  std::string data = ReadRest(s);
  UueClose(s);
  return data;
}

}  // namespace txtest
