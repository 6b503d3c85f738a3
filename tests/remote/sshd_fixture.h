#pragma once
// A real OpenSSH server on 127.0.0.1 for the remote tests: its own host key,
// configuration, free port and throw-away client key; HOME points at a temp
// home whose known_hosts lists the server.
#include <signal.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "common/shell.h"
#include "remote/host.h"

namespace remote::testenv {

using testutil::Shell;
std::string MakeTempDir(const std::string& prefix);
std::string ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::string& data);
std::string CurrentUser();

class SshServer {
 public:
  struct Options {
    bool usePam = false;
    std::string extraConfig;
    // The sftp subsystem's command line; empty: OpenSSH's sftp-server in Work().
    // "{work}" and "{dir}" stand for Work() and Dir().
    std::string sftpCommand;
    // Host key types to make, each its own HostKey ("ed25519", "ecdsa", "rsa").
    std::vector<std::string> hostKeyTypes = {"ed25519"};
  };
  // Starts a server; on failure returns null and tells why.
  static std::unique_ptr<SshServer> Start(const Options& opt, std::string* why);
  ~SshServer();

  int Port() const { return port_; }
  const std::string& Dir() const { return dir_; }      // everything of this server
  const std::string& Home() const { return home_; }    // HOME of the client side
  const std::string& Work() const { return work_; }    // the SFTP start directory
  const std::string& ClientKey() const { return clientKey_; }
  const std::string& HostKeyLine() const { return hostKeyLine_; }  // "type base64" of the first key
  // "type base64" of the host key of the given type ("ed25519", "ecdsa", "rsa").
  std::string HostKeyLineOf(const std::string& type) const;
  // A host for this server, logged in as the current user with the client key.
  SSHHost Host() const;
  // Writes known_hosts with the given text (default: this server's key).
  void WriteKnownHosts(const std::string& text) const;
  std::string DefaultKnownHosts() const;
  // Kills the server and every process it started.
  void KillAll();
  // Stops (SIGSTOP) or resumes the processes serving connections, leaving the
  // kernel to acknowledge TCP: a server that no longer answers.
  void FreezeSessions(bool stop);
  // Kills the processes serving connections (as a crash or reboot of the
  // server would end them); the listener stays for new connections.
  void KillSessions();

 private:
  int port_ = 0;
  pid_t pid_ = -1;
  std::string dir_, home_, work_, clientKey_, hostKeyLine_;
};

// Two servers for a test suite: the first with the options given, the second
// plain; both or neither.
struct ServerPair {
  std::unique_ptr<SshServer> first, second;
  std::string why;  // why they are not running
  void Start(const SshServer::Options& firstOpt) {
    first = SshServer::Start(firstOpt, &why);
    if (first) second = SshServer::Start({}, &why);
    if (!second) first.reset();
  }
};

// A throw-away local user with a password (root only); removed on destruction.
class TempUser {
 public:
  static std::unique_ptr<TempUser> Create(const std::string& home, std::string* why);
  ~TempUser();
  std::string name, password;
};

// Sets HOME for the life of the object.
class ScopedHome {
 public:
  explicit ScopedHome(const std::string& home);
  ~ScopedHome();

 private:
  std::string old_;
  bool had_ = false;
};

}  // namespace remote::testenv
