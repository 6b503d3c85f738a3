/*
 * Opens the shared library at most once, guarded by a once flag, and looks up functions in it. A
 * failed open is kept as error text and logged.
 */
#include "core/lazylib.h"

#include <dlfcn.h>

#include "core/log.h"

namespace core {

void LazyLibrary::open() {
  std::call_once(once_, [this] {
    handle_ = ::dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
    if (handle_) return;
    const char* e = ::dlerror();
    // dlerror may return null, so the fallback message names the library itself.
    error_ = e ? e : std::string(soname_) + ": cannot be loaded";
    Log("[ERROR] %s", error_);
  });
}

void* LazyLibrary::Symbol(const char* name) {
  open();
  if (!handle_) return nullptr;
  void* fn = ::dlsym(handle_, name);
  if (!fn) {
    const char* e = ::dlerror();
    Log("[ERROR] %s: %s", soname_, e ? e : name);
  }
  return fn;
}

const std::string& LazyLibrary::Error() {
  open();
  return error_;
}

}  // namespace core
