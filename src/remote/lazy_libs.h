#pragma once
// libssh and OpenSSL's libcrypto are opened on first use (libssh_lazy.cpp,
// libcrypto_lazy.cpp), so a session that never reaches a host never loads
// them, nor Kerberos and the rest that libssh pulls in.
#include "core/lazylib.h"

namespace remote::detail {

inline constinit core::LazyLibrary libssh("libssh.so.4");
inline constinit core::LazyLibrary libcrypto("libcrypto.so.3");

}  // namespace remote::detail
