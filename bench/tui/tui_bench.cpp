// The terminal layer's hot paths: drawing frames and parsing input.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tui/cell.h"
#include "tui/input.h"
#include "tui/renderer.h"

namespace {

using namespace tui;

// A screen like the file manager's: two bordered panes of listing rows in a
// few colours, a highlighted cursor row, some wide characters, a footer.
Buffer screen(int w, int h, int cursorRow) {
  Style base;
  base.fg = Color::Rgb(205, 214, 244);
  base.bg = Color::Rgb(30, 30, 46);
  Buffer b(w, h, base);
  const Color cols[] = {Color::Rgb(137, 180, 250), Color::Rgb(166, 227, 161), Color::Rgb(249, 226, 175),
                        Color::Rgb(243, 139, 168)};
  int half = w / 2;
  for (int pane = 0; pane < 2; ++pane) {
    int x0 = pane * half;
    for (int y = 1; y < h - 2; ++y) {
      Style st = base;
      st.fg = cols[(y + pane) % 4];
      if (y == cursorRow && pane == 0) {
        st.bg = Color::Rgb(69, 71, 90);
        st.bold = true;
      }
      std::string name = (y % 7 == 0 ? "資料_" : "file_") + std::to_string(y * 37 + pane) +
                         (y % 3 ? ".txt" : ".tar.gz");
      b.Fill(x0 + 1, y, half - 2, 1, st);
      b.PutText(x0 + 2, y, name, st);
      b.PutText(x0 + half - 22, y, "  12.4 KiB  2026-05-13", st);
    }
  }
  Style footer = base;
  footer.fg = Color::Rgb(108, 112, 134);
  b.PutText(1, h - 1, "F1 help  F3 view  F5 copy  F6 move  F7 mkdir  F8 delete  F10 quit", footer);
  return b;
}

void BM_RenderFullFrame(benchmark::State& state) {
  Buffer f = screen(300, 100, 10);
  Renderer r(ColorProfile::TrueColor);
  size_t bytes = 0;
  for (auto _ : state) {
    r.Invalidate();
    std::string out = r.Render(f);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderFullFrame)->Unit(benchmark::kMicrosecond);

// Renders a and b in turn after a first full frame of a, so each round
// writes only what differs; reports the bytes of the last frame.
void renderAlternating(benchmark::State& state, const Buffer& a, const Buffer& b) {
  Renderer r(ColorProfile::TrueColor);
  (void)r.Render(a);
  size_t bytes = 0;
  bool flip = false;
  for (auto _ : state) {
    std::string out = r.Render(flip ? a : b);
    flip = !flip;
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// The cursor moves one row: two rows of one pane change.
void BM_RenderCursorMove(benchmark::State& state) {
  Buffer a = screen(300, 100, 10), b = screen(300, 100, 11);
  renderAlternating(state, a, b);
}
BENCHMARK(BM_RenderCursorMove)->Unit(benchmark::kMicrosecond);

// One row's text changes (a status or progress line).
void BM_RenderOneRowChange(benchmark::State& state) {
  Buffer a = screen(300, 100, 10), b = a;
  Style st = b.At(0, 98).style;
  b.PutText(1, 98, "copying 1234/5678 files, 1.2 GiB of 3.4 GiB ...........", st);
  renderAlternating(state, a, b);
}
BENCHMARK(BM_RenderOneRowChange)->Unit(benchmark::kMicrosecond);

// Unchanged frame: only the comparison.
void BM_RenderNoChange(benchmark::State& state) {
  Buffer a = screen(300, 100, 10);
  Renderer r(ColorProfile::TrueColor);
  (void)r.Render(a);
  for (auto _ : state) benchmark::DoNotOptimize(r.Render(a));
}
BENCHMARK(BM_RenderNoChange)->Unit(benchmark::kMicrosecond);

// 1 MiB of mixed input: typed text (ASCII and Cyrillic), arrows and function
// keys, SGR mouse motion, and a bracketed paste.
std::string mixedInput() {
  std::string unit = "hello world ";
  unit += "привет мир ";
  unit += "\x1b[A\x1b[B\x1b[1;3D\x1bOP\x1b[15~\x1b[24~\r\t\x7f\x03";
  unit += "\x1b[<0;10;5M\x1b[<32;11;5M\x1b[<0;11;5m\x1b[<64;3;3M";
  unit += "\x1b[200~pasted text with \x1b[A inside\r\x1b[201~";
  std::string all;
  while (all.size() < (1u << 20)) all += unit;
  return all;
}

void BM_ParseMixed(benchmark::State& state) {
  std::string in = mixedInput();
  std::vector<InputEvent> out;
  out.reserve(1 << 18);
  for (auto _ : state) {
    InputParser p;
    out.clear();
    // Reads of 4 KiB, as they come from the terminal.
    for (size_t i = 0; i < in.size(); i += 4096) p.Feed(std::string_view(in).substr(i, 4096), out);
    p.Flush(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
  state.counters["events"] = static_cast<double>(out.size());
}
BENCHMARK(BM_ParseMixed)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
