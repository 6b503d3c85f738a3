// The interface while a huge directory is listed in the other pane: the time
// from a key to its frame against the same keys idle, and the listing's own
// time through the pane against the bare listing.
//
// Usage: bench_live DIR   (DIR holds a directory "big" of many entries, e.g.
// the one live_bench.py makes: /tmp/duet-live-bench/n1000000)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/args.h"
#include "config/config.h"
#include "core/log.h"
#include "fs/scan.h"
#include "tui/headless.h"
#include "ui/model.h"

namespace {

using Clock = std::chrono::steady_clock;
using Runner = tui::Headless<ui::Msg>;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
  double median = 0, p95 = 0;
  size_t n = 0;
};

Figures figures(std::vector<double> v) {
  Figures f;
  if (v.empty()) return f;
  std::sort(v.begin(), v.end());
  f.n = v.size();
  f.median = v[v.size() / 2];
  f.p95 = v[std::min(v.size() - 1, v.size() * 95 / 100)];
  return f;
}

// One key on the left pane and the frame after it.
double keyToFrame(Runner& h, int i) {
  auto t0 = Clock::now();
  h.Key(i % 2 ? "down" : "up");
  (void)h.Screen();
  return ms(Clock::now() - t0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string parentArg;
  benchargs::parse(argc, argv, "Entering PARENT_OF_BIG/big through the real model; keys while it lists.", {},
                   {{"PARENT_OF_BIG", "the directory that holds the large directory \"big\"", true,
                     benchargs::text(parentArg)}});
  const std::string parent = std::filesystem::absolute(parentArg).lexically_normal().string();
  const std::string big = parent + "/big";
  char tmpl[] = "/tmp/duet-bench-live-XXXXXX";
  const std::string home = mkdtemp(tmpl);
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  setenv("HOME", home.c_str(), 1);
  std::filesystem::create_directories(home + "/small");
  for (int i = 0; i < 50; ++i) std::ofstream(home + "/small/f" + std::to_string(i)) << "x";
  core::LogDiscard();

  auto t0 = Clock::now();
  auto bare = vfs::ListDirCompact(big, false, true, "name", false);
  const double bareMs = ms(Clock::now() - t0);
  if (!bare) {
    std::fprintf(stderr, "%s\n", bare.error().Message().c_str());
    return 1;
  }
  const size_t entries = bare->size();
  bare = vfs::Listing();

  config::Config c = config::Default();
  c.Startup.LeftPath = home + "/small";
  c.Startup.RightPath = parent;
  c.UI.IconMode = "ascii";
  auto m = std::move(*ui::NewModel("", c, tui::ColorProfile::TrueColor));
  Runner h(*m, 160, 50, false);
  h.SetGrace(std::chrono::milliseconds(0));

  std::vector<double> idle, busy;
  for (int i = 0; i < 400; ++i) {
    idle.push_back(keyToFrame(h, i));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // Into "big" in the right pane, then keys on the left while it is read.
  auto enterBig = [&] {
    h.Key("tab");
    ui::BrowserPane& r = m->right();
    r.Cursor = std::max(ui::findByMatchKey(r.Entries, "big"), 0);
    h.Key("enter");
    h.Key("tab");
  };
  enterBig();
  int i = 0;
  while (m->paneLoading(ui::PaneID::Right)) {
    busy.push_back(keyToFrame(h, i++));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  h.WaitIdle();

  // The listing through the pane, nothing else going on.
  h.Key("tab");
  h.Key("backspace");
  h.WaitIdle();
  h.Key("tab");
  t0 = Clock::now();
  enterBig();
  h.WaitIdle();
  const double paneMs = ms(Clock::now() - t0);

  Figures fi = figures(idle), fb = figures(busy);
  std::printf("key to frame, idle:                      median %.3f ms  p95 %.3f ms  (%zu keys)\n", fi.median, fi.p95,
              fi.n);
  std::printf("key to frame, %zu entries being listed: median %.3f ms  p95 %.3f ms  (%zu keys)  %.2fx idle\n",
              entries, fb.median, fb.p95, fb.n, fb.median / fi.median);
  std::printf("listing %zu entries: bare %.0f ms, through the pane %.0f ms (%.2fx)\n", entries, bareMs, paneMs,
              paneMs / bareMs);
  std::filesystem::remove_all(home);
  return 0;
}
