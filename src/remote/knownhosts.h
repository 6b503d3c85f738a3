#pragma once
// The known_hosts check, kept apart from the SSH library so it can be tested on text.
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace remote::detail {

// Glob match with * and ?, as OpenSSH's match_pattern; case as given
// (known_hosts folds it first, ssh_config patterns keep it).
bool GlobMatch(std::string_view s, std::string_view p);

struct KnownHostsVerdict {
  enum Kind { Accepted, Unknown, Changed, Revoked };
  Kind kind = Unknown;
  int line = 0;  // for Changed and Revoked: the line (1-based) that decided it
};

// Looks the server key (its base64 blob as in known_hosts) up for host:port in
// `text`. Hashed host entries (of the lower-cased name), "[host]:port" forms,
// patterns with * ? and ! are understood; a line whose key-type word is not
// the type inside its key is ignored; a key listed under @revoked is refused
// even if it is also listed as valid. As OpenSSH does, a host on another port
// that has no line of its own is accepted by a port-less line with this key.
// Changed: a line for the host holds another key of the same type.
KnownHostsVerdict LookupKnownHosts(std::string_view text, std::string_view host, int port,
                                   std::string_view keyBlob64);

// The verdict as an error (success when accepted), naming `file` and the line.
core::Status CheckKnownHosts(std::string_view text, std::string_view file, std::string_view host,
                             int port, std::string_view keyBlob64);

// The key types that known_hosts lists for host:port, in file order, without
// repeats (the port-less name included for other ports, as in the lookup).
std::vector<std::string> KnownHostKeyTypes(std::string_view text, std::string_view host, int port);

// The key type inside a public key blob ("ssh-ed25519"), or "" if malformed.
std::string BlobKeyType(std::string_view keyBlob64);

// The name under which known_hosts lists host:port: "host" or "[host]:port".
std::string KnownHostsName(std::string_view host, int port);
// "|1|salt|hmac" for the lower-cased name, with a fresh salt.
std::string HashKnownHostsName(std::string_view name);

}  // namespace remote::detail
