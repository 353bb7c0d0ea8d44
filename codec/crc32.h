// Internal to the filter; a host must not include this header.
// CRC-32 (the polynomial of zip, PNG and yEnc, reflected, 0xEDB88320): a
// running value over bytes given in pieces, and the value of two pieces
// joined from the values of each, so that the checks of a file's parts add
// up to the check of the whole without a second pass.
#pragma once

#include <cstdint>

namespace txf {

// The CRC-32 of the bytes so far is Crc32Update(0, ...) over them in order:
// the running value already has the usual inversions applied.
uint32_t Crc32Update(uint32_t crc, const uint8_t* bytes, uint32_t count);

// The CRC-32 of A followed by B, from that of A, that of B and B's length.
uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, uint32_t lengthB);

}  // namespace txf
