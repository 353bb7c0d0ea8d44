// Arbitrary bytes read as a TNEF stream (the seeds are streams written from
// the format's definition), held to fuzz/tnef_checks.h.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/tnef_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  txview::Charsets charsets;
  txfuzz::CheckTnef(std::string(reinterpret_cast<const char*>(data), size), charsets);
  return 0;
}
