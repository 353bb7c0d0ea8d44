// Loading the filter library the way a viewer does: dlopen (LoadLibrary on
// Windows), VwGetRtns for the routine table, and the attachment-stream entry
// points by name.
#include "host/filter_api.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#endif

#include <climits>
#include <cstdint>
#include <cstdlib>

namespace txhost {
namespace {

#if defined(_WIN32)
void* OpenLibrary(const std::string& path, std::string* error) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr && error != nullptr) {
    *error = path + ": cannot load the library (error " + std::to_string(GetLastError()) + ")";
  }
  return reinterpret_cast<void*>(module);
}
void* Symbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void CloseLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void* OpenLibrary(const std::string& path, std::string* error) {
  // RTLD_NOW binds every undefined function here, so a library with a missing dependency fails at
  // load and not in the middle of a later call; RTLD_LOCAL keeps its symbols out of lookups by
  // libraries loaded afterwards.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr && error != nullptr) *error = dlerror();
  return handle;
}
void* Symbol(void* handle, const char* name) { return dlsym(handle, name); }
void CloseLibrary(void* handle) { dlclose(handle); }
#endif

// Turns a 32-bit table word into a typed pointer, widening it with zeros where pointers are
// larger. A word of 0 comes out null, which Load's completeness check relies on.
template <class Fn>
void FromWord(Fn& fn, uint32_t word) {
  fn = reinterpret_cast<Fn>(static_cast<uintptr_t>(word));
}

// Writes fn even when the lookup fails, so a missing entry point leaves it null.
template <class Fn>
bool ByName(void* handle, const char* name, Fn& fn, std::string* error) {
  fn = reinterpret_cast<Fn>(Symbol(handle, name));
  if (fn == nullptr && error != nullptr) *error = std::string("the filter library has no entry point ") + name;
  return fn != nullptr;
}

}  // namespace

bool FilterLibrary::Load(const std::string& path, std::string* error) {
  // A loaded object keeps its library for life: a second Load is refused before api_ changes.
  // After a failed Load, handle_ is still null and another try is allowed.
  if (handle_ != nullptr) return false;
  FilterApi& a = api_;
  void* handle = OpenLibrary(path, error);
  if (handle == nullptr) return false;
  if (!ByName(handle, "VwGetRtns", a.GetRtns, error)) {
    CloseLibrary(handle);
    return false;
  }
  // Zeroed first, so a slot that GetRtns leaves unwritten becomes a null pointer below.
  uint32_t table[kRoutineTableSize] = {};
  a.GetRtns(table, kRoutineTableSize);
  FromWord(a.StreamOpen, table[kRtnStreamOpen]);
  FromWord(a.StreamSection, table[kRtnStreamSection]);
  FromWord(a.StreamRead, table[kRtnStreamRead]);
  FromWord(a.StreamTell, table[kRtnStreamTell]);
  FromWord(a.StreamSeek, table[kRtnStreamSeek]);
  FromWord(a.GetInfo, table[kRtnGetInfo]);
  FromWord(a.GetData, table[kRtnGetData]);
  FromWord(a.SetData, table[kRtnSetData]);
  FromWord(a.LocalUp, table[kRtnLocalUp]);
  FromWord(a.LocalDown, table[kRtnLocalDown]);
  FromWord(a.AllocProc, table[kRtnAllocProc]);
  FromWord(a.FreeProc, table[kRtnFreeProc]);
  FromWord(a.SetUser, table[kRtnSetUser]);
  FromWord(a.SetSoRtn, table[kRtnSetSoRtn]);
  FromWord(a.StreamClose, table[kRtnStreamClose]);
  FromWord(a.DoSpecial, table[kRtnDoSpecial]);
  // The chain stops at the first missing name, so error names that one.
  const bool named = ByName(handle, "UueClose", a.Close, error) && ByName(handle, "UueRead", a.Read, error) &&
                     ByName(handle, "UueSeek", a.Seek, error) && ByName(handle, "UueTell", a.Tell, error) &&
                     ByName(handle, "UueGetInfo", a.GetInfoUue, error);
  // Only these four table routines are required; the other table pointers may still be null after
  // a successful Load.
  if (!named || a.StreamOpen == nullptr || a.StreamRead == nullptr || a.AllocProc == nullptr || a.DoSpecial == nullptr) {
    if (named && error != nullptr) *error = "the filter library's routine table is incomplete";
    CloseLibrary(handle);
    // The pointers were written straight into api_ and lead into the library just closed, so they
    // are all reset to null.
    api_ = FilterApi{};
    return false;
  }
  handle_ = handle;
  return true;
}

std::string FilterLibrary::Path() const {
#if defined(_WIN32)
  char path[MAX_PATH];
  const DWORD n = handle_ != nullptr ? GetModuleFileNameA(static_cast<HMODULE>(handle_), path, sizeof path) : 0;
  // A path that does not fit returns the full buffer size, so n equal to MAX_PATH means a cut name
  // and gives the empty string.
  return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
#else
  link_map* map = nullptr;
  if (handle_ == nullptr || dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return "";
  char resolved[PATH_MAX];
  // When the path cannot be resolved, the loader's own name for the library is the answer.
  return realpath(map->l_name, resolved) != nullptr ? resolved : map->l_name;
#endif
}

// Pointers copied from Api() must not be called after this.
FilterLibrary::~FilterLibrary() {
  if (handle_ != nullptr) CloseLibrary(handle_);
}

}  // namespace txhost
