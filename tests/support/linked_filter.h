// The entry points of a filter linked into the program (not loaded at run
// time), as the table of addresses a host holds: for the tests and the
// benchmarks, which call the filter directly.
#pragma once

#include "host/filter_api.h"

namespace txhost {

inline const FilterApi& LinkedFilterApi() {
  static const FilterApi api = [] {
    FilterApi a;
    a.GetRtns = &VwGetRtns;
    a.AllocProc = &VwAllocProc;
    a.FreeProc = &VwFreeProc;
    a.LocalUp = &VwLocalUp;
    a.LocalDown = &VwLocalDown;
    a.SetSoRtn = &VwSetSoRtn;
    a.SetUser = &VwSetUser;
    a.GetData = &VwGetData;
    a.SetData = &VwSetData;
    a.GetInfo = &VwGetInfo;
    a.StreamOpen = &VwStreamOpen;
    a.StreamClose = &VwStreamClose;
    a.StreamSeek = &VwStreamSeek;
    a.StreamTell = &VwStreamTell;
    a.StreamSection = &VwStreamSection;
    a.StreamRead = &VwStreamRead;
    a.DoSpecial = &VwDoSpecial;
    a.Close = &UueClose;
    a.Read = &UueRead;
    a.Seek = &UueSeek;
    a.Tell = &UueTell;
    a.GetInfoUue = &UueGetInfo;
    return a;
  }();
  return api;
}

}  // namespace txhost
