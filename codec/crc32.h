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

// A CRC-32 taken over pieces of any size without reducing it after each:
// with carry-less multiplication the bytes are folded sixty-four at a time,
// those short of that held until more come, and the value is made when it
// is asked for. A plain record; Crc32Begin starts it.
struct Crc32Run {
  uint8_t Lanes[64];   // the folded state, four lanes of 128 bits
  uint8_t Held[64];    // bytes not folded yet
  uint32_t HeldCount;  // their number
  uint32_t Register;   // without carry-less multiplication: the register so far
  uint32_t Folding;    // 1 once the lanes hold bytes
};
void Crc32Begin(Crc32Run* run);
void Crc32Add(Crc32Run* run, const uint8_t* bytes, uint32_t count);
// The CRC-32 of every byte added since Crc32Begin.
uint32_t Crc32Value(const Crc32Run* run);

// The CRC-32 of A followed by B, from that of A, that of B and B's length.
uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, uint32_t lengthB);

}  // namespace txf
