#pragma once
// What a connection may need from the user: the passphrase of a key, and the
// decision to trust a host whose key known_hosts does not list yet.
#include <functional>
#include <optional>
#include <string>

#include "core/error.h"

namespace remote {

// One question for the passphrase of an encrypted private key.
struct PassphraseRequest {
  std::string KeyFile;  // the private key's path
  int Attempt = 1;      // 1, 2 or 3; above 1 the previous answer was wrong
  // The text to show: "Enter passphrase for key '<path>': " on the first
  // attempt, "Bad passphrase, try again for '<path>': " on later ones.
  std::string Prompt;
};

// Answers a passphrase request: the passphrase, or nothing when the user
// declines (the key is then skipped). Called on the connecting task, at most
// three times per key. The answer is used once and wiped; it is never logged
// or stored.
using PassphrasePrompt = std::function<std::optional<std::string>(const PassphraseRequest&)>;

struct ConnectOptions {
  PassphrasePrompt Passphrase;  // empty: encrypted keys are skipped without asking
};

// A server (the host itself or a jump host) whose key known_hosts does not list.
struct UnknownHostKey {
  std::string Host;            // the name that was dialled (HostName)
  int Port = 22;
  std::string KeyType;         // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
  std::string Fingerprint;     // "SHA256:" and unpadded base64, as ssh-keygen -l prints it
  std::string KeyBase64;       // the key itself, as known_hosts writes it
  std::string KnownHostsFile;  // the file that was searched and that TrustHost appends to
  bool HashName = false;       // HashKnownHosts is yes for this host
};

// Why a connect failed. Err is the full error ("ssh dial 10.0.0.5:22: ...");
// UnknownHost is set when the only obstacle was a host key that known_hosts
// does not list: after the user agrees, TrustHost(*UnknownHost) and connect again.
// A changed or revoked key never sets it.
struct ConnectError {
  core::Error Err;
  std::optional<UnknownHostKey> UnknownHost;
  const std::string& Message() const { return Err.Message(); }
  const char* what() const { return Err.what(); }
};

// Appends the host's key to its known_hosts file (~/.ssh/known_hosts): one
// line "name type key", the name "host" or "[host]:port" (port other than 22),
// hashed when key.HashName. The directory is made 0700 and the file 0600 when
// missing; the file is only ever appended to, under an exclusive lock, never
// rewritten. Errors: "trust host %s: %w".
core::Status TrustHost(const UnknownHostKey& key);

}  // namespace remote
