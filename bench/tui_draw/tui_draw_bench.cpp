// The cost of building one full screen the way the interface does: two
// bordered panes of rows, joined, a footer, and a dialog over the middle.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tui/layout.h"
#include "tui/viewport.h"

namespace {

using namespace tui;

// Builds h-2 rows, each w-2 wide, and wraps them in a rounded box of w by h. Row 3 gets a style
// with a background and bold, so each pane mixes two styles.
Block Pane(int w, int h, int seed) {
  Style row;
  row.fg = Color::Rgb(200, 200, 200);
  Style sel = row;
  sel.bg = Color::Rgb(50, 50, 90);
  sel.bold = true;
  std::vector<Block> rows;
  rows.reserve(static_cast<size_t>(h));
  for (int i = 0; i < h - 2; ++i) {
    std::string name = "file_" + std::to_string(seed * 1000 + i) + "_名前.txt";
    Block r(w - 2, 1, i == 3 ? sel : row);
    int x = r.PutText(0, 0, "\xEF\x85\x9C ", i == 3 ? sel : row);
    // The name is cut to w-40 columns, 110 for the 150-wide panes here, and starts after the
    // icon's width returned by the first PutText.
    x += r.PutText(x, 0, TruncateWidth(name, w - 40, "…"), i == 3 ? sel : row);
    // The metadata column starts at w-36, 114 for a 150-wide pane.
    r.PutText(w - 36, 0, "-rw-r--r--  txt    12.3K  2026-05-13", i == 3 ? sel : row);
    rows.push_back(std::move(r));
  }
  BoxStyle box;
  box.width = w;
  box.height = h;
  box.style.bg = Color::Rgb(20, 20, 30);
  box.border = BorderSet::Rounded;
  box.borderStyle.fg = Color::Rgb(90, 90, 200);
  return box.Render(JoinVertical(Align::Start, rows));
}

void BM_FullFrame(benchmark::State& state) {
  const int W = 300, H = 100;
  for (auto _ : state) {
    // W/2 and W-W/2 are both 150 here; for an odd W the right pane would take the extra column.
    // H-1 leaves one row for the footer, so the joined screen is 300 by 100.
    Block left = Pane(W / 2, H - 1, 1);
    Block right = Pane(W - W / 2, H - 1, 2);
    Style footer;
    footer.bg = Color::Rgb(30, 30, 30);
    Block foot(W, 1, footer);
    foot.PutText(1, 0, "F1 help  F5 copy  F6 move  F8 delete  q quit", footer);
    Block screen = JoinVertical(Align::Start, {JoinHorizontal(Align::Start, {left, right}), foot});
    BoxStyle dlg;
    dlg.width = 72;
    dlg.border = BorderSet::Double;
    dlg.Padding(1, 2);
    dlg.style.bg = Color::Rgb(40, 40, 60);
    Block d = dlg.Render("Copy 3 entries\n\nFrom: /home/user/src\nTo: /tmp/target\n\nEnter to confirm, Esc to cancel");
    // DoNotOptimize keeps the overlaid frame from being discarded as unused.
    benchmark::DoNotOptimize(OverlayCenter(std::move(screen), d));
  }
}
BENCHMARK(BM_FullFrame)->Unit(benchmark::kMicrosecond);

void BM_ViewportHighlighted(benchmark::State& state) {
  std::string content;
  for (int i = 0; i < 5000; ++i)
    content += "\x1b[38;2;200;100;50mint\x1b[0m x" + std::to_string(i) + " = \x1b[1;32m\"value\"\x1b[0m;\t// comment\n";
  Viewport vp(140, 90);
  vp.SetContent(content);
  // Offset 2000 of 5000 lines places the window in the middle of the content.
  vp.SetYOffset(2000);
  Style base;
  base.bg = Color::Rgb(20, 20, 30);
  // This call runs once before the timed loop, so any work done only on the first View stays
  // outside the measurement.
  vp.View(base);
  for (auto _ : state) benchmark::DoNotOptimize(vp.View(base));
}
BENCHMARK(BM_ViewportHighlighted)->Unit(benchmark::kMicrosecond);

void BM_NewScreenBuffer(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Buffer(300, 100));
}
BENCHMARK(BM_NewScreenBuffer)->Unit(benchmark::kMicrosecond);

void BM_BlitScreen(benchmark::State& state) {
  Buffer a(300, 100), b(300, 100);
  for (auto _ : state) {
    a.Blit(b, 0, 0);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_BlitScreen)->Unit(benchmark::kMicrosecond);

void BM_StringWidth(benchmark::State& state) {
  // Mixes ASCII, accented Latin and CJK characters, so the width calculation sees one- and
  // two-column characters.
  std::string s = "some/long/path/with/ünïcödé/and/日本語/names/file.txt";
  for (auto _ : state) benchmark::DoNotOptimize(StringWidth(s));
}
BENCHMARK(BM_StringWidth);

}  // namespace

BENCHMARK_MAIN();
