#pragma once
// One SSH host as the user describes it: a plain value copied freely.
#include <string>
#include <vector>

namespace remote {

struct SSHHost {
  std::string Name;          // alias shown to the user; lookups ignore case
  std::string HostName;      // address or DNS name that is dialled
  std::string Port;          // decimal text; empty means 22
  std::string User;          // empty means $USER at connect time
  std::string IdentityFile;  // expanded path of a private key; empty means none
  std::string Password;      // empty means none
  bool FromSSHConfig = false;
  // Set from ssh_config (and ProxyJump from a saved host too):
  std::vector<std::string> ExtraIdentityFiles;  // further IdentityFile lines, tried in order after IdentityFile
  bool IdentitiesOnly = false;  // only the listed identities, agent keys included
  std::string ProxyJump;        // "[user@]host[:port]" hops separated by commas; "" or "none": direct
  std::string ProxyCommand;     // kept only to refuse it with a clear error

  // "host:port", always with a port.
  std::string Addr() const;
  // "web (ann@srv:2222)" or "web (srv)".
  std::string DisplayName() const;
  // Same endpoint reached the same way, as `ssh -G` would resolve both: equal
  // HostName (ignoring case), effective port and user, ProxyJump and
  // ProxyCommand. Anything unknown (an empty HostName) is never the same.
  bool SameAs(const SSHHost& other) const;

  bool operator==(const SSHHost&) const = default;
};

}  // namespace remote
