// The side channel that puts pictures over the terminal: kitty's own
// protocol, else an image-layer program driven through JSON lines. Nothing
// here waits on the interface thread: pictures are decoded on a worker, the
// program's pipe never blocks, and the program is looked at between frames.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/format.h"
#include "core/log.h"
#include "core/process.h"
#include "core/text.h"
#include "tui/output.h"
#include "tui/tmux.h"
#include "ui/external/spawn.h"
#include "ui/overlay/overlay.h"

namespace ui {

namespace {

// An unset variable reads as an empty string, so callers treat unset and empty alike.
std::string env(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

bool containsKitty(const std::string& s) { return core::AsciiLower(s).find("kitty") != std::string::npos; }

const char kNoProgram[] = "could not start image overlay backend";
const char kNotRendered[] = "could not render image overlay";

// Both fields stay -1 when the file cannot be stat'd.
struct FileStamp {
  int64_t size = -1, mtimeNs = -1;
};

FileStamp stampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  // Modification time in nanoseconds: 2 seconds and 5 nanoseconds give 2000000005.
  return {st.st_size, static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// One JSON command line, or nothing. Names reach here as UTF-8 only, but
// whatever the library throws stays here.
std::optional<std::string> jsonLine(const nlohmann::json& j) {
  try {
    // An indent of -1 gives a single line, and the replace handler substitutes invalid UTF-8
    // rather than throwing on it.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    core::Log("[ERROR] Image overlay: command not sent: %s", e.what());
    return std::nullopt;
  }
}

}  // namespace

bool isKittyTerminal() {
  return !env("KITTY_WINDOW_ID").empty() || containsKitty(env("TERM")) || containsKitty(env("TERM_PROGRAM"));
}

// TERM naming kitty wins, then a Wayland display, then X11; with none of them the result is empty.
std::string backendOutput() {
  if (containsKitty(env("TERM"))) return "kitty";
  if (!env("WAYLAND_DISPLAY").empty()) return "wayland";
  if (!env("DISPLAY").empty()) return "x11";
  return "";
}

// ---- decoding on a worker ----

std::optional<DecodeResult> runDecode(const DecodeJob& job) {
  DecodeSlot& s = *job.slot;
  {
    std::unique_lock lk(s.mu);
    // Decodes on one slot run one at a time: a job waits until no other is busy, unless a newer
    // request has already made it stale, in which case it gives up without decoding.
    s.cv.wait(lk, [&] { return !s.busy || s.latest != job.gen; });
    if (s.latest != job.gen) return std::nullopt;
    s.busy = true;
  }
  // Given to the loader as a check it can call, true once supersedeDecode has moved the slot's
  // generation past this job's.
  auto superseded = [&] {
    std::lock_guard lk(s.mu);
    return s.latest != job.gen;
  };
  DecodeResult r;
  r.gen = job.gen;
  r.path = job.path;
  r.rect = job.rect;
  // The stamp is taken before decoding, so the result describes the file as it was when the decode
  // began.
  const FileStamp stamp = stampOf(job.path);
  r.size = stamp.size;
  r.mtimeNs = stamp.mtimeNs;
  try {
    PictureFacts facts;
    r.payload = loadKittyPayload(job.path, job.rect, &facts, superseded);
    r.tooLarge = facts.tooLarge;
  } catch (const std::exception& e) {
    r.payload = core::Fail(core::Format("decode image: %s", e.what()));
  } catch (...) {
    r.payload = core::Fail("decode image: failed");
  }
  {
    // busy is cleared and every waiter woken on success and failure alike, so a queued job can
    // proceed.
    std::lock_guard lk(s.mu);
    s.busy = false;
  }
  s.cv.notify_all();
  // A result that a newer request overtook during the decode is thrown away.
  if (superseded()) return std::nullopt;
  return r;
}

// ---- the manager ----

imageOverlayManager::imageOverlayManager(std::string id)
    : identifier(std::move(id)), write([](std::string b) { tui::WriteToTerminal(std::move(b)); }) {}

imageOverlayManager::~imageOverlayManager() {
  // Superseding wakes any worker waiting on the slot so its job returns nothing.
  supersedeDecode();
  endProcess();
}

// Computed once: the detected output first, then wayland, x11, sixel and kitty without repeats.
// With only WAYLAND_DISPLAY set that is wayland, x11, sixel, kitty. Failed outputs are later
// erased from backends, and the flag keeps a recompute from bringing them back.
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
  if (!tui::InsideTmux()) return true;
  // -1 means tmux has not been asked yet.
  if (tmuxPassthrough_ < 0) {
    // Asked once: tmux passes escapes on only when allowed to (3.3 and later
    // refuse by default).
    tmuxPassthrough_ = tui::TmuxPassthroughAllowed() ? 1 : 0;
    core::Log("[EVENT] Image overlay inside tmux: kitty passthrough %s",
              tmuxPassthrough_ ? "allowed" : "not allowed");
  }
  return tmuxPassthrough_ == 1;
}

bool imageOverlayManager::showWithKitty(const std::string& path, overlayRect r) {
  const FileStamp stamp = stampOf(path);
  // The decoded picture is reused only when path, rectangle, size and modification time all match;
  // a changed file is decoded again.
  if (decoded_ && decoded_->path == path && decoded_->rect == r && decoded_->size == stamp.size &&
      decoded_->mtimeNs == stamp.mtimeNs) {
    KittyPlace place;
    if (tui::InsideTmux()) {
      // The pane offset is asked once and kept until screenCleared; when tmux gives none, the
      // picture is placed at 0,0.
      if (!tmuxOffset_) {
        auto o = tui::TmuxPaneOffset();
        tmuxOffset_ = o ? std::pair{o->row, o->col} : std::pair{0, 0};
      }
      place = KittyPlace{true, tmuxOffset_->first, tmuxOffset_->second};
    }
    const KittyPayload& p = decoded_->payload;
    write(kittyShowSequence(p.png, r, p.width, p.height, place));
    return true;
  }
  // A new decode is requested only when the wanted picture changes, so repeated calls for the same
  // picture do not restart one in flight; false means it is not on screen yet.
  if (!want_ || want_->path != path || want_->rect != r) {
    supersedeDecode();
    want_ = Want{gen_, path, r, false};
  }
  return false;
}

void imageOverlayManager::clearKitty() {
  std::string del = kittyDeleteEscape();
  write(tui::InsideTmux() ? tui::TmuxPassthrough(del) : del);
}

core::Status imageOverlayManager::show(const std::string& path, overlayRect r) {
  if (closed_) return {};
  // A rectangle one cell wide or high, or smaller, shows nothing.
  if (r.width <= 1 || r.height <= 1) return {};
  // The same picture already on screen in the same place is left alone.
  if (visible && lastPath == path && lastRect == r) return {};
  if (unshown_ && unshown_->first != path) unshown_.reset();
  // Kitty is used unless this path's decode was refused, in which case the image program is tried
  // for it.
  if (canUseKitty() && !(kittyRefused_ && kittyRefused_->first == path)) {
    // The picture on screen goes at once; the new one follows its decode.
    if (visible && (backend != "kitty" || lastPath != path || lastRect != r)) hide();
    // While the decode is pending nothing is drawn and success is returned; the picture appears on
    // a later call once decoded.
    if (!showWithKitty(path, r)) return {};
    backend = "kitty";
  } else {
    // Moving from kitty to the image program clears the kitty picture first.
    if (visible && backend == "kitty") hide();
    // JSON carries text only: a name that is not UTF-8 cannot be sent.
    if (!core::ValidUtf8(path)) {
      refuse(path, "Its name is not UTF-8 text, so the image program cannot be given it");
      return core::Fail(kNotRendered);
    }
    if (auto st = ensureStarted(); !st) {
      // Once the image program is given up, the path's reason is its kitty refusal if it has one,
      // else the program's own message.
      if (layerGone_)
        refuse(path, kittyRefused_ && kittyRefused_->first == path ? kittyRefused_->second : layerGone_->first);
      return st;
    }
    if (auto st = sendAdd(path, r); !st) return core::Fail(kNotRendered);
    backend = program_;
  }
  unshown_.reset();
  visible = true;
  lastPath = path;
  lastRect = r;
  return {};
}

void imageOverlayManager::hide() {
  supersedeDecode();  // a picture that is not wanted any more is not decoded
  if (!visible) return;
  if (backend == "kitty") {
    clearKitty();
  } else if (running) {
    // A remove command is sent only while the program runs.
    if (auto line = jsonLine({{"action", "remove"}, {"identifier", identifier}})) (void)send(*line);
  }
  visible = false;
  lastPath.clear();
  lastRect = {};
}

// A cleared screen takes kitty pictures with it, so they are marked gone and the next show draws
// again; pictures of the image program are left as they are.
void imageOverlayManager::screenCleared() {
  tmuxOffset_.reset();  // a resized pane may have moved too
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

void imageOverlayManager::close() {
  stop();
  // After this, show, takeDecodeJob and nextPoll do nothing.
  closed_ = true;
  decoded_.reset();
}

std::optional<std::string> imageOverlayManager::unshownReason(const std::string& path) const {
  if (unshown_ && unshown_->first == path) return unshown_->second;
  return std::nullopt;
}

void imageOverlayManager::refuse(const std::string& path, std::string reason) {
  // Logged only when the path or reason changes, so repeated shows of one picture log it once.
  if (!unshown_ || unshown_->first != path || unshown_->second != reason)
    core::Log("[EVENT] Image overlay: %q not shown: %s", path, reason);
  unshown_ = {path, std::move(reason)};
}

// ---- decoding ----

void imageOverlayManager::supersedeDecode() {
  {
    std::lock_guard lk(slot_->mu);
    // Raising the generation makes every older job stale; the wake lets waiting workers see it.
    slot_->latest = ++gen_;
  }
  slot_->cv.notify_all();
  want_.reset();
}

std::optional<DecodeJob> imageOverlayManager::takeDecodeJob() {
  if (!want_ || want_->taken || closed_) return std::nullopt;
  // Each wanted picture is handed out as a job only once.
  want_->taken = true;
  return DecodeJob{want_->gen, want_->path, want_->rect, slot_};
}

void imageOverlayManager::decoded(DecodeResult r) {
  // A result for anything but the current request is ignored.
  if (!want_ || r.gen != want_->gen) return;  // superseded meanwhile
  want_.reset();
  if (r.payload) {
    decoded_ = Decoded{r.path, r.rect, r.size, r.mtimeNs, std::move(*r.payload)};
    return;
  }
  // A cancelled decode is neither logged nor recorded as refused.
  if (core::IsCancelled(r.payload.error())) return;
  core::Log("[ERROR] Image overlay: kitty: %v", r.payload.error());
  std::string why = r.tooLarge ? core::Format("Too large to draw here (more than %d million pixels)",
                                              kMaxPicturePixels / 1'000'000)
                               : "Could not be decoded: " + r.payload.error().Message();
  // Recording the refusal makes show fall back to the image program for this path.
  kittyRefused_ = {r.path, std::move(why)};
}

// ---- the image-layer program ----

std::optional<std::chrono::milliseconds> imageOverlayManager::nextPoll() {
  using namespace std::chrono;
  if (closed_) return std::nullopt;
  // While a started program has not yet proven itself it is looked at every 100 ms.
  if (running && !proven_) return milliseconds(100);
  const auto t = now();
  // While a restart waits, the tick falls 1 ms after restartAt_, so ensureStarted no longer
  // refuses when it runs.
  if (!running && !layerGone_ && restartAt_ > t) return duration_cast<milliseconds>(restartAt_ - t) + milliseconds(1);
  return std::nullopt;
}

std::optional<std::chrono::milliseconds> imageOverlayManager::armPollTick() {
  // At most one tick is armed at a time; while one is, nothing is returned.
  if (pollArmed_) return std::nullopt;
  auto d = nextPoll();
  if (d) pollArmed_ = true;
  return d;
}

void imageOverlayManager::poll() {
  if (!running || pid <= 0) return;
  if (!unsent_.empty()) {
    // Bytes the pipe would not take earlier are written first.
    if (auto st = flushUnsent(); !st) {
      programFailed(core::Format("write: %v", st.error()));
      return;
    }
  }
  int status = 0;
  pid_t w = waitpid(pid, &status, WNOHANG);
  // ECHILD means the child is already gone, which counts as ended as well.
  if (w == pid || (w < 0 && errno == ECHILD)) {
    pid = -1;  // reaped
    programFailed(proven_ ? "ended" : "ended at start");
    return;
  }
  // A program still running after kStartGrace counts as working.
  if (!proven_ && now() - startedAt_ >= kStartGrace) proven_ = true;
}

void imageOverlayManager::programFailed(const std::string& why) {
  // Read before endProcess, which resets proven_ and clears program_.
  const bool atStart = !proven_;
  const std::string name = program_, out = output_;
  core::Log("[ERROR] Image overlay: %s%s: %s", name, out.empty() ? "" : " -o " + out, why);
  endProcess();
  // Kitty pictures do not depend on the program, so their state is kept.
  if (backend != "kitty") {
    visible = false;
    lastPath.clear();
    lastRect = {};
    backend.clear();
  }
  if (atStart) {
    // That output does not work here: it is not tried again in this run.
    if (name == "ueberzug") {
      layerGone_ = {"The image program ueberzug could not start (see the log)", kNotRendered};
      return;
    }
    // Only the failed output is dropped; the next ensureStarted tries the next one in backends.
    std::erase(backends, out);
    if (backends.empty()) layerGone_ = {"The image program ueberzugpp could not start (see the log)", kNotRendered};
    return;
  }
  // Restarts back off by doubling: the first waits 1000 ms, the third 4000 ms; past kMaxRestarts
  // the program is given up.
  if (++restarts_ > kMaxRestarts) {
    layerGone_ = {core::Format("The image program %s kept failing (see the log)", name), kNotRendered};
    return;
  }
  restartAt_ = now() + std::chrono::milliseconds(1000) * (1 << (restarts_ - 1));
}

void imageOverlayManager::endProcess() {
  // The pipe is closed before the process is killed and reaped.
  stdinFd.Reset();
  if (pid > 0) KillAndWait(pid);
  pid = -1;
  running = false;
  proven_ = false;
  unsent_.clear();
  program_.clear();
}

core::Status imageOverlayManager::flushUnsent() {
  // The pipe is non-blocking, so only part of the queue may be written; the rest stays for the
  // next flush or poll.
  auto n = WriteSomeToPipe(stdinFd.Get(), unsent_);
  if (!n) return core::Fail(n.error());
  unsent_.erase(0, *n);
  return {};
}

core::Status imageOverlayManager::send(const std::string& line) {
  if (!running || !stdinFd.Valid()) return core::Fail("overlay not running");
  // A queue past kMaxUnsent means the program stopped reading, and it is treated as failed.
  if (unsent_.size() + line.size() + 1 > kMaxUnsent) {
    programFailed("stopped reading its commands");
    return core::Fail("overlay not running");
  }
  unsent_ += line;
  unsent_ += '\n';
  if (auto st = flushUnsent(); !st) {
    programFailed(core::Format("write: %v", st.error()));
    return st;
  }
  return {};
}

core::Status imageOverlayManager::sendAdd(const std::string& path, overlayRect r) {
  nlohmann::json j;
  // ueberzug takes a plain width and height; ueberzugpp takes maximum sizes and a scaler that
  // keeps the picture inside them.
  if (program_ == "ueberzug") {
    j = {{"action", "add"}, {"height", r.height}, {"identifier", identifier}, {"path", path},
         {"width", r.width}, {"x", r.x}, {"y", r.y}};
  } else {
    j = {{"action", "add"},   {"identifier", identifier}, {"max_height", r.height}, {"max_width", r.width},
         {"path", path},      {"scaler", "fit_contain"},  {"x", r.x},               {"y", r.y}};
  }
  auto line = jsonLine(j);
  if (!line) return core::Fail(kNotRendered);
  return send(*line);
}

core::Status imageOverlayManager::probe() {
  // Whether it reads is seen by poll, never waited for here.
  startedAt_ = now();
  proven_ = false;
  auto line = jsonLine({{"action", "remove"}, {"identifier", identifier}});
  return line ? send(*line) : core::Fail(kNotRendered);
}

core::Status imageOverlayManager::startProcess(const std::vector<std::string>& argv, const std::string& name) {
  SpawnOptions opt;
  opt.stdinPipe = true;
  auto s = SpawnBeside(argv, opt);
  if (!s) return core::Fail(s.error());
  pid = s->pid;
  stdinFd = std::move(s->stdinFd);
  // A program that stops reading must never hold the interface up.
  ::fcntl(stdinFd.Get(), F_SETFL, ::fcntl(stdinFd.Get(), F_GETFL) | O_NONBLOCK);
  running = true;
  program_ = name;
  return {};
}

core::Status imageOverlayManager::startBackend(const std::string& output) {
  output_ = output;
  return startProcess({"ueberzugpp", "layer", "-o", output}, "ueberzugpp");
}

core::Status imageOverlayManager::startLegacyBackend() {
  output_.clear();
  return startProcess({"ueberzug", "layer", "--parser", "json"}, "ueberzug");
}

core::Status imageOverlayManager::ensureStarted() {
  if (running) return {};
  if (layerGone_) return core::Fail(layerGone_->second);
  // Until restartAt_ the program is not started again.
  if (now() < restartAt_) return core::Fail(kNotRendered);  // a restart waits its turn
  if (!core::FindTool("ueberzugpp").empty()) {
    // Outputs are tried in order; each failed one is removed, and when none is left ueberzugpp is
    // given up.
    while (!backendList().empty()) {
      const std::string out = backends.front();
      core::Status st = startBackend(out);
      if (st) st = probe();
      if (st) {
        core::Log("[EVENT] Image overlay: ueberzugpp started with output %s", out);
        return {};
      }
      core::Log("[ERROR] Image overlay: ueberzugpp -o %s: %v", out, st.error());
      endProcess();
      std::erase(backends, out);
    }
    layerGone_ = {"The image program ueberzugpp could not start (see the log)", kNotRendered};
    return core::Fail(kNotRendered);
  }
  if (!core::FindTool("ueberzug").empty()) {
    core::Status st = startLegacyBackend();
    if (st) st = probe();
    if (!st) {
      core::Log("[ERROR] Image overlay: ueberzug: %v", st.error());
      endProcess();
      layerGone_ = {"The image program ueberzug could not start (see the log)", kNotRendered};
      return st;
    }
    core::Log("[EVENT] Image overlay: ueberzug started");
    return {};
  }
  // With neither program found, picture support is given up for the whole run.
  layerGone_ = {"No picture support here: it needs the kitty terminal, ueberzugpp or ueberzug", kNoProgram};
  return core::Fail(kNoProgram);
}

}  // namespace ui
