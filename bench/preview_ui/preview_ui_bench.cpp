// The preview as the user sees it, measured side by side in one run:
//  1. a cursor move onto a 64 KiB C++ file until its highlighted preview is
//     applied and drawn, beside the highlighter alone on the same text (and
//     until the whole file is highlighted, the lines below the pane too);
//  2. Down held for 2 seconds (a key every 33 ms) over 2,000 files of 1 MiB:
//     CPU time of all preview work (builds, and applying their results on the
//     loop's thread), and the time from the last key until the final entry's
//     preview is shown and until it is coloured, beside one build of that
//     entry alone.
// The loop is played here as the runtime plays it: Update on this thread,
// commands on the runtime's worker pool, their messages back through a queue.
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/args.h"
#include "config/config.h"
#include "core/log.h"
#include "fs/preview.h"
#include "tui/loop.h"
#include "ui/model.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

std::string cppText(size_t size) {
  std::string code;
  while (code.size() < size) {
    for (const auto& f : fs::recursive_directory_iterator(std::string(DUET_SOURCE_DIR) + "/src")) {
      if (f.path().extension() != ".cpp") continue;
      std::ifstream in(f.path());
      std::stringstream ss;
      ss << in.rdbuf();
      code += ss.str();
      if (code.size() >= size) break;
    }
  }
  code.resize(size);
  return code;
}

// Runs the model the way the program's loop does, with preview CPU time counted.
struct Loop {
  ui::Model& m;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<ui::Msg> inbox;
  int outstanding = 0;
  double previewCpuMs = 0;
  double applyCpuMs = 0;  // on this thread, handling arrived previews
  tui::WorkerPool pool;  // last: it ends first, before what its tasks use

  void run(const ui::Cmd& c) {
    for (const ui::Cmd& one : c.Flatten()) {
      if (one.Kind() != tui::CmdKind::Func) continue;
      {
        std::lock_guard lk(mu);
        outstanding++;
      }
      pool.Submit([this, one] {
        double start = threadCpuMs();
        std::optional<ui::Msg> msg = one.RunMaybe();
        double used = threadCpuMs() - start;
        std::lock_guard lk(mu);
        previewCpuMs += used;
        if (msg) inbox.push_back(std::move(*msg));
        outstanding--;
        cv.notify_all();
      });
    }
  }
  void send(ui::Msg msg) { run(m.Update(std::move(msg))); }
  // Handles what has arrived; with `until`, waits for the predicate first.
  template <class P>
  void drainUntil(P done, Clock::time_point deadline) {
    while (!done()) {
      std::deque<ui::Msg> got;
      {
        std::unique_lock lk(mu);
        cv.wait_until(lk, deadline, [&] { return !inbox.empty(); });
        got.swap(inbox);
      }
      for (auto& msg : got) {
        const bool pv = std::holds_alternative<ui::previewMsg>(msg);
        const double c0 = pv ? threadCpuMs() : 0;
        send(std::move(msg));
        (void)m.View();
        if (pv) applyCpuMs += threadCpuMs() - c0;
      }
      if (Clock::now() >= deadline) return;
    }
  }
  // Until nothing runs and nothing waits, follow-up commands included.
  void waitIdle() {
    for (;;) {
      std::deque<ui::Msg> got;
      {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return outstanding == 0; });
        if (inbox.empty()) return;
        got.swap(inbox);
      }
      for (auto& msg : got) run(m.Update(std::move(msg)));
    }
  }
};

std::unique_ptr<ui::Model> model(const std::string& dir) {
  config::Config c = config::Default();
  c.Startup.LeftPath = dir;
  c.Startup.RightPath = dir;
  c.UI.IconMode = "ascii";
  auto m = ui::NewModel("", c);
  if (!m) {
    std::fprintf(stderr, "model: %s\n", m.error().Message().c_str());
    std::exit(1);
  }
  return std::move(*m);
}

tui::KeyMsg key(const char* name) { return tui::KeyFromName(name); }

void oneMove(const std::string& root) {
  std::string dir = root + "/one";
  fs::create_directories(dir);
  const std::string code = cppText(65536);
  std::ofstream(dir + "/a.cpp") << code;
  std::ofstream(dir + "/b.cpp") << code;
  auto m = model(dir);
  m->Update(tui::WindowSizeMsg{160, 50});
  Loop loop{*m};
  loop.run(m->Update(key("o")));
  loop.run(m->Update(key("j")));  // from ".." onto a.cpp
  loop.waitIdle();

  std::vector<double> hl, shown, whole;
  for (int i = 0; i < 15; ++i) {
    auto t0 = Clock::now();
    std::string out = vfs::highlightText(dir + "/b.cpp", code, "catppuccin-mocha");
    hl.push_back(ms(Clock::now() - t0));

    // Between a.cpp and b.cpp: every move shows a new file.
    const char* k = m->left().Selected()->Name == "a.cpp" ? "j" : "k";
    std::string want = m->left().Selected()->Name == "a.cpp" ? dir + "/b.cpp" : dir + "/a.cpp";
    // Settle between runs so each move is a move on its own, not part of a burst.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto t1 = Clock::now();
    loop.send(key(k));
    loop.drainUntil([&] { return m->previewData().Metadata.Path == want; }, Clock::now() + std::chrono::seconds(10));
    shown.push_back(ms(Clock::now() - t1));
    loop.drainUntil([&] { return !m->previewData().Unfinished; }, Clock::now() + std::chrono::seconds(10));
    whole.push_back(ms(Clock::now() - t1));
  }
  std::sort(hl.begin(), hl.end());
  std::sort(shown.begin(), shown.end());
  std::sort(whole.begin(), whole.end());
  double h = hl[hl.size() / 2], s = shown[shown.size() / 2], w = whole[whole.size() / 2];
  std::printf("64 KiB C++ after a cursor move: shown %.1f ms, highlighter alone %.1f ms, ratio %.2f (goal <= 1.10)\n",
              s, h, s / h);
  std::printf("  whole file highlighted %.1f ms, ratio %.2f\n", w, w / h);
}

void heldKey(const std::string& root) {
  std::string dir = root + "/many";
  fs::create_directories(dir);
  // One MiB of C++, linked under 2,000 names: 2,000 files to the program.
  const std::string code = cppText(1 << 20);
  std::ofstream(dir + "/f00000.cpp") << code;
  for (int i = 1; i < 2000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/f%05d.cpp", i);
    fs::create_hard_link(dir + "/f00000.cpp", dir + name);
  }
  auto m = model(dir);
  m->Update(tui::WindowSizeMsg{160, 50});
  Loop loop{*m};
  // From the first file, shown whole: the highlighter's C++ rules are loaded
  // once in a run of the program, not during the run measured here.
  loop.run(m->Update(key("o")));
  loop.run(m->Update(key("j")));
  loop.waitIdle();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  {
    std::lock_guard lk(loop.mu);
    loop.previewCpuMs = 0;
  }
  loop.applyCpuMs = 0;

  const auto start = Clock::now();
  auto next = start;
  auto lastKey = start;
  int keys = 0;
  for (;;) {
    lastKey = Clock::now();
    loop.send(key("j"));
    ++keys;
    next += std::chrono::milliseconds(33);
    if (next - start >= std::chrono::seconds(2)) break;
    loop.drainUntil([] { return false; }, next);
  }
  const std::string want = m->left().Selected()->Path;
  loop.drainUntil([&] { return m->previewData().Metadata.Path == want; }, lastKey + std::chrono::seconds(20));
  const double latency = ms(Clock::now() - lastKey);
  // Coloured: its top lines carry the highlighter's escapes.
  loop.drainUntil(
      [&] { return m->previewData().Metadata.Path == want && m->previewData().Body.find('\x1b') != std::string::npos; },
      lastKey + std::chrono::seconds(20));
  const double colouredLatency = ms(Clock::now() - lastKey);
  loop.drainUntil([&] { return !m->previewData().Unfinished; }, lastKey + std::chrono::seconds(20));
  const double wholeLatency = ms(Clock::now() - lastKey);
  loop.waitIdle();
  double cpu;
  {
    std::lock_guard lk(loop.mu);
    cpu = loop.previewCpuMs + loop.applyCpuMs;
  }

  // The final entry's build alone, the same way.
  vfs::PreviewOptions o;
  o.ThemeName = m->cfg.UI.Theme;
  o.MaxPreviewBytes = m->cfg.Preview.MaxPreviewBytes;
  auto sel = *m->left().Selected();
  std::vector<double> wall, cpus;
  for (int i = 0; i < 7; ++i) {
    double c0 = threadCpuMs();
    auto t0 = Clock::now();
    (void)vfs::BuildPreview(sel, o);
    wall.push_back(ms(Clock::now() - t0));
    cpus.push_back(threadCpuMs() - c0);
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpus.begin(), cpus.end());
  const double oneWall = wall[wall.size() / 2], oneCpu = cpus[cpus.size() / 2];
  const double builds = cpu - loop.applyCpuMs;
  std::printf("Down held 2 s (%d keys) over 2,000 x 1 MiB: preview builds %.1f ms CPU vs one build %.1f ms, ratio %.2f "
              "(goal <= 3)\n",
              keys, builds, oneCpu, builds / oneCpu);
  std::printf("  with applying them and drawing their frames (%.1f ms): %.1f ms, ratio %.2f\n", loop.applyCpuMs, cpu,
              cpu / oneCpu);
  std::printf("  last preview shown %.1f ms after the last key vs one build %.1f ms, ratio %.2f (goal <= 1.5)\n",
              latency, oneWall, latency / oneWall);
  std::printf("  its top coloured %.1f ms after the last key, ratio %.2f\n", colouredLatency,
              colouredLatency / oneWall);
  std::printf("  its whole file highlighted %.1f ms after the last key\n", wholeLatency);
}

}  // namespace

// With "move" or "held", only that run (for a profiler).
int main(int argc, char** argv) {
  std::string only;
  benchargs::parse(argc, argv, "The preview after one cursor move and while a key is held.", {},
                   {{"RUN", "move or held: only that run, for a profiler", false, [&](const std::string& s) {
                       only = s;
                       return s == "move" || s == "held";
                     }}});
  core::LogDiscard();
  std::string tmpl = (fs::temp_directory_path() / "duet-bench-pvui-XXXXXX").string();
  std::string root = mkdtemp(tmpl.data());
  if (only != "held") oneMove(root);
  if (only != "move") heldKey(root);
  fs::remove_all(root);
  return 0;
}
