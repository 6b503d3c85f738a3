#pragma once
// One SSH connection over the SSH library, used by the SFTP engine and the
// command runner. The library's session may be used by one thread at a time:
// every call into it happens under the connection's fair I/O lock, taken inside
// the methods below, so callers on several threads simply call them.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <expected>
#include <vector>

#include "core/error.h"
#include "remote/auth.h"
#include "remote/host.h"

struct ssh_session_struct;
struct ssh_channel_struct;

namespace remote::detail {

// A first-come first-served lock, so that a long transfer taking the lock in a
// loop never starves a listing or a preview on the same connection.
class TicketLock {
 public:
  void lock();
  void unlock();
  bool try_lock();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t next_ = 0, serving_ = 0;
};

class Conn;

// One channel of a connection (the SFTP subsystem or one command).
class Channel {
 public:
  Channel(std::shared_ptr<Conn> conn, ssh_channel_struct* ch) : conn_(std::move(conn)), ch_(ch) {}
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  core::Status RequestSubsystem(const std::string& name);
  core::Status RequestExec(const std::string& command);
  // Waits up to timeoutMs for data; 0 bytes with *eof false means the wait ran out.
  core::Result<size_t> Read(void* buf, size_t n, int timeoutMs, bool isStderr, bool* eof);
  core::Status Write(const void* data, size_t n);
  // Tells the command its input has ended.
  core::Status SendEof();
  // The command's exit status after its output ended; -1 when none was sent.
  core::Result<int> ExitStatus();
  void Close();

 private:
  std::shared_ptr<Conn> conn_;
  ssh_channel_struct* ch_;
};

// The names of the authentication methods that a connect would offer, in order
// ("agent", "publickey <path>", "password", "keyboard-interactive"), or the error.
core::Result<std::vector<std::string>> AuthMethodNames(const SSHHost& host, const ConnectOptions& opts = {});

using DialResult = std::expected<std::shared_ptr<Conn>, ConnectError>;

class Conn : public std::enable_shared_from_this<Conn> {
 public:
  // Dials (through the host's jump hosts), checks each server's key against
  // known_hosts and authenticates. Errors: "ssh auth: %w", "ssh dial %s: %w".
  static DialResult Dial(const SSHHost& host, const ConnectOptions& opts);
  ~Conn();

  // A new session channel; "open session: %w" on failure.
  core::Result<std::unique_ptr<Channel>> OpenChannel();
  enum class KeepaliveResult { Alive, Gone, Unanswered };
  // Sends the OpenSSH keep-alive request and waits for its answer (a refusal
  // counts as alive). Unanswered: the server let the wait run out.
  KeepaliveResult Keepalive();
  // Marks the connection dead (a server that stopped answering); every later
  // call fails with err.
  void Break(const core::Error& err);
  // Closes the connection; calls racing with it end with "not connected" or a
  // transport error. Safe to call more than once.
  core::Status Close();
  bool IsClosed() const { return closed_.load(); }

 private:
  friend class Channel;
  Conn() = default;
  // Under the lock: "not connected" after Close, the breaking error, or success.
  core::Status usableLocked() const;
  core::Error libError(const char* what) const;

  struct Jump;
  // The hops, nearest first; the farthest goes first, as each rides on the one before.
  struct JumpList {
    std::vector<std::unique_ptr<Jump>> v;
    void clear();
    ~JumpList();
  };
  // Dials over an already connected socket (a TCP socket or one end of a jump
  // host's forwarding); the connection owns fd from here on.
  static DialResult dialOver(int fd, const SSHHost& host, const ConnectOptions& opts);

  TicketLock io_;
  JumpList jumps_;  // the hops this connection runs through
  ssh_session_struct* session_ = nullptr;
  int fd_ = -1;
  std::atomic<bool> closed_{false};
  std::atomic<bool> closing_{false};
  mutable std::mutex brokenMu_;
  std::unique_ptr<core::Error> broken_;
};

}  // namespace remote::detail
