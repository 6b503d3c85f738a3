#include "tui/loop.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "core/log.h"
#include "core/process.h"
#include "core/sigstack.h"
#include "core/text.h"
#include "tui/cell.h"
#include "tui/task.h"

extern char** environ;

namespace tui {

// ---- worker pool ----

struct WorkerPool::State {
  std::mutex mu;
  std::condition_variable cv;      // work or stop for the workers
  std::condition_variable doneCv;  // a worker ended (for Shutdown)
  std::deque<std::function<void()>> tasks;
  size_t idle = 0;
  size_t threads = 0;
  bool stop = false;
};

WorkerPool::WorkerPool() : st_(std::make_shared<State>()) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lk(st_->mu);
    if (st_->stop) return;  // shut down already; what still runs was given its time
  }
  Shutdown(kExitGrace);
}

size_t WorkerPool::Shutdown(std::chrono::milliseconds grace) {
  std::unique_lock lk(st_->mu);
  st_->stop = true;
  st_->tasks.clear();
  st_->cv.notify_all();
  st_->doneCv.wait_for(lk, grace, [&] { return st_->threads == 0; });
  return st_->threads;
}

void WorkerPool::Submit(std::function<void()> f) {
  std::unique_lock lk(st_->mu);
  if (st_->stop) return;
  st_->tasks.push_back(std::move(f));
  if (st_->tasks.size() <= st_->idle || st_->threads >= kMaxThreads) {
    st_->cv.notify_one();
    return;
  }
  // Every idle thread is spoken for: a blocked task must not delay this one.
  st_->threads++;
  // Detached: Shutdown waits for the count, and a thread that outlives the
  // wait holds only the shared state.
  std::thread([st = st_] {
    core::EnsureSignalStack();  // a crash in a task still restores the terminal
    std::unique_lock lk(st->mu);
    for (;;) {
      if (st->tasks.empty() && !st->stop) {
        st->idle++;
        bool got = st->cv.wait_for(lk, std::chrono::seconds(10),
                                   [&] { return st->stop || !st->tasks.empty(); });
        st->idle--;
        if (!got) break;
      }
      if (st->stop || st->tasks.empty()) break;
      auto task = std::move(st->tasks.front());
      st->tasks.pop_front();
      lk.unlock();
      try {
        task();
      } catch (...) {
        core::Log("[ERROR] %s", CurrentTaskError().Message());
      }
      task = nullptr;
      lk.lock();
    }
    st->threads--;
    st->doneCv.notify_all();
  }).detach();
}

size_t WorkerPool::Threads() const {
  std::lock_guard lk(st_->mu);
  return st_->threads;
}

// ---- waker ----

Waker::Waker() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void Waker::Wake() {
  uint64_t one = 1;
  ssize_t n;
  do {
    n = ::write(fd_.Get(), &one, sizeof one);
  } while (n < 0 && errno == EINTR);
}

void Waker::Drain() {
  uint64_t v;
  while (::read(fd_.Get(), &v, sizeof v) > 0) {
  }
}

// ---- signals ----

namespace {

int g_sigRead = -1, g_sigWrite = -1;
constexpr int kLoopSignals[] = {SIGWINCH, SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT};
struct sigaction g_oldLoop[sizeof(kLoopSignals) / sizeof(int)];
bool g_loopInstalled = false;

void loopHandler(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  if (g_sigWrite >= 0) (void)!::write(g_sigWrite, &b, 1);
  errno = saved;
}

void setHandler(int sig, void (*h)(int)) {
  struct sigaction sa {};
  sa.sa_handler = h;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
}

void installLoopSignals() {
  if (g_loopInstalled) return;
  g_loopInstalled = true;
  for (size_t i = 0; i < std::size(kLoopSignals); ++i) {
    struct sigaction sa {};
    sa.sa_handler = loopHandler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(kLoopSignals[i], &sa, &g_oldLoop[i]);
  }
}

void restoreLoopSignals() {
  if (!g_loopInstalled) return;
  g_loopInstalled = false;
  for (size_t i = 0; i < std::size(kLoopSignals); ++i) sigaction(kLoopSignals[i], &g_oldLoop[i], nullptr);
}

std::string lowerFirst(std::string s) {
  return core::AsciiLower(s);
}

}  // namespace

// ---- outside programs ----

ExecResult RunForeground(const ExecSpec& job, int inFd, int outFd) {
  ExecResult r;
  auto fail = [&](std::string msg, int err = 0) {
    r.failed = true;
    r.exitCode = -1;
    r.err = core::Error(std::move(msg), err ? core::KindOfErrno(err) : core::ErrKind::Other, err);
    return r;
  };
  if (job.argv.empty() || job.argv[0].empty()) return fail("exec: no command");
  std::string prog = job.argv[0];
  if (prog.find('/') == std::string::npos) {
    // Never from an empty, "." or relative PATH entry: a name typed for the
    // editor must not pick up a program lying in the current directory.
    std::string found = core::FindTool(prog);
    if (found.empty())
      return fail("exec: \"" + prog + "\": executable file not found in $PATH", ENOENT);
    prog = found;
  }

  // Everything the child needs is built before fork: after it, only
  // async-signal-safe calls are allowed (other threads may hold locks).
  std::vector<std::string> envStore;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    std::string_view name = kv.substr(0, kv.find('='));
    bool replaced = std::any_of(job.env.begin(), job.env.end(), [&](const std::string& o) {
      return std::string_view(o).substr(0, o.find('=')) == name;
    });
    if (!replaced) envStore.emplace_back(kv);
  }
  for (const auto& e : job.env) envStore.push_back(e);
  std::vector<char*> envp, argv;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore = job.argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  const char* dir = job.dir.empty() ? nullptr : job.dir.c_str();

  int errPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0) return fail(core::OsError("pipe", errno).Message(), errno);
  pid_t pid = fork();
  if (pid < 0) {
    int err = errno;
    close(errPipe[0]);
    close(errPipe[1]);
    return fail(core::OsError("fork/exec " + prog, err).Message(), err);
  }
  if (pid == 0) {
    for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD, SIGPIPE, SIGWINCH, SIGTERM,
                    SIGHUP, SIGCONT}) {
      signal(sig, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (inFd >= 0 && inFd != 0) dup2(inFd, 0);
    if (outFd >= 0 && outFd != 1) dup2(outFd, 1);
    if (outFd >= 0 && outFd != 2) dup2(outFd, 2);
    int stage = 0;
    if (dir && chdir(dir) != 0) {
      stage = 1;
    } else {
      execve(prog.c_str(), argv.data(),
             envp.data());
      stage = 2;
    }
    int msg[2] = {stage, errno};
    (void)!::write(errPipe[1], msg, sizeof msg);
    _exit(127);
  }
  close(errPipe[1]);
  int msg[2] = {0, 0};
  ssize_t got;
  do {
    got = ::read(errPipe[0], msg, sizeof msg);
  } while (got < 0 && errno == EINTR);
  close(errPipe[0]);

  int status = 0;
  pid_t w;
  do {
    w = waitpid(pid, &status, 0);
  } while (w < 0 && errno == EINTR);

  if (got == static_cast<ssize_t>(sizeof msg)) {
    if (msg[0] == 1) return fail(core::OsError("chdir", job.dir, msg[1]).Message(), msg[1]);
    return fail(core::OsError("fork/exec", prog, msg[1]).Message(), msg[1]);
  }
  if (w < 0) return fail(core::OsError("wait", errno).Message(), errno);
  if (WIFEXITED(status)) {
    r.exitCode = WEXITSTATUS(status);
    if (r.exitCode != 0) {
      r.failed = true;
      r.err = core::Error("exit status " + std::to_string(r.exitCode));
    }
    return r;
  }
  if (WIFSIGNALED(status)) {
    const char* name = strsignal(WTERMSIG(status));
    return fail("signal: " + lowerFirst(name ? name : "unknown"));
  }
  return fail("wait: unexpected status");
}

// ---- runtime ----

Runtime::Runtime(ProgramOptions opts) : opts_(std::move(opts)), waker_(std::make_shared<Waker>()) {}

Runtime::~Runtime() { Stop(); }

core::Status Runtime::Start() {
  // A terminal without cursor addressing would show escape sequences as text.
  std::string term = opts_.term ? *opts_.term : std::string(getenv("TERM") ? getenv("TERM") : "");
  if (term == "dumb")
    return core::Fail("terminal \"dumb\" cannot show duet: set TERM to your terminal's type");
  TtyOptions to;
  to.inFd = opts_.inFd;
  to.outFd = opts_.outFd;
  to.altScreen = opts_.altScreen;
  to.mouse = opts_.mouse;
  auto tty = Tty::Open(to);
  if (!tty) return core::Fail(tty.error());
  tty_ = std::move(*tty);
  int p[2];
  if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return core::Fail(core::OsError("pipe", errno));
  g_sigRead = p[0];
  g_sigWrite = p[1];
  installLoopSignals();
  started_ = true;
  if (auto st = tty_->Enter(); !st) {
    Stop();
    return st;
  }
  renderer_ = std::make_unique<Renderer>(opts_.colors ? *opts_.colors : DetectColorProfile());
  oldSink_ = SetTerminalSink([raw = raw_, waker = waker_](std::string bytes) {
    {
      std::lock_guard lk(raw->mu);
      raw->bytes += bytes;
    }
    waker->Wake();
  });
  return {};
}

void Runtime::Stop() {
  if (!started_) return;
  started_ = false;
  SetTerminalSink(std::move(oldSink_));
  // Escapes asked for last (a picture taken off the screen at quit) still
  // reach the terminal before it is given back.
  if (tty_ && tty_->Active()) (void)FlushRaw();
  if (tty_) tty_->Restore();
  restoreLoopSignals();
  int r = g_sigRead, w = g_sigWrite;
  g_sigRead = g_sigWrite = -1;
  if (r >= 0) close(r);
  if (w >= 0) close(w);
}

WindowSizeMsg Runtime::Size() const { return tty_ ? tty_->Size() : WindowSizeMsg{80, 24}; }

core::Result<WaitResult> Runtime::Wait(std::optional<std::chrono::steady_clock::time_point> deadline,
                                       std::vector<InputEvent>& events, const std::vector<int>& watch) {
  using namespace std::chrono;
  WaitResult res;
  auto now = steady_clock::now();
  std::optional<steady_clock::time_point> until = deadline;
  if (escDeadline_ && (!until || *escDeadline_ < *until)) until = escDeadline_;
  int timeout = -1;
  if (until) {
    auto ms = duration_cast<milliseconds>(*until - now).count();
    if (*until > now && ms == 0) ms = 1;  // never spin on a sub-millisecond rest
    timeout = ms < 0 ? 0 : static_cast<int>(std::min<long long>(ms, 1 << 30));
  }
  std::vector<struct pollfd> fds = {{tty_->InFd(), POLLIN, 0}, {waker_->Fd(), POLLIN, 0}, {g_sigRead, POLLIN, 0}};
  for (int fd : watch) fds.push_back({fd, POLLIN, 0});
  int n = poll(fds.data(), fds.size(), timeout);
  if (n < 0 && errno != EINTR) return core::Fail(core::OsError("poll", errno));
  for (size_t i = 0; n > 0 && i < watch.size(); ++i)
    if (fds[3 + i].revents) res.readable.push_back(i);  // POLLIN, or closed: either way its owner looks
  if (n > 0) {
    if (fds[0].revents & POLLIN) {
      char buf[65536];
      ssize_t got = ::read(tty_->InFd(), buf, sizeof buf);
      if (got > 0) {
        parser_.Feed(std::string_view(buf, static_cast<size_t>(got)), events);
        if (parser_.HasPending())
          escDeadline_ = steady_clock::now() + (parser_.InPaste() ? milliseconds(1000) : opts_.escTimeout);
        else
          escDeadline_.reset();
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        res.ended = true;  // end of input or hang-up (EIO)
        res.signal = SIGHUP;
      }
    } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      res.ended = true;
      res.signal = SIGHUP;
    }
    if (fds[1].revents & POLLIN) {
      waker_->Drain();
      res.woken = true;
    }
    if (fds[2].revents & POLLIN) drainSignals(res);
  }
  if (escDeadline_ && steady_clock::now() >= *escDeadline_) {
    parser_.Flush(events);
    escDeadline_.reset();
  }
  return res;
}

void Runtime::drainSignals(WaitResult& r) {
  unsigned char b[64];
  ssize_t n;
  while ((n = ::read(g_sigRead, b, sizeof b)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      switch (b[i]) {
        case SIGWINCH:
          r.resized = true;
          break;
        case SIGINT:
        case SIGTERM:
        case SIGHUP:
          r.ended = true;
          if (!r.signal) r.signal = b[i];
          break;
        case SIGTSTP:
          handleStop();
          r.resized = true;
          break;
        case SIGCONT:
          // Stopped from outside (SIGSTOP) without a chance to restore: take
          // the terminal back; after our own stop this is harmless.
          if (tty_->Active()) {
            (void)tty_->Resume();
          }
          if (renderer_) renderer_->Invalidate();
          r.resized = true;
          break;
        default:
          break;
      }
    }
  }
}

void Runtime::handleStop() {
  tty_->Suspend();
  setHandler(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);  // stops here until the shell continues us
  setHandler(SIGTSTP, loopHandler);
  (void)tty_->Resume();
  parser_.Reset();
  escDeadline_.reset();
  if (renderer_) renderer_->Invalidate();
}

void Runtime::SuspendProcess() { handleStop(); }

core::Status Runtime::Render(const Buffer& frame) {
  // A frame larger than the terminal would wrap and scroll it: cut it.
  WindowSizeMsg sz = tty_->Size();
  std::string out = frame.Width() > sz.width || frame.Height() > sz.height
                        ? renderer_->Render(frame.Crop(0, 0, std::min(frame.Width(), sz.width),
                                                       std::min(frame.Height(), sz.height)))
                        : renderer_->Render(frame);
  {
    std::lock_guard lk(raw_->mu);
    out += raw_->bytes;
    raw_->bytes.clear();
  }
  if (out.empty()) return {};
  return tty_->Write(out);
}

core::Status Runtime::FlushRaw() {
  std::string out;
  {
    std::lock_guard lk(raw_->mu);
    out.swap(raw_->bytes);
  }
  if (out.empty()) return {};
  return tty_->Write(out);
}

void Runtime::Repaint() {
  if (renderer_) renderer_->Invalidate();
}

void Runtime::SetMouse(bool on) { tty_->SetMouse(on); }

ExecResult Runtime::Exec(const ExecSpec& job) {
  // Escapes asked for before the program (a picture taken off the screen)
  // must reach the terminal before the program has it.
  (void)FlushRaw();
  tty_->Suspend();
  // Like system(): the keyboard's interrupt belongs to the program now, and a
  // stop from the keyboard stops us with it.
  struct sigaction oldInt {}, oldQuit {};
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  sigaction(SIGINT, &ign, &oldInt);
  sigaction(SIGQUIT, &ign, &oldQuit);
  setHandler(SIGTSTP, SIG_DFL);
  ExecResult r = RunForeground(job, tty_->InFd(), tty_->OutFd());
  setHandler(SIGTSTP, loopHandler);
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  (void)tty_->Resume();
  // What arrived while the program ran was meant for it: keys typed for it,
  // the late release of the click that started it. A report cut in two by
  // this leaves a rest that must not become keys.
  tcflush(tty_->InFd(), TCIFLUSH);
  parser_.Reset();
  parser_.DropReportTail();
  escDeadline_.reset();
  if (renderer_) renderer_->Invalidate();
  return r;
}

}  // namespace tui
