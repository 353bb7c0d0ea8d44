// The yardstick of the read call: a loop in a 32-bit shared object that makes
// one indirect call per byte into its host, with the two user words, as the
// filter's character output does. Nothing else happens per byte.
#include <cstdint>

using CharRoutine = uint32_t (*)(uint32_t ch, uint32_t user1, uint32_t user2);

extern "C" [[gnu::visibility("default")]] void CallEachByte(const uint8_t* bytes, uint32_t count,
                                                            CharRoutine routine, uint32_t user1,
                                                            uint32_t user2) noexcept {
  for (uint32_t i = 0; i < count; ++i) routine(bytes[i], user1, user2);
}
