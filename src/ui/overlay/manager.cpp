// The side channel that puts pictures over the terminal: kitty's own
// protocol, else an image-layer program driven through JSON lines.
#include <errno.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/log.h"
#include "core/process.h"
#include "core/text.h"
#include "tui/output.h"
#include "ui/external/spawn.h"
#include "ui/overlay/overlay.h"

namespace ui {

namespace {

std::string env(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

bool containsKitty(const std::string& s) { return core::AsciiLower(s).find("kitty") != std::string::npos; }

// A program that cannot open its output ends at once. One that has read the
// probe, or is still there after this long, is taken as working.
constexpr auto kStartGrace = std::chrono::milliseconds(1000);

// True when the process ended before it read what is waiting in its pipe.
bool endedBeforeReading(pid_t pid, int fd, std::chrono::milliseconds grace) {
  const auto until = std::chrono::steady_clock::now() + grace;
  for (;;) {
    int st = 0;
    pid_t w = waitpid(pid, &st, WNOHANG);
    if (w == pid || (w < 0 && errno == ECHILD)) return true;
    int unread = 0;
    if (ioctl(fd, FIONREAD, &unread) == 0 && unread == 0) return false;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

bool isKittyTerminal() {
  return !env("KITTY_WINDOW_ID").empty() || containsKitty(env("TERM")) || containsKitty(env("TERM_PROGRAM"));
}

std::string backendOutput() {
  if (containsKitty(env("TERM"))) return "kitty";
  if (!env("WAYLAND_DISPLAY").empty()) return "wayland";
  if (!env("DISPLAY").empty()) return "x11";
  return "";
}

imageOverlayManager::imageOverlayManager(std::string id)
    : identifier(std::move(id)), write([](std::string b) { tui::WriteToTerminal(std::move(b)); }) {}

imageOverlayManager::~imageOverlayManager() { endProcess(); }

const std::vector<std::string>& imageOverlayManager::backendList() {
  if (backendsComputed_) return backends;
  backendsComputed_ = true;
  std::vector<std::string> list;
  for (const std::string& o : {backendOutput(), std::string("wayland"), std::string("x11"), std::string("sixel"),
                               std::string("kitty")}) {
    if (!o.empty() && std::find(list.begin(), list.end(), o) == list.end()) list.push_back(o);
  }
  backends = std::move(list);
  return backends;
}

bool imageOverlayManager::canUseKitty() {
  if (!isKittyTerminal()) return false;
  if (env("TMUX").empty()) return true;
  if (tmuxPassthrough_ < 0) {
    // Asked once: tmux passes escapes on only when allowed to (3.3 and later
    // refuse by default).
    tmuxPassthrough_ = 0;
    std::string tmux = core::FindTool("tmux");
    core::RunOptions opt;
    opt.Timeout = std::chrono::milliseconds(1000);
    if (!tmux.empty()) {
      auto allow = core::RunCapture({tmux, "show-options", "-gqv", "allow-passthrough"}, opt);
      std::string v = allow ? std::string(core::TrimSpace(*allow)) : "";
      if (v == "on" || v == "all") {
        tmuxPassthrough_ = 1;
        auto pos = core::RunCapture({tmux, "display-message", "-p", "#{pane_top} #{pane_left}"}, opt);
        if (pos) {
          auto f = core::Fields(*pos);
          if (f.size() == 2) {
            tmuxRow_ = std::max(0, atoi(f[0].c_str()));
            tmuxCol_ = std::max(0, atoi(f[1].c_str()));
          }
        }
      }
    }
    core::Log("[EVENT] Image overlay inside tmux: kitty passthrough %s",
              tmuxPassthrough_ ? "allowed" : "not allowed");
  }
  return tmuxPassthrough_ == 1;
}

core::Status imageOverlayManager::showWithKitty(const std::string& path, overlayRect r) {
  auto payload = loadKittyPayload(path, r);
  if (!payload) return core::Fail(payload.error());
  KittyPlace place;
  if (!env("TMUX").empty()) place = KittyPlace{true, tmuxRow_, tmuxCol_};
  write(kittyShowSequence(payload->png, r, payload->width, payload->height, place));
  return {};
}

void imageOverlayManager::clearKitty() {
  std::string del = kittyDeleteEscape();
  write(!env("TMUX").empty() ? tmuxPassthrough(del) : del);
}

core::Status imageOverlayManager::show(const std::string& path, overlayRect r) {
  if (r.width <= 1 || r.height <= 1) return {};
  if (visible && lastPath == path && lastRect == r) return {};
  bool shown = false;
  if (canUseKitty()) {
    if (backend == "ueberzugpp" && visible) hide();
    if (auto st = showWithKitty(path, r); st) {
      backend = "kitty";
      shown = true;
    } else {
      core::Log("[ERROR] Image overlay: kitty: %v", st.error());
    }
  }
  if (!shown) {
    const size_t attempts = std::max<size_t>(backendList().size(), 1);
    for (size_t i = 0; i < attempts && !shown; ++i) {
      if (auto st = ensureStarted(); !st) return st;
      if (sendAdd(path, r)) {
        shown = true;
        break;
      }
      const bool legacy = backend == "ueberzug";
      stop();
      if (legacy) break;
      if (!backends.empty()) std::rotate(backends.begin(), backends.begin() + 1, backends.end());
    }
    if (!shown) return core::Fail("could not render image overlay");
  }
  visible = true;
  lastPath = path;
  lastRect = r;
  return {};
}

void imageOverlayManager::hide() {
  if (!visible) return;
  if (backend == "kitty") {
    clearKitty();
  } else if ((backend == "ueberzug" || backend == "ueberzugpp") && running) {
    nlohmann::json j = {{"action", "remove"}, {"identifier", identifier}};
    if (!send(j.dump())) {
      visible = false;
      stop();
    }
  }
  visible = false;
  lastPath.clear();
  lastRect = {};
}

void imageOverlayManager::screenCleared() {
  if (backend != "kitty") return;
  visible = false;
  lastPath.clear();
  lastRect = {};
}

void imageOverlayManager::stop() {
  hide();
  endProcess();
  backend.clear();
}

void imageOverlayManager::endProcess() {
  stdinFd.Reset();
  if (pid > 0) KillAndWait(pid);
  pid = -1;
  running = false;
}

core::Status imageOverlayManager::send(const std::string& line) {
  if (!running || !stdinFd.Valid()) return core::Fail("overlay not running");
  return WriteToPipe(stdinFd.Get(), line + "\n");
}

core::Status imageOverlayManager::sendAdd(const std::string& path, overlayRect r) {
  nlohmann::json j;
  if (backend == "ueberzug") {
    j = {{"action", "add"}, {"height", r.height}, {"identifier", identifier}, {"path", path},
         {"width", r.width}, {"x", r.x}, {"y", r.y}};
  } else {
    j = {{"action", "add"},   {"identifier", identifier}, {"max_height", r.height}, {"max_width", r.width},
         {"path", path},      {"scaler", "fit_contain"},  {"x", r.x},               {"y", r.y}};
  }
  return send(j.dump());
}

core::Status imageOverlayManager::probe() {
  nlohmann::json j = {{"action", "remove"}, {"identifier", identifier}};
  if (auto st = send(j.dump()); !st) return st;
  if (endedBeforeReading(pid, stdinFd.Get(), kStartGrace)) {
    pid = -1;  // reaped
    return core::Fail(core::Format("image overlay %s ended at start", backend));
  }
  return {};
}

core::Status imageOverlayManager::startProcess(const std::vector<std::string>& argv, const std::string& name) {
  SpawnOptions opt;
  opt.stdinPipe = true;
  auto s = SpawnBeside(argv, opt);
  if (!s) return core::Fail(s.error());
  pid = s->pid;
  stdinFd = std::move(s->stdinFd);
  running = true;
  backend = name;
  return {};
}

core::Status imageOverlayManager::startBackend(const std::string& output) {
  return startProcess({"ueberzugpp", "layer", "-o", output}, "ueberzugpp");
}

core::Status imageOverlayManager::startLegacyBackend() {
  return startProcess({"ueberzug", "layer", "--parser", "json"}, "ueberzug");
}

core::Status imageOverlayManager::ensureStarted() {
  if (running) return {};
  if (!core::FindTool("ueberzugpp").empty()) {
    core::Status last = core::Fail("could not start image overlay backend");
    for (const std::string& out : backendList()) {
      last = startBackend(out);
      if (last) last = probe();
      if (last) {
        core::Log("[EVENT] Image overlay: ueberzugpp started with output %s", out);
        return {};
      }
      core::Log("[ERROR] Image overlay: ueberzugpp -o %s: %v", out, last.error());
      endProcess();
      backend.clear();
    }
    return last;
  }
  if (!core::FindTool("ueberzug").empty()) {
    auto st = startLegacyBackend();
    if (st) st = probe();
    if (!st) {
      endProcess();
      backend.clear();
      return st;
    }
    core::Log("[EVENT] Image overlay: ueberzug started");
    return {};
  }
  return core::Fail("could not start image overlay backend");
}

}  // namespace ui
