// Registering a host's output routines the way the filter expects them:
// VwLocalUp first (every slot the do-nothing routine), then one routine for
// each id the filter calls, and the host's address as the first user word so
// that each call finds its host again. A host class provides the static
// routines OnChar ... OnControl and lets RegisterRoutines reach them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/filter_api.h"
#include "txfilter.h"

namespace txhost {

// Called before each entry point with its call written out, for traces.
using EntryTraceFn = std::function<void(const std::string& call)>;

template <class Host>
void RegisterRoutines(const FilterApi& api, void* proc, Host* host, const EntryTraceFn& trace) {
  uint32_t where = 0;
  if (trace) trace("VwLocalUp(0, &word, proc)");
  api.LocalUp(0, &where, proc);
  const struct {
    uint32_t Id;
    const char* Name;
    void* Routine;
  } routines[] = {
      {kOutChar, "OutChar", reinterpret_cast<void*>(&Host::OnChar)},
      {kOutSpecial, "OutSpecial", reinterpret_cast<void*>(&Host::OnSpecial)},
      {kOutBreak, "OutBreak", reinterpret_cast<void*>(&Host::OnBreak)},
      {kOutSection, "OutSection", reinterpret_cast<void*>(&Host::OnSection)},
      {kOutFailure, "OutFailure", reinterpret_cast<void*>(&Host::OnFailure)},
      {kOutTagBegin, "OutTagBegin", reinterpret_cast<void*>(&Host::OnTagBegin)},
      {kOutTagEnd, "OutTagEnd", reinterpret_cast<void*>(&Host::OnTagEnd)},
      {kOutMode, "OutMode", reinterpret_cast<void*>(&Host::OnMode)},
      {kOutObjectName, "OutObjectName", reinterpret_cast<void*>(&Host::OnObjectName)},
      {kOutObjectType, "OutObjectType", reinterpret_cast<void*>(&Host::OnObjectType)},
      {kOutControl, "OutControl", reinterpret_cast<void*>(&Host::OnControl)},
  };
  for (const auto& r : routines) {
    if (trace) trace("VwSetSoRtn(" + std::to_string(r.Id) + " " + r.Name + ", routine, proc)");
    api.SetSoRtn(r.Id, r.Routine, proc);
  }
  if (trace) trace("VwSetUser(host, 0, proc)");
  api.SetUser(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(host)), 0, proc);
}

}  // namespace txhost
