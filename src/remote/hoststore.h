#pragma once
// The saved hosts: an AES-256-GCM sealed JSON file (~/.config/duet/hosts.dat)
// under a per-installation key (~/.config/duet/.hosts-key), merged with the
// hosts of ~/.ssh/config.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "remote/host.h"

namespace remote {

class HostStore;
// Opens the store under the home directory. The only error is "home dir: %w":
// a key file or a hosts file that cannot be used leaves the store open with
// the saved hosts unavailable (see SavedHostsUnavailable), so the hosts of
// ~/.ssh/config can still be reached; neither file is ever replaced then.
core::Result<HostStore> NewHostStore();

// The store key at path: read when the file exists (an unreadable or malformed
// file is an error and is left alone), else made and written with mode 0600.
core::Result<std::string> loadOrCreateKey(const std::string& path);

// Several duet instances share the store: every change takes an exclusive
// lock on ~/.config/duet/.hosts.lock, re-reads the file under it, changes
// and writes it, so no instance loses another's hosts.
class HostStore {
 public:
  // Re-reads the file under the lock and appends the host (no check for an
  // existing name), then saves.
  core::Status AddHost(SSHHost host);
  // Re-reads the file under the lock, removes the first saved host whose name
  // matches exactly and saves; "host %q not found" otherwise.
  core::Status RemoveHost(const std::string& name);
  // Re-reads the file under the lock, to see what other instances saved.
  core::Status Reload();
  // Empty while the saved hosts can be used; otherwise the status to show,
  // naming the file and what to do, e.g. "saved hosts unavailable: key file
  // /home/u/.config/duet/.hosts-key: illegal base64 data at input byte 0;
  // move it aside to start a new store". AddHost and RemoveHost then fail
  // with this text and nothing is written.
  const std::string& SavedHostsUnavailable() const { return unavailable_; }
  // Configuration hosts first (read afresh), then saved hosts whose name is
  // not already listed, ignoring case.
  std::vector<SSHHost> AllHosts() const;
  std::optional<SSHHost> FindByName(const std::string& name) const;

  // Writes the saved hosts as they are in memory (the caller holds the lock).
  core::Status Save() const;
  core::Status load();

  const std::vector<SSHHost>& SavedHosts() const { return customHosts_; }
  const std::string& ConfigPath() const { return configPath_; }

 private:
  friend core::Result<HostStore> NewHostStore();
  std::vector<SSHHost> customHosts_;
  core::Status changeLocked(const std::function<core::Status()>& change);
  std::string configPath_;
  std::string cipherKey_;
  std::string unavailable_;
};

}  // namespace remote
