// Internal to the filter; a host must not include this header.
// The announcement of an encoded block as an embedded object.
#pragma once

#include "core/proc.h"

namespace txf {

// Announces the block that starts after line as an embedded object: its
// name, the position and kind word that open it again, its type and its
// label inside an object tag. Opens the block.
void AnnounceObject(LineRecord* line, Proc* proc);

}  // namespace txf
