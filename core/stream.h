// Internal to the filter; a host must not include this header.
// Binding an instance to one text stream: the open with its character-set
// choice, the close, and the seek and tell of the resume protocol.
#pragma once

#include <cstdint>

#include "core/proc.h"

namespace txf {

// Wraps the host's object (or the one it delivers) in a reader, tells the
// host the character set through info (when given), looks for a byte-order
// mark where the file type allows one and resets the scanning state. Without
// an object, or without memory for the reader, the text reads as empty.
// Answers 0.
uint32_t OpenStream(Proc& proc, HostIo* object, uint32_t fileType, const char* name, void* info);
// Frees the name copy and the reader; the host's object stays open. A second
// close finds nothing to free.
void CloseStream(Proc& proc);
// Puts the reader at SeekPos: kResultOk, or kResultSeekFailed when the
// object's Seek failed or there is no reader.
uint32_t SeekStream(Proc& proc);
// Records the reader's position in SeekPos (0 without a reader).
void TellStream(Proc& proc);

}  // namespace txf
