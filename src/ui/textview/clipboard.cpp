// The clipboard: the session's clipboard program when there is one, else the
// terminal's OSC 52 escape.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "core/format.h"
#include "core/log.h"
#include "core/process.h"
#include "remote/crypto.h"
#include "tui/output.h"
#include "tui/tmux.h"
#include "ui/textview/textview.h"

extern char** environ;

namespace ui {

namespace {

// Terminals take about this much Base64 in one escape; more is cut or dropped.
constexpr size_t kMaxEscapeBase64 = 100000;
// A clipboard program that has not taken the text by then is stopped.
constexpr std::chrono::milliseconds kClipboardTimeout{2000};

bool envSet(const char* name) {
  const char* v = getenv(name);
  return v && *v;
}

// The clipboard program of this session and its arguments, or empty.
std::vector<std::string> clipboardProgram() {
  auto withTool = [](const char* name, std::vector<std::string> args) -> std::vector<std::string> {
    std::string path = core::FindTool(name);
    if (path.empty()) return {};
    args.insert(args.begin(), path);
    return args;
  };
  if (envSet("WAYLAND_DISPLAY"))
    if (auto a = withTool("wl-copy", {}); !a.empty()) return a;
  if (envSet("DISPLAY")) {
    if (auto a = withTool("xclip", {"-selection", "clipboard"}); !a.empty()) return a;
    if (auto a = withTool("xsel", {"--clipboard", "--input"}); !a.empty()) return a;
  }
  return {};
}

// Runs argv with text on its standard input, output to /dev/null, within the
// time limit; the program and whatever it started in its group are killed
// when the limit passes.
core::Status runWithInput(const std::vector<std::string>& argv, std::string_view text) {
  int sv[2];
  // A socket rather than a pipe: a program that exits early makes the write
  // fail with EPIPE instead of raising SIGPIPE.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return core::Fail(core::OsError("socketpair", errno));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, sv[1], 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  std::vector<char*> args;
  std::string name = argv[0].substr(argv[0].rfind('/') + 1);
  args.push_back(name.data());
  for (size_t i = 1; i < argv.size(); ++i) args.push_back(const_cast<char*>(argv[i].c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0].c_str(), &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(sv[1]);
  if (rc != 0) {
    ::close(sv[0]);
    return core::Fail(core::OsError("start", argv[0], rc));
  }
  const auto deadline = std::chrono::steady_clock::now() + kClipboardTimeout;
  auto left = [&] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(ms.count(), 0));
  };
  core::Status st;
  ::fcntl(sv[0], F_SETFL, O_NONBLOCK);
  size_t off = 0;
  while (off < text.size()) {
    pollfd p{sv[0], POLLOUT, 0};
    if (::poll(&p, 1, left()) <= 0) {
      st = core::Fail(core::Error("timed out"));
      break;
    }
    ssize_t n = ::send(sv[0], text.data() + off, text.size() - off, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      st = core::Fail(core::OsError("write", argv[0], errno));
      break;
    }
    off += static_cast<size_t>(n);
  }
  ::close(sv[0]);
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) break;
    if (left() == 0) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return core::Fail(core::Errorf("%s: timed out after %d seconds", name, kClipboardTimeout.count() / 1000));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!st) return st;
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    return core::Fail(core::Errorf("%s: exit status %d", name, WEXITSTATUS(status)));
  if (WIFSIGNALED(status)) return core::Fail(core::Errorf("%s: killed by signal %d", name, WTERMSIG(status)));
  return {};
}

}  // namespace

core::Result<ClipboardRoute> clipboardRoute() {
  if (!tui::InsideTmux()) return ClipboardRoute{};
  // tmux keeps an application's OSC 52 only with set-clipboard on (and then
  // hands it on to the terminal); its passthrough form needs allow-passthrough.
  // The default of both drops the text.
  std::optional<std::string> setClipboard = tui::TmuxOption("set-clipboard");
  ClipboardRoute r;
  r.plain = !setClipboard || *setClipboard == "on";
  r.passthrough = tui::TmuxPassthroughAllowed();
  if (!r.plain && !r.passthrough)
    return core::Fail(core::Errorf("tmux drops it: set-clipboard is %s (set it on)",
                                   setClipboard->empty() ? "off" : *setClipboard));
  return r;
}

core::Result<std::string> clipboardEscape(std::string_view text, ClipboardRoute route) {
  std::string b64 = remote::crypto::Base64Encode(text);
  if (b64.size() > kMaxEscapeBase64)
    return core::Fail(core::Errorf("text too large for the terminal clipboard (%d bytes)", text.size()));
  std::string osc = "\x1b]52;c;" + b64 + "\a";
  std::string out;
  if (route.plain) out += osc;
  if (route.passthrough) out += tui::TmuxPassthrough(osc);
  return out;
}

core::Status copyTextToClipboard(std::string_view text) {
  std::vector<std::string> prog = clipboardProgram();
  if (!prog.empty()) {
    auto st = runWithInput(prog, text);
    if (st) return st;
    core::Log("[ERROR] clipboard %s: %v", prog[0], st.error().Message());
  }
  auto route = clipboardRoute();
  if (!route) return core::Fail(route.error());
  auto esc = clipboardEscape(text, *route);
  if (!esc) return core::Fail(esc.error());
  tui::WriteToTerminal(std::move(*esc));
  return {};
}

}  // namespace ui
