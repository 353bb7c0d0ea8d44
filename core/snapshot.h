// Internal to the filter; a host must not include this header.
// Snapshots of an instance: its save area copied out and back, and the one
// address a restored save area may carry from another instance.
#pragma once

#include <cstring>

#include "core/proc.h"

namespace txf {

inline void SaveSnapshot(const void* proc, void* save) { std::memcpy(save, proc, kSaveAreaSize); }
inline void RestoreSnapshot(void* proc, const void* save) { std::memcpy(proc, save, kSaveAreaSize); }

// A restored save area holds the scan state's reader address of the instance
// it was taken from, which may be closed or belong to another text. Every
// entry point that reads first points the scan state back at this
// instance's own reader, and takes that one.
inline Reader* RebindReader(Proc& proc) {
  Reader* reader = StreamReaderOf(proc);
  SetScanReader(proc.Scan, reader);
  return reader;
}

}  // namespace txf
