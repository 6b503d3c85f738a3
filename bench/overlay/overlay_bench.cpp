// Showing a 4000x3000 photo in kitty. Side by side in one run:
//   BM_LibraryDecode   the image library decoding the file, nothing else
//   BM_DecodeAndScale  what the overlay does before encoding: read, decode, shrink
//   BM_KittyPayload    the whole payload: decode, shrink, PNG-encode, escapes
// The payload run reports the bytes written to the terminal and the raw RGBA
// bytes of the rectangle at 16 pixels per cell (the most it may show).
// The photo is made with ffmpeg (a test pattern with noise, so it compresses
// like a photo).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <stb/stb_image.h>

#include "core/file.h"
#include "ui/overlay/overlay.h"

namespace fs = std::filesystem;

namespace {

// The preview column of a 120x40 terminal in info mode.
const ui::overlayRect kRect{64, 11, 53, 26};

const std::string& photo() {
  static const std::string path = [] {
    std::string tmpl = (fs::temp_directory_path() / "duet-bench-overlay-XXXXXX").string();
    std::string dir = mkdtemp(tmpl.data());
    std::string p = dir + "/photo.jpg";
    std::string cmd = "ffmpeg -loglevel error -f lavfi -i testsrc2=s=4000x3000 -vf noise=alls=20:allf=t "
                      "-frames:v 1 -q:v 3 '" + p + "'";
    if (system(cmd.c_str()) != 0) abort();
    std::atexit([] { fs::remove_all(fs::path(photo()).parent_path()); });
    return p;
  }();
  return path;
}

const std::string& photoBytes() {
  static const std::string bytes = core::ReadFile(photo()).value();
  return bytes;
}

void BM_LibraryDecode(benchmark::State& st) {
  for (auto _ : st) {
    const std::string& b = photoBytes();
    int w = 0, h = 0, c = 0;
    stbi_uc* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(b.data()), static_cast<int>(b.size()), &w,
                                        &h, &c, 4);
    benchmark::DoNotOptimize(px);
    stbi_image_free(px);
  }
}

void BM_DecodeAndScale(benchmark::State& st) {
  photoBytes();
  for (auto _ : st) {
    auto img = ui::decodePictureFile(photo());
    auto small = ui::scaleImageToRect(std::move(*img), kRect);
    benchmark::DoNotOptimize(small.Data());
  }
}

void BM_KittyPayload(benchmark::State& st) {
  photoBytes();
  size_t written = 0;
  int w = 0, h = 0;
  for (auto _ : st) {
    auto p = ui::loadKittyPayload(photo(), kRect);
    std::string seq = ui::kittyShowSequence(p->png, kRect, p->width, p->height);
    written = seq.size();
    w = p->width;
    h = p->height;
  }
  const double rectPixels = double(kRect.width) * ui::kKittyCellPixels * kRect.height * ui::kKittyCellPixels;
  st.counters["bytes_written"] = double(written);
  st.counters["rect_rgba_bytes"] = rectPixels * 4;
  st.counters["sent_pixels"] = double(w) * h;
  st.counters["rect_pixels"] = rectPixels;
}

}  // namespace

BENCHMARK(BM_LibraryDecode)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_DecodeAndScale)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_KittyPayload)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_MAIN();
