// Per-frame and per-key costs of the interface over a huge listing: they must
// depend on the screen size, not on the number of entries.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "config/config.h"
#include "core/log.h"
#include "tui/events.h"
#include "ui/model.h"

namespace {

// The static directory is created only once per process and shared by every benchmark. Setting
// XDG_CONFIG_HOME to it keeps the model from reading the user's own configuration.
std::unique_ptr<ui::Model> makeModel(int n) {
  static std::string dir = [] {
    char tmpl[] = "/tmp/duet-bench-ui-XXXXXX";
    std::string d = mkdtemp(tmpl);
    setenv("XDG_CONFIG_HOME", d.c_str(), 1);  // no session of the user's is read
    return d;
  }();
  core::LogDiscard();
  config::Config c = config::Default();
  c.Startup.LeftPath = c.Startup.RightPath = dir;
  c.UI.IconMode = "ascii";
  // The result of NewModel is dereferenced without a check.
  auto m = std::move(*ui::NewModel("", c));
  std::vector<vfs::Entry> entries;
  entries.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    vfs::Entry e;
    e.Name = "IMG_" + std::to_string(100000 + i) + ".jpg";
    e.Path = "/big/" + e.Name;
    e.Extension = "jpg";
    e.Size = i;
    entries.push_back(std::move(e));
  }
  // The entries replace the left pane's listing directly, so no directory with n files has to
  // exist on disk.
  m->left().SetEntries(std::move(entries), "");
  // Sizes the model to 160 by 50 before the first View, so frame cost follows that screen size.
  m->Update(tui::WindowSizeMsg{160, 50});
  return m;
}

void BM_View(benchmark::State& st) {
  auto m = makeModel(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(m->View());
}
// Running with 1000 and 1000000 entries lets the two timings be compared.
BENCHMARK(BM_View)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

void BM_CursorDownAndView(benchmark::State& st) {
  auto m = makeModel(static_cast<int>(st.range(0)));
  tui::KeyMsg down = tui::KeyFromName("down");
  for (auto _ : st) {
    // Each iteration moves the cursor down by one more entry, so it keeps travelling through the
    // list across iterations.
    m->Update(down);
    benchmark::DoNotOptimize(m->View());
  }
}
BENCHMARK(BM_CursorDownAndView)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

void BM_FilteredPageDown(benchmark::State& st) {
  auto m = makeModel(static_cast<int>(st.range(0)));
  // The '/' and '7' keys are sent once, before timing, so every page-down starts from the state
  // they leave behind.
  m->Update(tui::KeyFromName("/"));
  m->Update(tui::KeyFromName("7"));
  tui::KeyMsg pg = tui::KeyFromName("pgdown");
  for (auto _ : st) {
    m->Update(pg);
    benchmark::DoNotOptimize(m->View());
  }
}
BENCHMARK(BM_FilteredPageDown)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
