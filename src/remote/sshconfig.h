#pragma once
// The user's SSH client configuration (~/.ssh/config), read as OpenSSH reads
// it: the first value of an option wins; Host blocks with * ? and ! patterns,
// Match blocks (all, host, originalhost, user, localuser, canonical, final;
// exec is never run, so its block does not apply), Include with globs,
// quoted values, "Key value" and "Key=value". The file is never written.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/host.h"

namespace remote {

// The hosts of ~/.ssh/config; empty without a home directory or a readable
// file. One host per name of a Host line that is not a pattern, in file order
// (included files where they are included), each with the settings OpenSSH
// would use for it.
std::vector<SSHHost> ParseSSHConfig();
std::vector<SSHHost> parseSSHConfigFile(const std::string& path);
// Expands "~/" and makes relative key paths relative to ~/.ssh, then cleans.
std::string resolveIdentityPath(const std::string& value);
bool isWildcardPattern(std::string_view name);

// The settings ssh_config gives an alias: HostName (the alias itself when
// none), Port, User, identities, IdentitiesOnly, ProxyJump and ProxyCommand.
SSHHost ResolveHostAlias(const std::string& alias);
// Whether ssh_config says HashKnownHosts yes for the alias.
bool HashKnownHostsFor(const std::string& alias);

namespace detail {

// Who is asking: the home directory (for ~, %d and relative Includes) and the
// local user (for %u, Match localuser, and Match user without a User).
struct SSHConfigContext {
  std::string Home, LocalUser;
  static SSHConfigContext Current();
};

// The values one alias gets from a file, as written (tokens not expanded);
// empty or unset: not given.
struct SSHConfigValues {
  std::string HostName, Port, User, ProxyJump, ProxyCommand;
  std::vector<std::string> IdentityFiles;
  std::optional<bool> IdentitiesOnly, HashKnownHosts;
};

SSHConfigValues resolveSSHConfig(const std::string& path, const std::string& alias, const SSHConfigContext& ctx);
// The values turned into a host: tokens (%h %p %r %u %d %n %%) and ~ expanded.
SSHHost hostFromValues(const std::string& alias, const SSHConfigValues& v, const SSHConfigContext& ctx);

}  // namespace detail
}  // namespace remote
