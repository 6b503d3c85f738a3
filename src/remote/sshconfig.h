#pragma once
// The hosts of the user's SSH client configuration (~/.ssh/config). Only Host,
// HostName, Port, User and IdentityFile are read; the file is never written.
#include <string>
#include <string_view>
#include <vector>

#include "remote/host.h"

namespace remote {

// The hosts of ~/.ssh/config; empty without a home directory or a readable file.
std::vector<SSHHost> ParseSSHConfig();
std::vector<SSHHost> parseSSHConfigFile(const std::string& path);
// Expands "~/" and makes relative key paths relative to ~/.ssh, then cleans.
std::string resolveIdentityPath(const std::string& value);
bool isWildcardPattern(std::string_view name);

// The settings ssh_config gives an alias, as OpenSSH reads them: HostName
// (the alias itself when none), Port, User, identities, IdentitiesOnly,
// ProxyJump and ProxyCommand.
SSHHost ResolveHostAlias(const std::string& alias);
// Whether ssh_config says HashKnownHosts yes for the alias.
bool HashKnownHostsFor(const std::string& alias);

}  // namespace remote
