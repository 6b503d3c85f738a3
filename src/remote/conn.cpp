/*
 * Opens authenticated SSH sessions with libssh, optionally chained through ProxyJump hosts, and
 * wraps each session and its channels for use from several threads. Dial parses the jump list and
 * dials TCP to the first machine. For each hop, dialOver does key exchange, checks the host key
 * against known_hosts and authenticates; then a direct-tcpip channel is opened and a pump thread
 * moves its bytes to one end of a socket pair, and the next session runs over the other end.
 * Authentication offers, in order, the methods authMethodsForHost builds: agent keys through an
 * AgentFilter thread that stands in for the user's agent, plain key files, encrypted key files
 * unlocked by prompt, then password and keyboard-interactive. Every Conn and Channel operation
 * takes the connection's io_ lock and checks usableLocked first. Break records the first error and
 * shuts the socket down, and Close frees the session under io_ and only then tears down the jumps.
 */
#include "remote/conn.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/server.h>  // ssh_send_keepalive is declared here but serves clients too
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "core/file.h"
#include "core/format.h"
#include "core/path.h"
#include "core/sigstack.h"
#include "core/text.h"
#include "remote/crypto.h"
#include "remote/knownhosts.h"
#include "remote/lazy_libs.h"
#include "remote/sshconfig.h"

namespace remote::detail {

namespace {

// Used in three places: the TCP connect deadline in dialTCP, the libssh session time-out, and the
// threshold from which Keepalive infers an unanswered probe.
constexpr int kConnectTimeoutSec = 15;
// A peer that stops acknowledging for this long is given up (TCP_USER_TIMEOUT);
// keep-alive probes find an idle dead peer in about the same time.
constexpr unsigned kUserTimeoutMs = 45000;
// The first probe comes after 15 s of idle and then one every 5 s, with 6 misses allowed: 15 + 5 ×
// 6 = 45 s, the same as kUserTimeoutMs.
constexpr int kKeepIdleSec = 15, kKeepIntvlSec = 5, kKeepCnt = 6;
// Fast authenticated ciphers first: on loopback the cipher is the bottleneck.
constexpr const char* kCiphers =
    "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,"
    "aes128-ctr,aes192-ctr,aes256-ctr";

// Loads an unencrypted private key; *encrypted tells whether the file asked
// for a passphrase (it is then not loaded).
int noPassphrase(const char*, char*, size_t, int, int, void* asked) {
  *static_cast<bool*>(asked) = true;
  // Refusing the passphrase makes the import fail instead of prompting. The flag is what lets
  // loadPrivateKey tell an encrypted file from an unreadable or malformed one.
  return -1;
}

struct KeyFree {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
using KeyPtr = std::unique_ptr<ssh_key_struct, KeyFree>;

// Returns nullptr when the file cannot be read or the import fails. *encrypted is true only when
// the library called noPassphrase, so a broken file reports false.
KeyPtr loadPrivateKey(const std::string& path, bool* encrypted) {
  *encrypted = false;
  auto text = core::ReadFile(path);
  if (!text) return nullptr;
  ssh_key key = nullptr;
  bool asked = false;
  int rc = ssh_pki_import_privkey_base64(text->c_str(), nullptr, noPassphrase, &asked, &key);
  // The key text is wiped as soon as the library has parsed it, whether or not the import
  // succeeded.
  explicit_bzero(text->data(), text->size());
  if (rc != SSH_OK) {
    *encrypted = asked;
    return nullptr;
  }
  return KeyPtr(key);
}

// Tries a passphrase on an encrypted key.
KeyPtr unlockPrivateKey(const std::string& path, const std::string& passphrase) {
  auto text = core::ReadFile(path);
  if (!text) return nullptr;
  ssh_key key = nullptr;
  // A wrong passphrase and an unreadable file both give nullptr. authEncryptedKey treats either as
  // a failed attempt and prompts again.
  int rc = ssh_pki_import_privkey_base64(text->c_str(), passphrase.c_str(), nullptr, nullptr, &key);
  explicit_bzero(text->data(), text->size());
  return rc == SSH_OK ? KeyPtr(key) : nullptr;
}

std::string publicBlob(ssh_key key) {
  char* b64 = nullptr;
  // Returns an empty string for a null key or a failed export; checkHostKey treats empty as an
  // unreadable host key.
  if (!key || ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK) return "";
  std::string out(b64);
  ssh_string_free_char(b64);
  return out;
}

// The public half of a key file: its ".pub" beside it, or the key itself when
// it is not encrypted.
KeyPtr publicKeyOf(const std::string& path) {
  ssh_key key = nullptr;
  // The ".pub" file is tried first because it gives the public half of an encrypted key without a
  // passphrase. An encrypted key with no ".pub" beside it yields nullptr.
  if (ssh_pki_import_pubkey_file((path + ".pub").c_str(), &key) == SSH_OK) return KeyPtr(key);
  bool encrypted;
  auto priv = loadPrivateKey(path, &encrypted);
  if (!priv) return nullptr;
  if (ssh_pki_export_privkey_to_pubkey(priv.get(), &key) != SSH_OK) return nullptr;
  return KeyPtr(key);
}

// --- ssh-agent ----------------------------------------------------------------

enum : uint8_t {
  // The ssh-agent protocol message numbers this code speaks: listing identities, signing, and
  // their answers.
  AGENT_FAILURE = 5, AGENTC_REQUEST_IDENTITIES = 11, AGENT_IDENTITIES_ANSWER = 12, AGENTC_SIGN_REQUEST = 13,
};
// A length word above this makes readAgentMsg fail rather than allocate that much.
constexpr uint32_t kMaxAgentMsg = 256 * 1024;

void putU32(std::string& s, uint32_t v) {
  // Big-endian: 0x01020304 appends the bytes 01 02 03 04.
  char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  s.append(b, 4);
}
uint32_t getU32(std::string_view s, size_t at) {
  // Reading past the end yields 0 instead of failing. getStr's own bounds check then decides
  // whether the string fits.
  if (at + 4 > s.size()) return 0;
  auto b = [&](size_t i) { return uint32_t(uint8_t(s[at + i])); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}
// The string at *at, moving past it; false when it runs past the end.
bool getStr(std::string_view s, size_t* at, std::string* out) {
  uint32_t n = getU32(s, *at);
  // Example: at = 5, n = 10 and a 18-byte reply needs 5 + 4 + 10 = 19 bytes, so this returns false
  // and *at is left unchanged.
  if (*at + 4 + size_t(n) > s.size()) return false;
  out->assign(s.substr(*at + 4, n));
  *at += 4 + n;
  return true;
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE signal. Partial
    // sends are retried until all bytes are written.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(size_t(n));
  }
  return true;
}
bool readAll(int fd, char* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    // End of file before n bytes counts as failure. So does the EAGAIN that SO_RCVTIMEO produces
    // on an agent socket that stays silent.
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}
// One agent message (type and body, without the length word).
bool readAgentMsg(int fd, std::string* msg) {
  char len[4];
  if (!readAll(fd, len, 4)) return false;
  uint32_t n = getU32(std::string_view(len, 4), 0);
  // Zero-length messages are rejected, so every accepted message has a type byte at msg[0], which
  // AgentFilter::run reads without a check.
  if (n == 0 || n > kMaxAgentMsg) return false;
  msg->assign(n, '\0');
  return readAll(fd, msg->data(), n);
}
bool writeAgentMsg(int fd, std::string_view msg) {
  std::string out;
  putU32(out, uint32_t(msg.size()));
  out.append(msg);
  return writeAll(fd, out);
}

core::UniqueFd dialAgent(const std::string& path) {
  // sun_path needs room for the terminating NUL, so the path must be shorter than the field. The
  // zero-initialised a supplies that NUL.
  if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path)) return {};
  core::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return {};
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.data(), path.size());
  if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return {};
  timeval tv{10, 0};  // an agent that hangs does not hang the connect
  setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

struct AgentKey {
  std::string blob, comment;  // the raw public key blob
};

// One request to the agent and its answer.
bool agentCall(const std::string& sock, std::string_view req, std::string* reply) {
  // Each request uses a fresh connection to the agent, closed when fd leaves scope.
  auto fd = dialAgent(sock);
  return fd.Valid() && writeAgentMsg(fd.Get(), req) && readAgentMsg(fd.Get(), reply);
}

std::vector<AgentKey> agentKeys(const std::string& sock) {
  std::vector<AgentKey> out;
  std::string reply;
  // The request is the single type byte with no body.
  if (!agentCall(sock, std::string(1, char(AGENTC_REQUEST_IDENTITIES)), &reply)) return out;
  if (reply.empty() || uint8_t(reply[0]) != AGENT_IDENTITIES_ANSWER) return out;
  // The answer is a type byte, a u32 count at offset 1, then blob and comment strings from offset
  // 5. Parsing stops at 1024 keys or at the first malformed entry, keeping the keys read so far.
  uint32_t n = getU32(reply, 1);
  size_t at = 5;
  for (uint32_t i = 0; i < n && i < 1024; i++) {
    AgentKey k;
    if (!getStr(reply, &at, &k.blob) || !getStr(reply, &at, &k.comment)) break;
    out.push_back(std::move(k));
  }
  return out;
}

// Serves the SSH library as an agent that holds only the allowed keys and
// passes signing requests for them on to the user's agent. Lives for one
// authentication.
class AgentFilter {
 public:
  AgentFilter(std::string sock, std::vector<AgentKey> keys) : sock_(std::move(sock)), keys_(std::move(keys)) {}
  // The shutdown makes the serving thread's blocked read fail so run returns. The join comes
  // before the close, so the thread never touches a closed descriptor number.
  ~AgentFilter() {
    if (serve_ >= 0) ::shutdown(serve_, SHUT_RDWR);
    if (th_.joinable()) th_.join();
    if (serve_ >= 0) ::close(serve_);
  }
  // The socket to hand to the library (it closes it), or -1.
  int Start() {
    // The library gets sv[0]; the thread serves sv[1] until either side closes.
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
    serve_ = sv[1];
    th_ = std::thread([this] {
      core::EnsureSignalStack();
      run();
    });
    return sv[0];
  }

 private:
  void run() {
    std::string msg;
    while (readAgentMsg(serve_, &msg)) {
      // Failure is the answer to every message type except the two handled. It is also the answer
      // to a sign request for a key outside keys_, or one the real agent does not answer.
      std::string reply(1, char(AGENT_FAILURE));
      if (uint8_t(msg[0]) == AGENTC_REQUEST_IDENTITIES) {
        reply.assign(1, char(AGENT_IDENTITIES_ANSWER));
        putU32(reply, uint32_t(keys_.size()));
        for (const auto& k : keys_) {
          putU32(reply, uint32_t(k.blob.size()));
          reply += k.blob;
          putU32(reply, uint32_t(k.comment.size()));
          reply += k.comment;
        }
      } else if (uint8_t(msg[0]) == AGENTC_SIGN_REQUEST) {
        // Only the key blob that follows the type byte is checked. An allowed request is forwarded
        // unchanged to the user's agent, and its reply is relayed as is.
        size_t at = 1;
        std::string blob, answer;
        bool allowed = getStr(msg, &at, &blob) &&
                       std::any_of(keys_.begin(), keys_.end(), [&](const AgentKey& k) { return k.blob == blob; });
        if (allowed && agentCall(sock_, msg, &answer)) reply = answer;
      }
      // The loop ends when the library closes its end, when the destructor shuts serve_ down, or
      // when a reply cannot be written.
      if (!writeAgentMsg(serve_, reply)) break;
    }
  }

  std::string sock_;
  std::vector<AgentKey> keys_;
  // Stays -1 until Start succeeds; both checks in the destructor rely on that.
  int serve_ = -1;
  std::thread th_;
};

// --- the methods ---------------------------------------------------------------

enum class AuthKind { Agent, PublicKey, EncryptedKey, Password, KeyboardInteractive };
struct AuthMethod {
  AuthKind kind;
  std::string source;  // the key file, or the agent's socket
  KeyPtr key;          // PublicKey: the private key
  // Filled only for Agent: the keys the AgentFilter lists and will sign with.
  std::vector<AgentKey> agentKeys;
};

std::string agentSocket() {
  // An unset variable gives an empty string, and then no agent method is offered.
  const char* s = std::getenv("SSH_AUTH_SOCK");
  return s ? s : "";
}

core::Result<std::vector<AuthMethod>> authMethodsForHost(const SSHHost& host, const ConnectOptions& opts) {
  std::vector<AuthMethod> out;
  std::vector<std::string> files;
  if (!host.IdentityFile.empty()) files.push_back(host.IdentityFile);
  for (const auto& f : host.ExtraIdentityFiles)
    if (!f.empty()) files.push_back(f);
  // The well-known default key files are tried only when the host names no identity file and has
  // no password.
  bool defaults = files.empty() && host.Password.empty();
  if (defaults) {
    if (auto home = core::localpath::HomeDir()) {
      // Each path is appended to the home directory, e.g. "/home/u" gives "/home/u/.ssh/id_rsa".
      // Files that do not exist drop out later when loadPrivateKey fails.
      for (const char* f : {"/.ssh/id_rsa", "/.ssh/id_ed25519", "/.ssh/id_ecdsa", "/.ssh/id_ecdsa_sk",
                            "/.ssh/id_ed25519_sk", "/.ssh/identity"})
        files.push_back(*home + f);
    }
  }
  // The agent's keys come first, as OpenSSH offers them; with IdentitiesOnly
  // only those that belong to a listed identity. A host saved with a password
  // signs in with that password only: an agent key would let a wrong one pass.
  if (std::string sock = agentSocket(); !sock.empty() && host.Password.empty()) {
    auto keys = agentKeys(sock);
    if (host.IdentitiesOnly) {
      std::vector<std::string> allowed;
      for (const auto& f : files)
        if (auto pub = publicKeyOf(f)) allowed.push_back(publicBlob(pub.get()));
      std::erase_if(keys, [&](const AgentKey& k) {
        return std::find(allowed.begin(), allowed.end(), crypto::Base64Encode(k.blob)) == allowed.end();
      });
    }
    // The agent method is added only if at least one key survives the filtering.
    if (!keys.empty()) out.push_back({AuthKind::Agent, sock, nullptr, std::move(keys)});
  }
  for (const auto& f : files) {
    bool encrypted = false;
    // An unencrypted key is loaded now. An encrypted one is kept only when a passphrase prompt
    // exists, and unreadable files are dropped without an error.
    if (auto k = loadPrivateKey(f, &encrypted))
      out.push_back({AuthKind::PublicKey, f, std::move(k), {}});
    else if (encrypted && opts.Passphrase)
      out.push_back({AuthKind::EncryptedKey, f, nullptr, {}});
  }
  // The same stored password serves both the password method and every keyboard-interactive
  // prompt.
  if (!host.Password.empty()) {
    out.push_back({AuthKind::Password, "", nullptr, {}});
    out.push_back({AuthKind::KeyboardInteractive, "", nullptr, {}});
  }
  // Example: no identity files, no password, no agent and no default key on disk leaves out empty,
  // and the dial fails here.
  if (out.empty())
    return core::Fail(core::Errorf("no authentication methods available for host %q", host.Name));
  return out;
}

std::string joinNames(const std::vector<std::string>& v) {
  std::string s;
  // Space-separated, e.g. {"none", "publickey", "password"} gives "none publickey password".
  for (const auto& x : v) s += (s.empty() ? "" : " ") + x;
  return s;
}

// Asks for the passphrase of an encrypted key (at most three times) and
// authenticates with it. The server is asked first whether it would take the
// key, so nobody is asked for a key that cannot help.
int authEncryptedKey(ssh_session s, const std::string& path, const PassphrasePrompt& ask) {
  // When no public half can be found, the probe is skipped and the user is asked anyway. Any
  // answer other than success, including partial success, is returned without prompting.
  if (auto pub = publicKeyOf(path)) {
    int rc = ssh_userauth_try_publickey(s, nullptr, pub.get());
    if (rc != SSH_AUTH_SUCCESS) return rc;
  }
  for (int attempt = 1; attempt <= 3; attempt++) {
    // The attempt number and prompt go to the caller; only the first attempt's wording differs.
    PassphraseRequest req{path, attempt,
                          attempt == 1 ? core::Format("Enter passphrase for key '%s': ", path)
                                       : core::Format("Bad passphrase, try again for '%s': ", path)};
    auto answer = ask(req);
    // A prompt that returns no answer ends the attempts with denied.
    if (!answer) return SSH_AUTH_DENIED;
    auto key = unlockPrivateKey(path, *answer);
    // The passphrase is wiped once the unlock has been tried.
    explicit_bzero(answer->data(), answer->size());
    // Only a passphrase that fails to unlock the key leads to another attempt. The server's
    // verdict on an unlocked key is returned as is.
    if (key) return ssh_userauth_publickey(s, nullptr, key.get());
  }
  return SSH_AUTH_DENIED;
}

// Offers the methods in order; fails with the list of what was tried.
core::Status authenticate(ssh_session s, std::vector<AuthMethod>& methods, const std::string& password,
                          const ConnectOptions& opts) {
  // "none" is tried first and succeeds on a server that needs no credentials. The tried list feeds
  // the final error message.
  std::vector<std::string> tried{"none"};
  int rc = ssh_userauth_none(s, nullptr);
  // Methods are tried in order until one succeeds. Denied or partial results move on to the next
  // method, while a library error stops the loop.
  for (size_t i = 0; rc != SSH_AUTH_SUCCESS && i < methods.size(); i++) {
    if (rc == SSH_AUTH_ERROR) break;
    auto& m = methods[i];
    switch (m.kind) {
      case AuthKind::Agent: {
        // The filter lives only in this case block, so its destructor stops the serving thread
        // after ssh_userauth_agent returns. If Start or the socket hand-off fails, rc keeps its
        // previous value and the next method runs.
        AgentFilter filter(m.source, m.agentKeys);
        int fd = filter.Start();
        if (fd < 0 || ssh_set_agent_socket(s, fd) != SSH_OK) {
          if (fd >= 0) ::close(fd);
          break;
        }
        rc = ssh_userauth_agent(s, nullptr);
        // Consecutive key methods are recorded once; e.g. agent, then two key files, logs "none
        // publickey".
        if (tried.back() != "publickey") tried.push_back("publickey");
        break;
      }
      case AuthKind::PublicKey:
        rc = ssh_userauth_publickey(s, nullptr, m.key.get());
        if (tried.back() != "publickey") tried.push_back("publickey");
        break;
      case AuthKind::EncryptedKey:
        rc = authEncryptedKey(s, m.source, opts.Passphrase);
        if (tried.back() != "publickey") tried.push_back("publickey");
        break;
      case AuthKind::Password:
        rc = ssh_userauth_password(s, nullptr, password.c_str());
        tried.push_back("password");
        break;
      case AuthKind::KeyboardInteractive:
        tried.push_back("keyboard-interactive");
        rc = ssh_userauth_kbdint(s, nullptr, nullptr);
        // Each info round answers every prompt with the password. The loop is capped at 16 rounds
        // so a server that keeps asking cannot hold the dial forever.
        for (int rounds = 0; rc == SSH_AUTH_INFO && rounds < 16; rounds++) {
          int n = ssh_userauth_kbdint_getnprompts(s);
          for (int q = 0; q < n; q++) ssh_userauth_kbdint_setanswer(s, static_cast<unsigned>(q), password.c_str());
          rc = ssh_userauth_kbdint(s, nullptr, nullptr);
        }
        break;
    }
  }
  if (rc == SSH_AUTH_SUCCESS) return {};
  // A library error is reported by its own message. Any other failure, such as denied after the
  // last method, is reported with the list of what was tried.
  if (rc == SSH_AUTH_ERROR) return core::Fail(core::Errorf("authentication failed: %s", ssh_get_error(s)));
  return core::Fail(core::Errorf("unable to authenticate, attempted methods [%s], no supported methods remain",
                                 joinNames(tried)));
}

// TCP connect with a time-out; the socket comes back blocking, with the options
// that keep a dead peer from hanging us.
core::Result<int> dialTCP(const std::string& hostName, const std::string& port) {
  addrinfo hints{};
  // AF_UNSPEC returns both IPv4 and IPv6 addresses; they are tried in the resolver's order.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(hostName.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) return core::Fail(core::Errorf("lookup %s: %s", hostName, gai_strerror(rc)));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(res, freeaddrinfo);
  // One deadline covers all addresses, so a later address gets only the time that earlier ones
  // left.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kConnectTimeoutSec);
  core::Error last("connect: no address");
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    // Non-blocking, so poll can bound how long connect waits.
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
        // A deadline already past becomes 0, so poll returns at once and the address counts as
        // timed out.
        pr = poll(&p, 1, left > 0 ? left : 0);
      } while (pr < 0 && errno == EINTR);
      if (pr == 0) {
        last = core::OsError("connect", ETIMEDOUT);
        continue;
      }
      int soerr = 0;
      socklen_t len = sizeof soerr;
      // Once the socket is writable, SO_ERROR tells whether the connection actually succeeded.
      getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &soerr, &len);
      if (pr < 0 || soerr != 0) {
        last = core::OsError("connect", pr < 0 ? errno : soerr);
        continue;
      }
    }
    int flags = fcntl(fd.Get(), F_GETFL);
    // Back to blocking mode, which the SSH session reading this socket expects.
    fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
    int one = 1;
    setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd.Get(), SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    setsockopt(fd.Get(), IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleSec, sizeof kKeepIdleSec);
    setsockopt(fd.Get(), IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntvlSec, sizeof kKeepIntvlSec);
    setsockopt(fd.Get(), IPPROTO_TCP, TCP_KEEPCNT, &kKeepCnt, sizeof kKeepCnt);
    setsockopt(fd.Get(), IPPROTO_TCP, TCP_USER_TIMEOUT, &kUserTimeoutMs, sizeof kUserTimeoutMs);
    // The caller owns the descriptor from here on.
    return fd.Release();
  }
  // The error is the one from the last address tried.
  return core::Fail(last);
}

std::string knownHostsFile() {
  auto home = core::localpath::HomeDir();
  // Empty when the home directory is unknown; dialOver then fails with HomeDir's error.
  return home ? core::path::Join(*home, ".ssh", "known_hosts") : std::string();
}

// Example: an empty Port gives 22 and "2222" gives 2222.
int portNumber(const SSHHost& host) { return host.Port.empty() ? 22 : std::atoi(host.Port.c_str()); }

// Host key algorithms in the order to offer: those known_hosts holds for the
// host first (as OpenSSH does), so a server with several keys shows one we can check.
std::string hostKeyOrder(const std::vector<std::string>& knownTypes) {
  // Maps a key type as written in known_hosts to the algorithm names negotiated; ssh-rsa maps to
  // both SHA-2 signature variants.
  static const std::vector<std::pair<std::string, std::string>> kAlgos = {
      {"ssh-ed25519", "ssh-ed25519"},
      {"ecdsa-sha2-nistp521", "ecdsa-sha2-nistp521"},
      {"ecdsa-sha2-nistp384", "ecdsa-sha2-nistp384"},
      {"ecdsa-sha2-nistp256", "ecdsa-sha2-nistp256"},
      {"ssh-rsa", "rsa-sha2-512,rsa-sha2-256"},
  };
  std::vector<std::string> order;
  // Each algorithm is kept once, at its first position.
  auto add = [&](const std::string& algos) {
    for (const auto& a : core::Split(algos, ","))
      if (std::find(order.begin(), order.end(), a) == order.end()) order.push_back(a);
  };
  for (const auto& t : knownTypes)
    for (const auto& [type, algos] : kAlgos)
      if (type == t) add(algos);
  // Example: knownTypes {"ssh-rsa"} gives
  // "rsa-sha2-512,rsa-sha2-256,ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256".
  // Types not in kAlgos are ignored.
  for (const auto& [type, algos] : kAlgos) add(algos);
  return core::Join(order, ",");
}

// unknown is set only when known_hosts has no entry for the host, so the caller can show the key
// and offer to store it.
struct HostKeyCheck {
  core::Status st;
  std::optional<UnknownHostKey> unknown;
};

HostKeyCheck checkHostKey(ssh_session s, const SSHHost& host, const std::string& file, const std::string& text) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(s, &key) != SSH_OK) return {core::Fail("no host key from server"), {}};
  KeyPtr owned(key);
  std::string blob = publicBlob(key);
  if (blob.empty()) return {core::Fail("cannot read the host key"), {}};
  int port = portNumber(host);
  auto v = LookupKnownHosts(text, host.HostName, port, blob);
  // Any verdict other than Unknown, such as a match or a mismatch, gets its status from
  // CheckKnownHosts, with no UnknownHostKey attached.
  if (v.kind != KnownHostsVerdict::Unknown) return {CheckKnownHosts(text, file, host.HostName, port, blob), {}};
  UnknownHostKey u;
  u.Host = host.HostName;
  u.Port = port;
  u.KeyType = BlobKeyType(blob);
  u.KeyBase64 = blob;
  u.KnownHostsFile = file;
  // The alias is hashed when it exists; otherwise the HostName is.
  u.HashName = HashKnownHostsFor(host.Name.empty() ? host.HostName : host.Name);
  unsigned char* hash = nullptr;
  size_t hlen = 0;
  // If hashing fails, Fingerprint stays empty and the error is still returned.
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hlen) == SSH_OK) {
    if (char* fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hlen)) {
      u.Fingerprint = fp;
      ssh_string_free_char(fp);
    }
    ssh_clean_pubkey_hash(&hash);
  }
  auto err = core::Errorf("host key for %s is not in %s: %s key %s", KnownHostsName(u.Host, port), file, u.KeyType,
                          u.Fingerprint);
  return {core::Fail(err), u};
}

// One hop of a ProxyJump list: "[user@]host[:port]" or "ssh://[user@]host[:port]".
core::Result<SSHHost> parseJump(std::string_view spec) {
  std::string s(core::TrimSpace(spec));
  if (s.starts_with("ssh://")) s = s.substr(6);
  std::string user;
  // rfind keeps every '@' except the last in the user part, e.g. "a@b@host" gives user "a@b" and
  // host "host".
  if (auto at = s.rfind('@'); at != std::string::npos) {
    user = s.substr(0, at);
    s = s.substr(at + 1);
  }
  std::string name = s, port;
  // Brackets wrap an IPv6 address, e.g. "[::1]:2222" gives name "::1" and port "2222".
  if (s.starts_with("[")) {
    auto close = s.find(']');
    if (close == std::string::npos) return core::Fail(core::Errorf("bad jump host %q", spec));
    name = s.substr(1, close - 1);
    if (close + 1 < s.size() && s[close + 1] == ':') port = s.substr(close + 2);
  } else if (auto colon = s.rfind(':'); colon != std::string::npos && s.find(':') == colon) {
    name = s.substr(0, colon);
    port = s.substr(colon + 1);
  }
  // A non-empty port must be all digits. "host:" leaves the port empty, and that is accepted.
  if (name.empty() || (!port.empty() && port.find_first_not_of("0123456789") != std::string::npos))
    return core::Fail(core::Errorf("bad jump host %q", spec));
  // The hop's own settings come from ssh_config, as OpenSSH reads them.
  SSHHost h = ResolveHostAlias(name);
  if (!user.empty()) h.User = user;
  if (!port.empty()) h.Port = port;
  // The hop's own proxy settings are cleared, so the chain is exactly the hops listed on the
  // target.
  h.ProxyJump.clear();
  h.ProxyCommand.clear();
  return h;
}

// An empty value or "none" in any letter case counts as unset.
bool isNone(const std::string& v) { return v.empty() || core::AsciiLower(v) == "none"; }

}  // namespace

// Lists the methods authenticate would try for this host, in the same order, as names.
core::Result<std::vector<std::string>> AuthMethodNames(const SSHHost& host, const ConnectOptions& opts) {
  auto m = authMethodsForHost(host, opts);
  if (!m) return core::Fail(m.error());
  std::vector<std::string> out;
  for (const auto& x : *m) {
    switch (x.kind) {
      case AuthKind::Agent: out.push_back("agent"); break;
      case AuthKind::PublicKey:
      case AuthKind::EncryptedKey: out.push_back("publickey " + x.source); break;
      case AuthKind::Password: out.push_back("password"); break;
      case AuthKind::KeyboardInteractive: out.push_back("keyboard-interactive"); break;
    }
  }
  return out;
}

// --- TicketLock -------------------------------------------------------------

void TicketLock::lock() {
  std::unique_lock lk(mu_);
  // Each caller takes the next ticket and waits until serving_ reaches it, so the lock is granted
  // in arrival order.
  uint64_t mine = next_++;
  cv_.wait(lk, [&] { return serving_ == mine; });
}

void TicketLock::unlock() {
  std::lock_guard lk(mu_);
  // notify_all wakes every waiter, because each waits for its own ticket and only the matching one
  // proceeds.
  serving_++;
  cv_.notify_all();
}

bool TicketLock::try_lock() {
  std::lock_guard lk(mu_);
  // The lock is taken only when serving_ equals next_, which means nobody holds it and nobody
  // waits.
  if (serving_ != next_) return false;
  next_++;
  return true;
}

// --- jump hosts ---------------------------------------------------------------

// A forwarding through a jump host: its connection, the direct-tcpip channel to
// the next hop, and a pump that moves bytes between that channel and one end
// of a socket pair, whose other end the next connection runs over.
struct Conn::Jump {
  std::shared_ptr<Conn> hop;
  ssh_channel ch = nullptr;
  core::UniqueFd local;  // the pump's end
  core::UniqueFd stop;   // an eventfd that ends the pump
  std::thread pump;

  ~Jump() {
    uint64_t one = 1;
    // Writing to the eventfd makes it readable, which wakes the pump's poll so it returns at once.
    if (stop.Valid()) (void)!::write(stop.Get(), &one, sizeof one);
    if (pump.joinable()) pump.join();
    if (ch) {
      // The channel is freed under the hop's io_, and only while the hop's session still exists.
      std::lock_guard lk(hop->io_);
      if (hop->session_) {
        if (ssh_channel_is_open(ch)) ssh_channel_close(ch);
        ssh_channel_free(ch);
      }
    }
    (void)hop->Close();
  }

  void run() {
    // The hop's io_ is held for the pump's whole life, so no other operation can use the jump
    // connection. Channel calls in the destructor wait until the pump has returned.
    std::lock_guard lk(hop->io_);  // the jump connection serves this pump only
    int net = ssh_get_fd(hop->session_);
    std::string toLocal;
    std::vector<char> buf(64 * 1024);
    // At most 1 MiB waits for the local side. When it is full, the pump stops reading the channel
    // and stops polling the network until the local socket drains.
    constexpr size_t kMaxBuffered = 1u << 20;
    while (true) {
      while (toLocal.size() < kMaxBuffered) {
        // A non-blocking read; 0 or a would-block result ends the drain for this round.
        int n = ssh_channel_read_nonblocking(ch, buf.data(), uint32_t(buf.size()), 0);
        if (n == SSH_ERROR) return;
        if (n <= 0) break;
        toLocal.append(buf.data(), size_t(n));
      }
      while (!toLocal.empty()) {
        // MSG_DONTWAIT keeps a full local socket from blocking the pump; unsent bytes stay in
        // toLocal.
        ssize_t w = ::send(local.Get(), toLocal.data(), toLocal.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w > 0) {
          toLocal.erase(0, size_t(w));
        } else if (w < 0 && errno == EINTR) {
          continue;
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          break;
        } else {
          return;
        }
      }
      // EOF or close passes on as a half-close only after every buffered byte has been delivered.
      // The session running over the pair then sees end of stream.
      if (toLocal.empty() && (ssh_channel_is_eof(ch) || !ssh_channel_is_open(ch))) {
        ::shutdown(local.Get(), SHUT_WR);
        return;
      }
      // The pump waits for network data, local data, room to send buffered bytes, or the stop
      // signal. The 1 s time-out makes the EOF check run again.
      pollfd p[3] = {{net, POLLIN, 0},
                     {local.Get(), short(POLLIN | (toLocal.empty() ? 0 : POLLOUT)), 0},
                     {stop.Get(), POLLIN, 0}};
      if (toLocal.size() >= kMaxBuffered) p[0].events = 0;
      if (::poll(p, 3, 1000) < 0 && errno != EINTR) return;
      if (p[2].revents) return;
      if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        // Local data goes straight into the channel. A zero-byte read means the local end closed,
        // so EOF is sent on the channel and the pump ends.
        ssize_t n = ::recv(local.Get(), buf.data(), buf.size(), MSG_DONTWAIT);
        if (n > 0) {
          if (ssh_channel_write(ch, buf.data(), uint32_t(n)) == SSH_ERROR) return;
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          ssh_channel_send_eof(ch);
          return;
        }
      }
    }
  }
};

// Pops from the back, so later hops, which run over earlier ones, are torn down while the
// transport under them still works.
void Conn::JumpList::clear() {
  while (!v.empty()) v.pop_back();
}
Conn::JumpList::~JumpList() { clear(); }

// --- Conn -------------------------------------------------------------------

DialResult Conn::dialOver(int rawFd, const SSHHost& host, const ConnectOptions& opts) {
  // The socket is closed on every early return until it is handed to the session.
  core::UniqueFd fd(rawFd);
  std::string addr = host.Addr();
  auto dialErr = [&](const core::Error& e) {
    return std::unexpected(ConnectError{core::Errorf("ssh dial %s: %w", addr, e), std::nullopt});
  };
  auto methods = authMethodsForHost(host, opts);
  if (!methods) return std::unexpected(ConnectError{core::Errorf("ssh auth: %w", methods.error()), std::nullopt});
  std::string user = host.User;
  if (user.empty()) {
    // Falls back to $USER. An empty user leaves the choice to the library.
    const char* u = std::getenv("USER");
    user = u ? u : "";
  }
  std::string khFile = knownHostsFile();
  if (khFile.empty()) return dialErr(core::Errorf("known_hosts: %w", core::localpath::HomeDir().error()));
  auto khText = core::ReadFile(khFile);
  // A missing known_hosts file counts as empty; any other read error fails the dial.
  if (!khText && !core::IsNotExist(khText.error())) return dialErr(core::Errorf("known_hosts: %w", khText.error()));
  std::string known = khText ? *khText : std::string();

  // On any failure below, c is dropped, and its destructor closes the session and the socket.
  std::shared_ptr<Conn> c(new Conn());
  c->session_ = ssh_new();
  if (!c->session_) return dialErr(core::Error("cannot create an SSH session"));
  ssh_session s = c->session_;
  socket_t sock = fd.Get();
  ssh_options_set(s, SSH_OPTIONS_FD, &sock);
  // fd_ is kept so that Break and Close can shut down and close the socket.
  c->fd_ = fd.Release();
  int no = 0;
  long timeout = kConnectTimeoutSec;
  // The library is kept from reading ssh_config on its own; all settings come from host.
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(s, SSH_OPTIONS_HOST, host.HostName.c_str());
  if (!user.empty()) ssh_options_set(s, SSH_OPTIONS_USER, user.c_str());
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
  ssh_options_set(s, SSH_OPTIONS_CIPHERS_C_S, kCiphers);
  ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C, kCiphers);
  ssh_options_set(s, SSH_OPTIONS_HOSTKEYS,
                  hostKeyOrder(KnownHostKeyTypes(known, host.HostName, portNumber(host))).c_str());
  // ssh_connect performs the key exchange. The host key is checked next, before any credential is
  // sent.
  if (ssh_connect(s) != SSH_OK) return dialErr(core::Error(ssh_get_error(s)));
  auto hk = checkHostKey(s, host, khFile, known);
  if (!hk.st) {
    auto e = dialErr(hk.st.error());
    // UnknownHost rides along on the error so the caller can show the fingerprint.
    e.error().UnknownHost = hk.unknown;
    return e;
  }
  if (auto st = authenticate(s, *methods, host.Password, opts); !st) return dialErr(st.error());
  return c;
}

DialResult Conn::Dial(const SSHHost& host, const ConnectOptions& opts) {
  std::string addr = host.Addr();
  auto fail = [&](const core::Error& e) {
    return std::unexpected(ConnectError{core::Errorf("ssh dial %s: %w", addr, e), std::nullopt});
  };
  // Without libssh even the keys cannot be read: say so before anything else.
  if (const std::string& why = libssh.Error(); !why.empty()) return fail(core::Error(why));
  std::vector<SSHHost> hops;
  if (!isNone(host.ProxyJump)) {
    // Comma-separated and in order: the first hop is dialled first.
    for (const auto& spec : core::Split(host.ProxyJump, ",")) {
      auto h = parseJump(spec);
      if (!h) return fail(h.error());
      hops.push_back(std::move(*h));
    }
  } else if (!isNone(host.ProxyCommand)) {
    return fail(core::Errorf("ProxyCommand is not supported (%q); use ProxyJump", host.ProxyCommand));
  }
  JumpList jumps;
  int fd = -1;
  // Runs hops.size() + 1 times, and only the first pass opens TCP. Example: one hop J to target T:
  // i = 0 dials J, authenticates and forwards to T, leaving fd as the pair end; i = 1 breaks, and
  // dialOver(fd, T) follows.
  for (size_t i = 0; i <= hops.size(); i++) {
    const SSHHost& next = i < hops.size() ? hops[i] : host;
    if (i == 0) {
      auto tcp = dialTCP(next.HostName, next.Port.empty() ? "22" : next.Port);
      if (!tcp) return i < hops.size() ? fail(core::Errorf("jump host %s: %w", next.Addr(), tcp.error()))
                                       : fail(tcp.error());
      fd = *tcp;
    }
    if (i == hops.size()) break;
    // Connect to hop i and forward to the next one.
    auto hop = dialOver(fd, next, opts);
    if (!hop) {
      // The error is labelled as coming from a jump host, and any UnknownHost for that hop is
      // kept.
      hop.error().Err = core::Errorf("ssh dial %s: jump host %w", addr, hop.error().Err);
      return std::unexpected(std::move(hop.error()));
    }
    const SSHHost& after = i + 1 < hops.size() ? hops[i + 1] : host;
    auto j = std::make_unique<Jump>();
    j->hop = *hop;
    {
      std::lock_guard lk(j->hop->io_);
      j->ch = ssh_channel_new(j->hop->session_);
      if (!j->ch || ssh_channel_open_forward(j->ch, after.HostName.c_str(), portNumber(after), "127.0.0.1", 0) != SSH_OK)
        return fail(core::Errorf("jump host %s: forward to %s: %s", next.Addr(), after.Addr(),
                                 ssh_get_error(j->hop->session_)));
    }
    int sv[2];
    // If this fails, j is destroyed, which closes the channel and the hop connection.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return fail(core::OsError("socketpair", errno));
    j->local.Reset(sv[1]);
    j->stop.Reset(::eventfd(0, EFD_CLOEXEC));
    // The thread gets a raw pointer. The Jump never moves inside its unique_ptr, and its
    // destructor joins the thread before it is freed.
    j->pump = std::thread([p = j.get()] {
      core::EnsureSignalStack();
      p->run();
    });
    jumps.v.push_back(std::move(j));
    // The next session runs over sv[0], and dialOver takes ownership of it.
    fd = sv[0];
  }
  auto c = dialOver(fd, host, opts);
  // On failure, jumps is destroyed here, tearing down every hop.
  if (!c) return c;
  (*c)->jumps_.v = std::move(jumps.v);
  return c;
}

Conn::~Conn() { (void)Close(); }

core::Status Conn::usableLocked() const {
  // A closed or missing session reports NotConnected ahead of any error recorded by Break.
  if (closed_.load() || !session_) return core::Fail(core::NotConnected());
  std::lock_guard lk(brokenMu_);
  if (broken_) return core::Fail(*broken_);
  return {};
}

core::Error Conn::libError(const char* what) const {
  // During or after Close, NotConnected is reported instead of asking a session that is being
  // freed.
  if (closed_.load() || closing_.load() || !session_) return core::NotConnected();
  {
    std::lock_guard lk(brokenMu_);
    if (broken_) return *broken_;
  }
  std::string msg = ssh_get_error(session_);
  if (msg.empty()) msg = "connection lost";
  return what ? core::Errorf("%s: %s", what, msg) : core::Error(msg);
}

// The Channel holds a shared_ptr to this Conn, so the connection outlives its channels.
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
  // The send's result is ignored; ssh_is_connected is checked afterwards instead.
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
  // Only the first error is kept; later calls just shut the socket down again.
  if (!broken_) broken_ = std::make_unique<core::Error>(err);
  // Wakes whatever waits on the socket; the session is freed by Close.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

core::Status Conn::Close() {
  // Only the first caller does the teardown.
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
    // fd_ is taken under brokenMu_, so a concurrent Break never shuts down a number that is
    // already closed or reused.
    fd = std::exchange(fd_, -1);
  }
  if (session_) {
    if (ssh_is_connected(session_)) ssh_disconnect(session_);
    ssh_free(session_);
    session_ = nullptr;
  }
  // The library leaves a socket it was given open.
  if (fd >= 0) ::close(fd);
  // closed_ is set before unlocking, so operations queued on io_ see it in usableLocked.
  closed_.store(true);
  io_.unlock();
  // Jumps are cleared after io_ is released, because their destructors lock their own hops' io_.
  jumps_.clear();
  return {};
}

// --- Channel ----------------------------------------------------------------

Channel::~Channel() { Close(); }

void Channel::Close() {
  // Repeated calls do nothing.
  if (!ch_) return;
  std::lock_guard lk(conn_->io_);
  // When the connection is already closed, the handle is forgotten without library calls, since
  // its session is gone.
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
  // A would-block result becomes zero bytes.
  if (rc == SSH_AGAIN) rc = 0;
  // eof is reported only on a read that returned no data; data that arrives before EOF comes back
  // first.
  if (rc == 0 && ssh_channel_is_eof(ch_)) *eof = true;
  // Zero bytes on a dead connection is an error, which tells it apart from a plain time-out.
  if (rc == 0 && !ssh_is_connected(conn_->session_)) return core::Fail(conn_->libError("read"));
  return static_cast<size_t>(rc);
}

core::Status Channel::SendEof() {
  std::lock_guard lk(conn_->io_);
  if (auto st = conn_->usableLocked(); !st || !ch_) return core::Fail(core::NotConnected());
  if (ssh_channel_send_eof(ch_) != SSH_OK) return core::Fail(conn_->libError("send eof"));
  return {};
}

core::Status Channel::Write(const void* data, size_t n) {
  std::lock_guard lk(conn_->io_);
  if (auto st = conn_->usableLocked(); !st) return core::Fail(st.error());
  if (!ch_) return core::Fail(core::NotConnected());
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    // The write is repeated until every byte has been accepted.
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
  // The library's value is returned as is, without checking whether an exit status has arrived.
  return ssh_channel_get_exit_status(ch_);
}

}  // namespace remote::detail
