#pragma once
// The known_hosts check, kept apart from the SSH library so it can be tested on text.
#include <string>
#include <string_view>

#include "core/error.h"

namespace remote::detail {

// Accepts the server key (its base64 blob as in known_hosts) for host:port when
// `text` (a known_hosts file named `file`) lists it for that host. Hashed host
// entries, "[host]:port" forms, patterns with * ? and ! are understood; a key
// listed under @revoked is refused even if it is also listed as valid.
core::Status CheckKnownHosts(std::string_view text, std::string_view file, std::string_view host,
                             int port, std::string_view keyBlob64);

}  // namespace remote::detail
