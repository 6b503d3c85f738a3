/*
 * Builds and drives throw-away OpenSSH servers for the tests. Start fills a private temp directory
 * with host keys, a client key, authorized_keys and an sshd_config. It then runs sshd in the
 * foreground on a free loopback port and polls until the port accepts. Processes under sshd are
 * found by scanning /proc for parent ids, which is how KillAll, FreezeSessions and KillSessions
 * reach the session processes. File helpers, TempUser for password logins and ScopedHome for HOME
 * complete the set.
 */
#include "sshd_fixture.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace remote::testenv {

// mkdtemp rewrites the trailing XXXXXX in place, so tmpl must be a writable buffer. An unset or
// empty TMPDIR falls back to /tmp, and a failure returns "", which Start checks.
std::string MakeTempDir(const std::string& prefix) {
  const char* t = std::getenv("TMPDIR");
  std::string tmpl = std::string(t && *t ? t : "/tmp") + "/" + prefix + "-XXXXXX";
  char* d = mkdtemp(tmpl.data());
  return d ? std::string(d) : std::string();
}

// A missing or unreadable file gives "" because the failed stream copies nothing.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void WriteAll(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
}

// Falls back to "root" when the uid has no passwd entry.
std::string CurrentUser() {
  struct passwd* pw = getpwuid(getuid());
  return pw ? pw->pw_name : "root";
}

namespace {

// Binding port 0 makes the kernel choose a free port, which getsockname then reads back. The
// socket is closed so that sshd can bind that port.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// A TCP connect that succeeds on loopback shows that something listens there; Start uses this as
// its readiness poll.
bool portAccepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// The command name in /proc/<pid>/stat is in parentheses and may hold spaces or ')', so parsing
// starts after the last ')'. For example, "77 (sshd: u) S 12 ..." leaves "S 12", giving state S
// and parent 12. Non-numeric /proc entries give atoi 0 and are skipped.
std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    pid_t pid = atoi(e->d_name);
    if (pid <= 0) continue;
    std::string stat = ReadAll("/proc/" + std::string(e->d_name) + "/stat");
    auto rp = stat.rfind(')');
    if (rp == std::string::npos) continue;
    std::istringstream ss(stat.substr(rp + 2));
    char state;
    pid_t ppid;
    ss >> state >> ppid;
    if (ppid == parent) out.push_back(pid);
  }
  closedir(d);
  return out;
}

// Walks depth first, pushing each child after its own descendants, so the deepest processes come
// first. The root pid itself is not included.
void collectTree(pid_t pid, std::vector<pid_t>& out) {
  for (pid_t c : childrenOf(pid)) {
    collectTree(c, out);
    out.push_back(c);
  }
}

}  // namespace

std::unique_ptr<SshServer> SshServer::Start(const Options& opt, std::string* why) {
  auto s = std::unique_ptr<SshServer>(new SshServer());
  s->dir_ = MakeTempDir("duet-sshd");
  if (s->dir_.empty()) {
    *why = "mkdtemp failed";
    return nullptr;
  }
  chmod(s->dir_.c_str(), 0755);  // a throw-away user must reach the work directory
  s->home_ = s->dir_ + "/home";
  s->work_ = s->dir_ + "/work";
  mkdir(s->home_.c_str(), 0755);
  mkdir((s->home_ + "/.ssh").c_str(), 0700);
  mkdir(s->work_.c_str(), 0777);
  chmod(s->work_.c_str(), 0777);
  mkdir("/run/sshd", 0755);
  s->clientKey_ = s->home_ + "/.ssh/test_key";
  int st = 0;
  std::string hostKeys;
  for (const auto& t : opt.hostKeyTypes) {
    std::string file = s->dir_ + "/host_key_" + t;
    // Each key type gets its own file host_key_<type>, which HostKeyLineOf and the tests'
    // fingerprint helper read back.
    Shell("ssh-keygen -q -t " + t + " -N '' -f " + file + " 2>&1", &st);
    hostKeys += "HostKey " + file + "\n";
  }
  Shell("ssh-keygen -q -t ed25519 -N '' -f " + s->clientKey_ + " 2>&1", &st);
  if (st != 0) {
    *why = "ssh-keygen failed";
    return nullptr;
  }
  WriteAll(s->dir_ + "/authorized_keys", ReadAll(s->clientKey_ + ".pub"));
  // The first listed type is the key that DefaultKnownHosts and HostKeyLine name; at(0) throws on
  // an empty list.
  s->hostKeyLine_ = s->HostKeyLineOf(opt.hostKeyTypes.at(0));
  s->port_ = freePort();
  std::string sftp = opt.sftpCommand.empty() ? "/usr/lib/openssh/sftp-server -d {work}" : opt.sftpCommand;
  // Replaces every occurrence of each token. For example, "/bin/x -d {work}" becomes "/bin/x -d
  // <dir>/work".
  for (auto [tok, val] : {std::pair<std::string, std::string>{"{work}", s->work_}, {"{dir}", s->dir_}})
    for (size_t at; (at = sftp.find(tok)) != std::string::npos;) sftp.replace(at, tok.size(), val);
  std::ostringstream cfg;
  cfg << "Port " << s->port_ << "\n"
      << "ListenAddress 127.0.0.1\n"
      << hostKeys
      << "PidFile " << s->dir_ << "/sshd.pid\n"
      << "AuthorizedKeysFile " << s->dir_ << "/authorized_keys\n"
      << "StrictModes no\n"
      << "UsePAM " << (opt.usePam ? "yes" : "no") << "\n"
      << "PermitRootLogin yes\n"
      << "PasswordAuthentication yes\n"
      << "KbdInteractiveAuthentication yes\n"
      << "PubkeyAuthentication yes\n"
      << "MaxStartups 50\n"
      << "MaxSessions 50\n"
      << "LogLevel ERROR\n"
      << "Subsystem sftp " << sftp << "\n"
      << opt.extraConfig;
  WriteAll(s->dir_ + "/sshd_config", cfg.str());
  // Writing known_hosts now makes connections from the client home trust this server by default.
  s->WriteKnownHosts(s->DefaultKnownHosts());

  pid_t pid = fork();
  if (pid == 0) {
    // With -D, sshd stays in the foreground as this child, so pid_ is sshd itself and the session
    // processes are its descendants. The -e option sends its log to stderr, which lands in
    // sshd.log.
    int log = open((s->dir_ + "/sshd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(log, 2);
    dup2(log, 1);
    std::string conf = s->dir_ + "/sshd_config";
    execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", conf.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  s->pid_ = pid;
  // Polls up to 200 times, 25 ms apart (about 5 s). An early exit is caught with WNOHANG, and the
  // log is handed back as the reason.
  for (int i = 0; i < 200; i++) {
    if (portAccepts(s->port_)) return s;
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      s->pid_ = -1;
      *why = "sshd exited: " + ReadAll(s->dir_ + "/sshd.log");
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  *why = "sshd did not start: " + ReadAll(s->dir_ + "/sshd.log");
  // Returning null destroys s; its destructor kills the still-running sshd and deletes the
  // directory.
  return nullptr;
}

SshServer::~SshServer() {
  KillAll();
  if (!dir_.empty()) Shell("rm -rf '" + dir_ + "'");
}

// The tree is collected while sshd is still alive, because its children are found by their parent
// id. Only sshd itself is reaped here.
void SshServer::KillAll() {
  if (pid_ <= 0) return;
  std::vector<pid_t> tree;
  collectTree(pid_, tree);
  kill(pid_, SIGKILL);
  for (pid_t p : tree) kill(p, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// pid_ is not part of tree, so the listener keeps accepting while the existing sessions are
// stopped with SIGSTOP or resumed with SIGCONT.
void SshServer::FreezeSessions(bool stop) {
  if (pid_ <= 0) return;
  std::vector<pid_t> tree;
  collectTree(pid_, tree);
  for (pid_t p : tree) kill(p, stop ? SIGSTOP : SIGCONT);
}

// Only descendants are killed, so new connections still reach the listener.
void SshServer::KillSessions() {
  if (pid_ <= 0) return;
  std::vector<pid_t> tree;
  collectTree(pid_, tree);
  for (pid_t p : tree) kill(p, SIGKILL);
}

SSHHost SshServer::Host() const {
  SSHHost h;
  h.Name = "test";
  h.HostName = "127.0.0.1";
  h.Port = std::to_string(port_);
  h.User = CurrentUser();
  h.IdentityFile = clientKey_;
  return h;
}

// A .pub file reads "type blob comment"; reading two words drops the comment.
std::string SshServer::HostKeyLineOf(const std::string& type) const {
  std::istringstream hk(ReadAll(dir_ + "/host_key_" + type + ".pub"));
  std::string t, blob;
  hk >> t >> blob;
  return t + " " + blob;
}

std::string SshServer::DefaultKnownHosts() const {
  return "[127.0.0.1]:" + std::to_string(port_) + " " + hostKeyLine_ + "\n";
}

void SshServer::WriteKnownHosts(const std::string& text) const { WriteAll(home_ + "/.ssh/known_hosts", text); }

// Needs root. useradd is given -M, so the home path is recorded but not created. The name is
// "duett" plus a random number below 100000.
std::unique_ptr<TempUser> TempUser::Create(const std::string& home, std::string* why) {
  if (geteuid() != 0) {
    *why = "not running as root: cannot create a throw-away user";
    return nullptr;
  }
  auto u = std::make_unique<TempUser>();
  std::random_device rd;
  u->name = "duett" + std::to_string(rd() % 100000);
  u->password = "pw-" + std::to_string(rd()) + "-x";
  int st = 0;
  Shell("useradd -M -d '" + home + "' -s /bin/sh " + u->name + " 2>&1", &st);
  if (st != 0) {
    *why = "useradd failed";
    return nullptr;
  }
  Shell("echo '" + u->name + ":" + u->password + "' | chpasswd 2>&1", &st);
  if (st != 0) {
    *why = "chpasswd failed";
    return u;  // the destructor removes the user
  }
  return u;
}

TempUser::~TempUser() {
  if (!name.empty()) Shell("userdel " + name + " 2>&1");
}

// Records whether HOME existed so that the destructor can unset it, rather than set it to an empty
// string.
ScopedHome::ScopedHome(const std::string& home) {
  if (const char* h = std::getenv("HOME")) {
    had_ = true;
    old_ = h;
  }
  setenv("HOME", home.c_str(), 1);
}

ScopedHome::~ScopedHome() {
  if (had_)
    setenv("HOME", old_.c_str(), 1);
  else
    unsetenv("HOME");
}

}  // namespace remote::testenv
