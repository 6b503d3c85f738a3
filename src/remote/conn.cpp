#include "remote/conn.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/server.h>  // ssh_send_keepalive is declared here but serves clients too
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "core/file.h"
#include "core/format.h"
#include "core/path.h"
#include "remote/knownhosts.h"

namespace remote::detail {

namespace {

constexpr int kConnectTimeoutSec = 15;
// A peer that stops acknowledging for this long is given up (TCP_USER_TIMEOUT);
// keep-alive probes find an idle dead peer in about the same time.
constexpr unsigned kUserTimeoutMs = 45000;
constexpr int kKeepIdleSec = 15, kKeepIntvlSec = 5, kKeepCnt = 6;
// Fast authenticated ciphers first: on loopback the cipher is the bottleneck.
constexpr const char* kCiphers =
    "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,"
    "aes128-ctr,aes192-ctr,aes256-ctr";

// A key passphrase is never asked for: an encrypted key is skipped.
int refusePassphrase(const char*, char*, size_t, int, int, void*) { return -1; }

struct KeyFree {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
using KeyPtr = std::unique_ptr<ssh_key_struct, KeyFree>;

KeyPtr loadPrivateKey(const std::string& path) {
  auto text = core::ReadFile(path);
  if (!text) return nullptr;
  ssh_key key = nullptr;
  if (ssh_pki_import_privkey_base64(text->c_str(), nullptr, refusePassphrase, nullptr, &key) != SSH_OK)
    return nullptr;
  return KeyPtr(key);
}

enum class AuthKind { PublicKey, Password, KeyboardInteractive };
struct AuthMethod {
  AuthKind kind;
  std::string source;
  KeyPtr key;
};

core::Result<std::vector<AuthMethod>> authMethodsForHost(const SSHHost& host) {
  std::vector<AuthMethod> out;
  if (!host.IdentityFile.empty()) {
    if (auto k = loadPrivateKey(host.IdentityFile))
      out.push_back({AuthKind::PublicKey, host.IdentityFile, std::move(k)});
  }
  if (!host.Password.empty()) {
    out.push_back({AuthKind::Password, "", nullptr});
    out.push_back({AuthKind::KeyboardInteractive, "", nullptr});
  }
  if (host.IdentityFile.empty() && host.Password.empty()) {
    if (auto home = core::localpath::HomeDir()) {
      for (const char* f : {"/.ssh/id_rsa", "/.ssh/id_ed25519", "/.ssh/id_ecdsa", "/.ssh/id_ecdsa_sk",
                            "/.ssh/id_ed25519_sk", "/.ssh/identity"}) {
        std::string p = *home + f;
        if (auto k = loadPrivateKey(p)) out.push_back({AuthKind::PublicKey, p, std::move(k)});
      }
    }
  }
  if (out.empty())
    return core::Fail(core::Errorf("no authentication methods available for host %q", host.Name));
  return out;
}

// TCP connect with a time-out; the socket comes back blocking, with the options
// that keep a dead peer from hanging us.
core::Result<int> dialTCP(const std::string& hostName, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(hostName.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) return core::Fail(core::Errorf("lookup %s: %s", hostName, gai_strerror(rc)));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(res, freeaddrinfo);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kConnectTimeoutSec);
  core::Error last("connect: no address");
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    core::UniqueFd fd(socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
    if (!fd.Valid()) {
      last = core::OsError("socket", errno);
      continue;
    }
    if (connect(fd.Get(), ai->ai_addr, ai->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        last = core::OsError("connect", errno);
        continue;
      }
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count());
      pollfd p{fd.Get(), POLLOUT, 0};
      int pr;
      do {
        pr = poll(&p, 1, left > 0 ? left : 0);
      } while (pr < 0 && errno == EINTR);
      if (pr == 0) {
        last = core::OsError("connect", ETIMEDOUT);
        continue;
      }
      int soerr = 0;
      socklen_t len = sizeof soerr;
      getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &soerr, &len);
      if (pr < 0 || soerr != 0) {
        last = core::OsError("connect", pr < 0 ? errno : soerr);
        continue;
      }
    }
    int flags = fcntl(fd.Get(), F_GETFL);
    fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
    int one = 1;
    setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd.Get(), SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    setsockopt(fd.Get(), IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleSec, sizeof kKeepIdleSec);
    setsockopt(fd.Get(), IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntvlSec, sizeof kKeepIntvlSec);
    setsockopt(fd.Get(), IPPROTO_TCP, TCP_KEEPCNT, &kKeepCnt, sizeof kKeepCnt);
    setsockopt(fd.Get(), IPPROTO_TCP, TCP_USER_TIMEOUT, &kUserTimeoutMs, sizeof kUserTimeoutMs);
    return fd.Release();
  }
  return core::Fail(last);
}

core::Status checkHostKey(ssh_session s, const SSHHost& host) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(s, &key) != SSH_OK) return core::Fail("no host key from server");
  KeyPtr owned(key);
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK) return core::Fail("cannot read the host key");
  std::string blob(b64);
  ssh_string_free_char(b64);
  auto home = core::localpath::HomeDir();
  if (!home) return core::Fail(core::Errorf("known_hosts: %w", home.error()));
  std::string file = core::path::Join(*home, ".ssh", "known_hosts");
  auto text = core::ReadFile(file);
  if (!text) return core::Fail(core::Errorf("known_hosts: %w", text.error()));
  int port = host.Port.empty() ? 22 : std::atoi(host.Port.c_str());
  return CheckKnownHosts(*text, file, host.HostName, port, blob);
}

std::string joinNames(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : " ") + x;
  return s;
}

// Offers the methods in order; fails with the list of what was tried.
core::Status authenticate(ssh_session s, std::vector<AuthMethod>& methods, const std::string& password) {
  std::vector<std::string> tried{"none"};
  int rc = ssh_userauth_none(s, nullptr);
  for (size_t i = 0; rc != SSH_AUTH_SUCCESS && i < methods.size(); i++) {
    if (rc == SSH_AUTH_ERROR) break;
    auto& m = methods[i];
    switch (m.kind) {
      case AuthKind::PublicKey:
        rc = ssh_userauth_publickey(s, nullptr, m.key.get());
        if (tried.back() != "publickey") tried.push_back("publickey");
        break;
      case AuthKind::Password:
        rc = ssh_userauth_password(s, nullptr, password.c_str());
        tried.push_back("password");
        break;
      case AuthKind::KeyboardInteractive:
        tried.push_back("keyboard-interactive");
        rc = ssh_userauth_kbdint(s, nullptr, nullptr);
        for (int rounds = 0; rc == SSH_AUTH_INFO && rounds < 16; rounds++) {
          int n = ssh_userauth_kbdint_getnprompts(s);
          for (int q = 0; q < n; q++) ssh_userauth_kbdint_setanswer(s, static_cast<unsigned>(q), password.c_str());
          rc = ssh_userauth_kbdint(s, nullptr, nullptr);
        }
        break;
    }
  }
  if (rc == SSH_AUTH_SUCCESS) return {};
  if (rc == SSH_AUTH_ERROR) return core::Fail(core::Errorf("authentication failed: %s", ssh_get_error(s)));
  return core::Fail(core::Errorf("unable to authenticate, attempted methods [%s], no supported methods remain",
                                 joinNames(tried)));
}

}  // namespace

core::Result<std::vector<std::string>> AuthMethodNames(const SSHHost& host) {
  auto m = authMethodsForHost(host);
  if (!m) return core::Fail(m.error());
  std::vector<std::string> out;
  for (const auto& x : *m) {
    switch (x.kind) {
      case AuthKind::PublicKey: out.push_back("publickey " + x.source); break;
      case AuthKind::Password: out.push_back("password"); break;
      case AuthKind::KeyboardInteractive: out.push_back("keyboard-interactive"); break;
    }
  }
  return out;
}

// --- TicketLock -------------------------------------------------------------

void TicketLock::lock() {
  std::unique_lock lk(mu_);
  uint64_t mine = next_++;
  cv_.wait(lk, [&] { return serving_ == mine; });
}

void TicketLock::unlock() {
  std::lock_guard lk(mu_);
  serving_++;
  cv_.notify_all();
}

bool TicketLock::try_lock() {
  std::lock_guard lk(mu_);
  if (serving_ != next_) return false;
  next_++;
  return true;
}

// --- Conn -------------------------------------------------------------------

core::Result<std::shared_ptr<Conn>> Conn::Dial(const SSHHost& host) {
  auto methods = authMethodsForHost(host);
  if (!methods) return core::Fail(core::Errorf("ssh auth: %w", methods.error()));
  std::string user = host.User;
  if (user.empty()) {
    const char* u = std::getenv("USER");
    user = u ? u : "";
  }
  std::string addr = host.Addr();
  auto dialErr = [&](const core::Error& e) { return core::Fail(core::Errorf("ssh dial %s: %w", addr, e)); };

  auto fd = dialTCP(host.HostName, host.Port.empty() ? "22" : host.Port);
  if (!fd) return dialErr(fd.error());

  std::shared_ptr<Conn> c(new Conn());
  c->session_ = ssh_new();
  if (!c->session_) {
    ::close(*fd);
    return dialErr(core::Error("cannot create an SSH session"));
  }
  ssh_session s = c->session_;
  socket_t sock = *fd;
  ssh_options_set(s, SSH_OPTIONS_FD, &sock);
  c->fd_ = *fd;
  int no = 0;
  long timeout = kConnectTimeoutSec;
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(s, SSH_OPTIONS_HOST, host.HostName.c_str());
  if (!user.empty()) ssh_options_set(s, SSH_OPTIONS_USER, user.c_str());
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
  ssh_options_set(s, SSH_OPTIONS_CIPHERS_C_S, kCiphers);
  ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C, kCiphers);
  if (ssh_connect(s) != SSH_OK) return dialErr(core::Error(ssh_get_error(s)));
  if (auto st = checkHostKey(s, host); !st) return dialErr(st.error());
  if (auto st = authenticate(s, *methods, host.Password); !st) return dialErr(st.error());
  return c;
}

Conn::~Conn() { (void)Close(); }

core::Status Conn::usableLocked() const {
  if (closed_.load() || !session_) return core::Fail(core::NotConnected());
  std::lock_guard lk(brokenMu_);
  if (broken_) return core::Fail(*broken_);
  return {};
}

core::Error Conn::libError(const char* what) const {
  if (closed_.load() || closing_.load() || !session_) return core::NotConnected();
  {
    std::lock_guard lk(brokenMu_);
    if (broken_) return *broken_;
  }
  std::string msg = ssh_get_error(session_);
  if (msg.empty()) msg = "connection lost";
  return what ? core::Errorf("%s: %s", what, msg) : core::Error(msg);
}

core::Result<std::unique_ptr<Channel>> Conn::OpenChannel() {
  std::lock_guard lk(io_);
  if (auto st = usableLocked(); !st) return core::Fail(core::Errorf("open session: %w", st.error()));
  ssh_channel ch = ssh_channel_new(session_);
  if (!ch) return core::Fail(core::Errorf("open session: %w", libError(nullptr)));
  if (ssh_channel_open_session(ch) != SSH_OK) {
    core::Error e = libError(nullptr);
    ssh_channel_free(ch);
    return core::Fail(core::Errorf("open session: %w", e));
  }
  return std::make_unique<Channel>(shared_from_this(), ch);
}

Conn::KeepaliveResult Conn::Keepalive() {
  std::lock_guard lk(io_);
  if (!usableLocked()) return KeepaliveResult::Gone;
  auto start = std::chrono::steady_clock::now();
  ssh_send_keepalive(session_);
  if (ssh_is_connected(session_) == 0) return KeepaliveResult::Gone;
  // The library gives up waiting for the answer after the session time-out
  // and says nothing; only the time it took tells.
  if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(kConnectTimeoutSec) - std::chrono::milliseconds(500))
    return KeepaliveResult::Unanswered;
  return KeepaliveResult::Alive;
}

void Conn::Break(const core::Error& err) {
  std::lock_guard lk(brokenMu_);
  if (!broken_) broken_ = std::make_unique<core::Error>(err);
  // Wakes whatever waits on the socket; the session is freed by Close.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

core::Status Conn::Close() {
  if (closing_.exchange(true)) {
    // A second Close waits for the first one to finish.
    std::lock_guard lk(io_);
    return {};
  }
  // An operation blocked inside the library would hold the lock until the
  // network answers; shutting the socket down wakes it at once.
  if (!io_.try_lock()) {
    {
      std::lock_guard lk(brokenMu_);
      if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    }
    io_.lock();
  }
  int fd;
  {
    std::lock_guard lk(brokenMu_);
    fd = std::exchange(fd_, -1);
  }
  if (session_) {
    if (ssh_is_connected(session_)) ssh_disconnect(session_);
    ssh_free(session_);
    session_ = nullptr;
  }
  // The library leaves a socket it was given open.
  if (fd >= 0) ::close(fd);
  closed_.store(true);
  io_.unlock();
  return {};
}

// --- Channel ----------------------------------------------------------------

Channel::~Channel() { Close(); }

void Channel::Close() {
  if (!ch_) return;
  std::lock_guard lk(conn_->io_);
  if (!conn_->closed_.load() && conn_->session_) {
    if (ssh_channel_is_open(ch_)) ssh_channel_close(ch_);
    ssh_channel_free(ch_);
  }
  ch_ = nullptr;
}

core::Status Channel::RequestSubsystem(const std::string& name) {
  std::lock_guard lk(conn_->io_);
  if (auto st = conn_->usableLocked(); !st || !ch_) return core::Fail(core::NotConnected());
  if (ssh_channel_request_subsystem(ch_, name.c_str()) != SSH_OK) return core::Fail(conn_->libError(nullptr));
  return {};
}

core::Status Channel::RequestExec(const std::string& command) {
  std::lock_guard lk(conn_->io_);
  if (auto st = conn_->usableLocked(); !st || !ch_) return core::Fail(core::NotConnected());
  if (ssh_channel_request_exec(ch_, command.c_str()) != SSH_OK) return core::Fail(conn_->libError(nullptr));
  return {};
}

core::Result<size_t> Channel::Read(void* buf, size_t n, int timeoutMs, bool isStderr, bool* eof) {
  std::lock_guard lk(conn_->io_);
  *eof = false;
  if (auto st = conn_->usableLocked(); !st) return core::Fail(st.error());
  if (!ch_) return core::Fail(core::NotConnected());
  int rc = ssh_channel_read_timeout(ch_, buf, static_cast<uint32_t>(n), isStderr ? 1 : 0, timeoutMs);
  if (rc == SSH_ERROR) return core::Fail(conn_->libError("read"));
  if (rc == SSH_AGAIN) rc = 0;
  if (rc == 0 && ssh_channel_is_eof(ch_)) *eof = true;
  if (rc == 0 && !ssh_is_connected(conn_->session_)) return core::Fail(conn_->libError("read"));
  return static_cast<size_t>(rc);
}

core::Status Channel::Write(const void* data, size_t n) {
  std::lock_guard lk(conn_->io_);
  if (auto st = conn_->usableLocked(); !st) return core::Fail(st.error());
  if (!ch_) return core::Fail(core::NotConnected());
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    int rc = ssh_channel_write(ch_, p, static_cast<uint32_t>(n));
    if (rc == SSH_ERROR || rc < 0) return core::Fail(conn_->libError("write"));
    if (rc == 0 && !ssh_is_connected(conn_->session_)) return core::Fail(conn_->libError("write"));
    p += rc;
    n -= static_cast<size_t>(rc);
  }
  return {};
}

core::Result<int> Channel::ExitStatus() {
  std::lock_guard lk(conn_->io_);
  if (auto st = conn_->usableLocked(); !st) return core::Fail(st.error());
  if (!ch_) return core::Fail(core::NotConnected());
  return ssh_channel_get_exit_status(ch_);
}

}  // namespace remote::detail
