// The read call: hands UTF-16 text to its own reader and everything else to
// the line-by-line loop.
#include "proc.h"
#include "text.h"

using namespace txf;

uint16_t txf::ReadTextLines(Proc*, LineShower) { return 0; }

extern "C" uint32_t VwStreamRead(uint32_t, void* address) noexcept {
  Proc& proc = *ProcOf(address);
  // A restored snapshot carries the reader address of the instance it came
  // from; only this instance's own reader is ever used.
  SetScanReader(proc.Scan, StreamReaderOf(proc));
  OutMode(proc, 1, 0);
  if ((proc.Flags3 & kFlags3Unicode) != 0) return ReadUnicodeText(StreamReaderOf(proc), &proc);
  return ReadTextLines(&proc, proc.FileType == kTypeAscii7 || proc.FileType == kTypeAnsi7 ? EmitPlainLine : EmitLine);
}
