#pragma once
// The saved hosts: an AES-256-GCM sealed JSON file (~/.config/duet/hosts.dat)
// under a per-installation key (~/.config/duet/.hosts-key), merged with the
// hosts of ~/.ssh/config.
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "remote/host.h"

namespace remote {

class HostStore;
// Opens the store under the home directory. Errors: "home dir: %w",
// "encryption key: %w", and the load errors ("decrypt hosts: %w", "parse hosts: %w").
core::Result<HostStore> NewHostStore();

// The store key at path: read when the file exists (an unreadable or malformed
// file is an error and is left alone), else made and written with mode 0600.
core::Result<std::string> loadOrCreateKey(const std::string& path);

class HostStore {
 public:
  // Appends the host (no check for an existing name) and saves.
  core::Status AddHost(SSHHost host);
  // Removes the first saved host whose name matches exactly and saves;
  // "host %q not found" otherwise.
  core::Status RemoveHost(const std::string& name);
  // Configuration hosts first (read afresh), then saved hosts whose name is
  // not already listed, ignoring case.
  std::vector<SSHHost> AllHosts() const;
  std::optional<SSHHost> FindByName(const std::string& name) const;

  core::Status Save() const;
  core::Status load();

  const std::vector<SSHHost>& SavedHosts() const { return customHosts_; }
  const std::string& ConfigPath() const { return configPath_; }

 private:
  friend core::Result<HostStore> NewHostStore();
  std::vector<SSHHost> customHosts_;
  std::string configPath_;
  std::string cipherKey_;
};

}  // namespace remote
