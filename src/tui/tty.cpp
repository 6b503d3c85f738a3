#include "tui/tty.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/sigstack.h"

namespace tui {

namespace {

constexpr const char* kMouseOn = "\x1b[?1002h\x1b[?1006h";
constexpr const char* kMouseOff = "\x1b[?1002l\x1b[?1003l\x1b[?1000l\x1b[?1006l";

// What a crash handler needs, prepared while all is well: it may only use
// async-signal-safe calls and must not allocate.
struct Emergency {
  volatile sig_atomic_t armed = 0;
  int inFd = -1, outFd = -1;
  struct termios saved {};
  char bytes[256] = {};
  size_t len = 0;
};
Emergency g_emergency;

// Every signal whose default action ends the process, except the three the
// loop turns into an orderly end (SIGINT, SIGTERM, SIGHUP). Real-time
// signals end it too and are added at install time.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGABRT,   SIGQUIT, SIGTRAP,
                                 SIGSYS,  SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                                 SIGXFSZ, SIGPIPE, SIGIO,   SIGPWR,  SIGSTKFLT};
constexpr int kMaxSignal = 65;
struct sigaction g_oldFatal[kMaxSignal];
bool g_fatalInstalled = false;

void fatalHandler(int sig) {
  int savedErrno = errno;
  if (g_emergency.armed) {
    g_emergency.armed = 0;
    size_t off = 0;
    while (off < g_emergency.len) {
      ssize_t n = write(g_emergency.outFd, g_emergency.bytes + off, g_emergency.len - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    tcsetattr(g_emergency.inFd, TCSANOW, &g_emergency.saved);
  }
  // Hand the signal to whoever had it before (the default action, a
  // sanitizer). It is blocked while this runs, so it lands as we return; a
  // fault happens again on return and meets the old action the same way.
  if (sig > 0 && sig < kMaxSignal) sigaction(sig, &g_oldFatal[sig], nullptr);
  errno = savedErrno;
  raise(sig);
}

bool isCrash(int sig) {
  return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGABRT;
}

void installFatal(int sig) {
  if (sig <= 0 || sig >= kMaxSignal) return;
  struct sigaction old {};
  if (sigaction(sig, nullptr, &old) != 0) return;
  // An ignored signal stays ignored; another handler stays in place, except
  // on crashes, where a sanitizer's handler is chained to after the restore.
  bool dfl = !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL;
  bool ign = !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN;
  if (ign || (!dfl && !isCrash(sig))) return;
  g_oldFatal[sig] = old;
  struct sigaction sa {};
  sa.sa_handler = fatalHandler;
  // On the thread's signal stack: a stack overflow leaves no room on its own.
  sa.sa_flags = SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void InstallCrashRestore() {
  core::EnsureSignalStack();
  if (g_fatalInstalled) return;
  g_fatalInstalled = true;
  for (int sig : kFatalSignals) installFatal(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) installFatal(sig);
}

core::Result<std::unique_ptr<Tty>> Tty::Open(const TtyOptions& opts) {
  std::unique_ptr<Tty> t(new Tty());
  t->opts_ = opts;
  if (opts.inFd >= 0 && opts.outFd >= 0) {
    t->in_ = opts.inFd;
    t->out_ = opts.outFd;
    return t;
  }
  int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0) {
    t->owned_.Reset(fd);
    t->in_ = t->out_ = fd;
    return t;
  }
  int err = errno;
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
    t->in_ = STDIN_FILENO;
    t->out_ = STDOUT_FILENO;
    return t;
  }
  return core::Fail(core::OsError("open", "/dev/tty", err));
}

Tty::~Tty() { Restore(); }

std::string Tty::EnterSequence() const {
  std::string s;
  if (opts_.altScreen) s += "\x1b[?1049h";
  s += "\x1b[?25l\x1b[?2004h";
  if (mouse_) s += kMouseOn;
  return s;
}

std::string Tty::LeaveSequence() const {
  std::string s = "\x1b[?2026l\x1b[0m";
  s += kMouseOff;
  s += "\x1b[?2004l\x1b[?25h";
  if (opts_.altScreen) s += "\x1b[?1049l";
  return s;
}

void Tty::armEmergency() {
  std::string leave = LeaveSequence();
  g_emergency.armed = 0;
  g_emergency.inFd = in_;
  g_emergency.outFd = out_;
  g_emergency.saved = saved_;
  g_emergency.len = std::min(leave.size(), sizeof(g_emergency.bytes));
  std::memcpy(g_emergency.bytes, leave.data(), g_emergency.len);
  g_emergency.armed = haveSaved_ ? 1 : 0;
}

core::Status Tty::Enter() {
  if (!haveSaved_) {
    if (tcgetattr(in_, &saved_) != 0) return core::Fail(core::OsError("tcgetattr", errno));
    haveSaved_ = true;
  }
  mouse_ = opts_.mouse;
  return Resume();
}

core::Status Tty::Resume() {
  struct termios raw = saved_;
  raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~OPOST;
  raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(in_, TCSANOW, &raw) != 0) return core::Fail(core::OsError("tcsetattr", errno));
  InstallCrashRestore();
  armEmergency();
  active_ = true;
  return Write(EnterSequence());
}

void Tty::Suspend() {
  if (!active_) return;
  active_ = false;
  g_emergency.armed = 0;
  (void)Write(LeaveSequence());
  if (haveSaved_) tcsetattr(in_, TCSANOW, &saved_);
}

void Tty::Restore() { Suspend(); }

WindowSizeMsg Tty::Size() const {
  struct winsize ws {};
  for (int fd : {out_, in_}) {
    if (fd >= 0 && ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0)
      return {ws.ws_col, ws.ws_row};
  }
  return {80, 24};
}

void Tty::SetMouse(bool on) {
  if (mouse_ == on) return;
  mouse_ = on;
  if (active_) {
    (void)Write(on ? kMouseOn : kMouseOff);
    armEmergency();
  }
}

core::Status Tty::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(out_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd p {out_, POLLOUT, 0};
      poll(&p, 1, 1000);
      continue;
    }
    return core::Fail(core::OsError("write", "terminal", n < 0 ? errno : EIO));
  }
  return {};
}

}  // namespace tui
