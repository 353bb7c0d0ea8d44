// The read call: picks the UTF-16 reader or the line-by-line loop.
#include "proc.h"
#include "text.h"

using namespace txf;

extern "C" uint32_t VwStreamRead(uint32_t, void* address) noexcept {
  Proc& proc = *ProcOf(address);
  OutMode(proc, 1, 0);
  return 0;
}
