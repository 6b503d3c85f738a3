#pragma once
// A shared library opened on its first use instead of at start, so a session
// that never needs it never pays for loading it and whatever it pulls in.
//
// The library is not linked: a stub source defines each of its functions the
// program calls, each one forwarding to the real function once the library is
// open. A function called without a stub therefore fails at link time.
#include <mutex>
#include <string>

namespace core {

class LazyLibrary {
 public:
  // `soname` is the versioned name the dynamic loader looks up ("libssh.so.4").
  explicit constexpr LazyLibrary(const char* soname) : soname_(soname) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // The named function, opening the library on the first call; null when
  // the library or the function cannot be loaded (both are logged).
  void* Symbol(const char* name);
  // Empty once the library is open; otherwise why it cannot be, naming it
  // ("libssh.so.4: cannot open shared object file: ..."). Opens it if that
  // has not been tried yet.
  const std::string& Error();

 private:
  void open();
  const char* soname_;
  std::once_flag once_;
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace core

// Defines `name`, declared by the library's own header, as a stub that calls
// the real function of `lib` and returns `fail` when it cannot be loaded.
// `params` is the parameter list with names, `args` the same names in a call.
#define DUET_LAZY_FUNCTION(lib, fail, ret, name, params, args)                          \
  ret name params {                                                                     \
    static const auto real = reinterpret_cast<decltype(&::name)>((lib).Symbol(#name)); \
    if (!real) return fail;                                                             \
    return real args;                                                                   \
  }
