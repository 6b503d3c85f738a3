/*
 * Locates executables on PATH and runs a program with its output captured. The child's stdout goes
 * through a pipe, its stdin and stderr go to /dev/null, and it leads its own process group. The
 * read loop polls the pipe together with an eventfd that a cancellation writes to, so a deadline
 * or a cancel interrupts a blocked wait. After output ends, the code waits for exit through a
 * pidfd or, failing that, by polling waitpid. A cut, timeout or cancel kills the whole group
 * before the child is reaped.
 */
#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/file.h"
#include "core/format.h"
#include "core/path.h"
#include "core/text.h"

extern char** environ;

namespace core {

namespace {

// Both the mode bits and access are checked, because a file can carry an execute bit that this
// user may not use.
bool isExecutableFile(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0 &&
         ::access(p.c_str(), X_OK) == 0;
}

std::string waitText(int status) {
  if (WIFEXITED(status)) return Format("exit status %d", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    // sigdescr_np, unlike strsignal, is safe with several programs run at once.
    const char* name = ::sigdescr_np(WTERMSIG(status));
    return "signal: " + AsciiLower(name ? name : std::to_string(WTERMSIG(status)));
  }
  return Format("wait status %d", status);
}

int waitChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

std::string FindTool(std::string_view name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string_view::npos) {
    std::string p(name);
    return isExecutableFile(p) ? p : std::string();
  }
  const char* env = std::getenv("PATH");
  if (!env) return {};
  for (const std::string& dir : Split(env, ":")) {
    // Empty and relative PATH entries are skipped, so the working directory is never searched.
    if (dir.empty() || dir[0] != '/') continue;
    std::string cand = path::Join(dir, name);
    if (isExecutableFile(cand)) return cand;
  }
  return {};
}

Result<std::string> RunCapture(const std::vector<std::string>& argv, size_t limitBytes) {
  RunOptions o;
  o.LimitBytes = limitBytes;
  return RunCapture(argv, o);
}

Result<std::string> RunCapture(const std::vector<std::string>& argv, const RunOptions& options) {
  using Clock = std::chrono::steady_clock;
  if (argv.empty()) return Fail(OsError("start", ENOENT));
  if (options.Cancel.Cancelled()) return Fail(Cancelled());
  const std::string& program = argv[0];
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(OsError("pipe", errno));
  UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  // Woken by a cancellation from another thread.
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.Valid()) return Fail(OsError("eventfd", errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), 1);
  // The program's complaints must not reach the terminal the interface owns.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // A group of its own, so that stopping it stops whatever it started too.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  // The child sees the base name as argv[0], so "/usr/bin/git" runs as "git".
  const std::string argv0 = path::Base(program);
  std::vector<char*> args;
  args.push_back(const_cast<char*>(argv0.c_str()));
  for (size_t i = 1; i < argv.size(); ++i) args.push_back(const_cast<char*>(argv[i].c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Fail(OsError("start", program, rc));
  // The parent's copy of the write end must be closed, or the read below would never see end of
  // file.
  writeEnd.Reset();

  const auto deadline = Clock::now() + options.Timeout;
  const int wakeFd = wake.Get();
  OnCancel onCancel(options.Cancel, [wakeFd] {
    uint64_t one = 1;
    (void)!::write(wakeFd, &one, sizeof one);
  });
  // Waits for fd to become readable; false when the time is up or the run
  // was cancelled.
  auto waitFor = [&](int fd) {
    for (;;) {
      if (options.Cancel.Cancelled()) return false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      // The remaining time is capped at 1<<30 ms to fit poll's int timeout. A wake from the
      // eventfd alone loops back to the cancel check.
      int n = ::poll(p, 2, static_cast<int>(std::min<long long>(left, 1 << 30)));
      if (n < 0 && errno != EINTR) return false;
      if (n > 0 && p[0].revents) return true;
    }
  };

  std::string out;
  bool cut = false, stopped = false;
  char buf[65536];
  for (;;) {
    if (!waitFor(readEnd.Get())) {
      stopped = true;
      break;
    }
    ssize_t n = ::read(readEnd.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    // At the limit the output is trimmed to exactly LimitBytes, so a limit of 100 with 120 bytes
    // read keeps 100. The program is then killed, and its exit status is not judged.
    if (options.LimitBytes > 0 && out.size() >= options.LimitBytes) {
      out.resize(options.LimitBytes);
      cut = true;
      break;
    }
  }
  readEnd.Reset();
  if (!cut && !stopped) {
    // Output has ended; the program may still be busy.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd.Valid()) {
      // A pidfd becomes readable when the process exits, so the same timed wait also covers the
      // exit.
      stopped = !waitFor(pidfd.Get());
    } else {
      int status = 0;
      for (;;) {
        // Without a pidfd, exit is polled every 5 ms. A child reaped here returns directly and
        // skips the kill and the second wait.
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
          if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) return Fail(waitText(status));
          return out;
        }
        if (r < 0 && errno != EINTR) return Fail(OsError("wait", errno));
        if (options.Cancel.Cancelled() || Clock::now() >= deadline) {
          stopped = true;
          break;
        }
        ::usleep(5000);
      }
    }
  }
  // The negative pid signals the whole group set up at spawn.
  if (cut || stopped) ::kill(-pid, SIGKILL);
  const int status = waitChild(pid);
  if (stopped) {
    if (options.Cancel.Cancelled()) return Fail(Cancelled());
    auto ms = options.Timeout.count();
    // A timeout of 2000 ms reads as "2 seconds", 1000 ms as "1 second", and 1500 ms as "1500 ms".
    if (ms % 1000 == 0) return Fail(Format("timed out after %d %s", ms / 1000, ms == 1000 ? "second" : "seconds"));
    return Fail(Format("timed out after %d ms", ms));
  }
  if (!cut && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) return Fail(waitText(status));
  return out;
}

}  // namespace core
