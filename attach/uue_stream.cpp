// The attachment stream: an I/O object of the host's own form over the
// decoded bytes of one announced attachment.
#include "proc.h"
#include "txfilter.h"

using namespace txf;

extern "C" {

uint32_t VwDoSpecial(uint32_t, uint32_t, uint32_t*, uint32_t, uint32_t, uint32_t, void* address) noexcept {
  return OutFailure(*ProcOf(address));
}
uint32_t UueClose(void*) noexcept { return 0; }
uint32_t UueRead(void*, void*, uint32_t, uint32_t*) noexcept { return kResultUueRefused; }
uint32_t UueSeek(void*, uint32_t, int32_t) noexcept { return kResultUueRefused; }
uint32_t UueTell(void*, uint32_t*) noexcept { return kResultUueRefused; }
uint32_t UueGetInfo(void*, uint32_t, void*) noexcept { return 0; }

}  // extern "C"
