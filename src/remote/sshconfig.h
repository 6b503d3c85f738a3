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

}  // namespace remote
