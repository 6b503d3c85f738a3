#include "core/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/file.h"
#include "core/format.h"
#include "core/path.h"
#include "core/text.h"

extern char** environ;

namespace core {

namespace {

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
    if (dir.empty() || dir[0] != '/') continue;
    std::string cand = path::Join(dir, name);
    if (isExecutableFile(cand)) return cand;
  }
  return {};
}

Result<std::string> RunCapture(const std::vector<std::string>& argv, size_t limitBytes) {
  if (argv.empty()) return Fail(OsError("start", ENOENT));
  const std::string& program = argv[0];
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(OsError("pipe", errno));
  UniqueFd readEnd(fds[0]), writeEnd(fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), 1);
  // The program's complaints must not reach the terminal the interface owns.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  const std::string argv0 = path::Base(program);
  std::vector<char*> args;
  args.push_back(const_cast<char*>(argv0.c_str()));
  for (size_t i = 1; i < argv.size(); ++i) args.push_back(const_cast<char*>(argv[i].c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Fail(OsError("start", program, rc));
  writeEnd.Reset();

  std::string out;
  bool cut = false;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(readEnd.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (limitBytes > 0 && out.size() >= limitBytes) {
      out.resize(limitBytes);
      cut = true;
      break;
    }
  }
  // Closing our end first lets a program we stopped listening to end on SIGPIPE.
  readEnd.Reset();
  const int status = waitChild(pid);
  if (!cut && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) return Fail(waitText(status));
  return out;
}

}  // namespace core
