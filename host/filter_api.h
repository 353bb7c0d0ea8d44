// The filter's entry points as a table of addresses, the way a viewer host
// holds them: loaded from the shared library at run time, or taken from a
// filter linked into the program.
#pragma once

#include <string>

#include "txfilter.h"

namespace txhost {

struct FilterApi {
  decltype(&::VwGetRtns) GetRtns = nullptr;
  decltype(&::VwAllocProc) AllocProc = nullptr;
  decltype(&::VwFreeProc) FreeProc = nullptr;
  decltype(&::VwLocalUp) LocalUp = nullptr;
  decltype(&::VwLocalDown) LocalDown = nullptr;
  decltype(&::VwSetSoRtn) SetSoRtn = nullptr;
  decltype(&::VwSetUser) SetUser = nullptr;
  decltype(&::VwGetData) GetData = nullptr;
  decltype(&::VwSetData) SetData = nullptr;
  decltype(&::VwGetInfo) GetInfo = nullptr;
  decltype(&::VwStreamOpen) StreamOpen = nullptr;
  decltype(&::VwStreamClose) StreamClose = nullptr;
  decltype(&::VwStreamSeek) StreamSeek = nullptr;
  decltype(&::VwStreamTell) StreamTell = nullptr;
  decltype(&::VwStreamSection) StreamSection = nullptr;
  decltype(&::VwStreamRead) StreamRead = nullptr;
  decltype(&::VwDoSpecial) DoSpecial = nullptr;
  decltype(&::UueClose) Close = nullptr;
  decltype(&::UueRead) Read = nullptr;
  decltype(&::UueSeek) Seek = nullptr;
  decltype(&::UueTell) Tell = nullptr;
  decltype(&::UueGetInfo) GetInfoUue = nullptr;

};

// The filter library loaded at run time; closed with this object.
class FilterLibrary {
 public:
  FilterLibrary() = default;
  ~FilterLibrary();
  FilterLibrary(const FilterLibrary&) = delete;
  FilterLibrary& operator=(const FilterLibrary&) = delete;

  // Loads the library at path: the routine table of VwGetRtns for the entry
  // points it lists, the attachment-stream entry points by name. On failure
  // answers false and says why in error.
  bool Load(const std::string& path, std::string* error);
  const FilterApi& Api() const { return api_; }
  // The file the library was loaded from, with every link resolved (a name
  // without a slash is looked for where the loader looks); empty when none
  // is loaded.
  std::string Path() const;

 private:
  void* handle_ = nullptr;
  FilterApi api_;
};

}  // namespace txhost
