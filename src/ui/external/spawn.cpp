/*
 * Starts programs beside the interface with posix_spawn and handles their lifetime. SpawnBeside
 * resolves argv[0], sets up the standard streams and the child's signal state, and returns the
 * pid, plus the write end of a stdin pipe when one was asked for. The caller feeds that pipe
 * through WriteSomeToPipe. It then ends the child with KillAndWait, or passes the pid to
 * ReapInBackground so the child is waited for without blocking.
 */
#include "ui/external/spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "core/process.h"

extern char** environ;

namespace ui {

core::Result<Spawned> SpawnBeside(const std::vector<std::string>& argv, const SpawnOptions& opt) {
  if (argv.empty() || argv[0].empty()) return core::Fail("exec: no command");
  std::string prog = argv[0];
  // A name containing a slash is used as given, so "./tool" is resolved against the working
  // directory at spawn time; only bare names go through core::FindTool.
  if (prog.find('/') == std::string::npos) {
    std::string found = core::FindTool(prog);
    if (found.empty())
      return core::Fail(core::Error("exec: \"" + prog + "\": executable file not found in $PATH",
                                    core::ErrKind::NotExist, ENOENT));
    prog = found;
  }
  int fds[2] = {-1, -1};
  // Both ends are close-on-exec, yet the child still gets the read end as fd 0 because dup2 clears
  // that flag on the copy. The UniqueFds close the parent's read end on return, and they hold -1
  // when no pipe was requested.
  if (opt.stdinPipe && pipe2(fds, O_CLOEXEC) != 0) return core::Fail(core::OsError("pipe", errno));
  core::UniqueFd readEnd(fds[0]), writeEnd(fds[1]);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (opt.stdinPipe)
    posix_spawn_file_actions_adddup2(&fa, readEnd.Get(), 0);
  else
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  // File actions run in order, so fd 2 duplicates fd 1 only after fd 1 has been opened on
  // /dev/null.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  if (!opt.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, opt.dir.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The child starts with an empty signal mask and every signal at its default disposition, so
  // signals blocked or ignored here are not inherited.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (opt.newSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  // posix_spawn takes non-const char*, so this copy provides writable buffers that outlive the
  // call.
  std::vector<std::string> store = argv;
  std::vector<char*> args;
  for (auto& a : store) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, prog.c_str(), &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number instead of setting errno, so rc itself is the cause.
  if (rc != 0) return core::Fail(core::OsError("fork/exec", prog, rc));
  Spawned s;
  s.pid = pid;
  if (opt.stdinPipe) s.stdinFd = std::move(writeEnd);
  return s;
}

void ReapInBackground(pid_t pid) {
  if (pid <= 0) return;
  std::thread([pid] {
    int st = 0;
    // Only EINTR is retried; the exit status is discarded.
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

core::Result<size_t> WriteSomeToPipe(int fd, std::string_view data) {
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  // SIGPIPE is blocked for this thread only, so writing to a vanished reader fails with EPIPE
  // instead of ending the process.
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  int err = 0;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // The count so far is kept; a pipe already full at the start yields 0 with no error.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;  // full: the rest waits
    if (n <= 0) {
      // A write that returns 0 is reported as EIO so the loop cannot spin.
      err = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (err == EPIPE) {
    // The SIGPIPE raised for this thread is pending: take it before unblocking.
    struct timespec zero {};
    // A zero timeout consumes the pending signal without waiting, so restoring the old mask cannot
    // deliver it.
    while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (err) return core::Fail(core::OsError("write", err));
  return done;
}

void KillAndWait(pid_t pid) {
  if (pid <= 0) return;
  // SIGKILL cannot be caught, so the blocking waitpid below returns once the child has died.
  kill(pid, SIGKILL);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace ui
