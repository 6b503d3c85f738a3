// Building previews, warm: a 64 KiB C++ file, a 64 KiB plain text file, and a
// directory of 10,000 entries beside ListDir on the same directory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/file.h"
#include "core/log.h"
#include "fs/preview.h"
#include "fs/scan.h"

namespace fs = std::filesystem;

namespace {

const std::string& workDir() {
  // Made once on first call and shared by every fixture below, so all generated files sit under
  // one temporary directory.
  static const std::string dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "duet-bench-preview-XXXXXX").string();
    std::string d = mkdtemp(tmpl.data());
    std::atexit([] { fs::remove_all(workDir()); });
    return d;
  }();
  return dir;
}

// 64 KiB of real C++: this project's own sources, repeated as needed.
vfs::Entry cppFile() {
  static const vfs::Entry e = [] {
    std::string code;
    while (code.size() < 65536) {
      // Walks src under DUET_SOURCE_DIR and appends each .cpp file whole. The break leaves only
      // this walk; the outer while then ends because the size has been reached.
      for (const auto& f : fs::recursive_directory_iterator(std::string(DUET_SOURCE_DIR) + "/src")) {
        if (f.path().extension() != ".cpp") continue;
        std::ifstream in(f.path());
        std::stringstream ss;
        ss << in.rdbuf();
        code += ss.str();
        if (code.size() >= 65536) break;
      }
    }
    // Cut to exactly 65,536 bytes, which can end mid-line.
    code.resize(65536);
    std::ofstream(workDir() + "/big.cpp") << code;
    // The Entry comes from a real listing of the work directory, so its fields are filled as the
    // program fills them. If big.cpp is not found, an empty Entry is returned.
    auto listed = vfs::ListDir(workDir(), false, true, "name", false);
    for (const auto& x : *listed) {
      if (x.Name == "big.cpp") return x;
    }
    return vfs::Entry{};
  }();
  return e;
}

vfs::Entry textFile() {
  static const vfs::Entry e = [] {
    std::string text;
    for (int i = 0; text.size() < 65536; ++i) {
      text += "Line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog, again.\n";
    }
    text.resize(65536);
    std::ofstream(workDir() + "/notes.txt") << text;
    auto listed = vfs::ListDir(workDir(), false, true, "name", false);
    for (const auto& x : *listed) {
      if (x.Name == "notes.txt") return x;
    }
    return vfs::Entry{};
  }();
  return e;
}

const std::string& bigDir() {
  static const std::string dir = [] {
    std::string d = workDir() + "/many";
    fs::create_directories(d);
    static const char* exts[] = {".txt", ".go", ".PNG", "", ".tar.gz", ".md"};
    for (int i = 0; i < 10000; ++i) {
      // Same name scheme as the listing benchmark's fixture, but the files stay empty and no
      // subdirectories are made.
      std::string name = (i % 3 == 0 ? "File_" : "file_") + std::to_string(i) + exts[i % 6];
      int fd = ::open((d + "/" + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
    }
    return d;
  }();
  return dir;
}

vfs::PreviewOptions options() {
  vfs::PreviewOptions o;
  // Only the theme is set; every other option keeps its default.
  o.ThemeName = "catppuccin-mocha";
  return o;
}

void BM_PreviewCpp64K(benchmark::State& state) {
  core::LogDiscard();
  const vfs::Entry e = cppFile();
  // One untimed build runs first, so first-use costs stay out of the measured iterations.
  vfs::BuildPreview(e, options());  // warm: module loaded, definitions read
  for (auto _ : state) {
    auto p = vfs::BuildPreview(e, options());
    // A file that is not previewed as text is reported as an error instead of timing some other
    // path.
    if (p.Kind != vfs::PreviewKind::Text) state.SkipWithError("not a text preview");
    benchmark::DoNotOptimize(p);
  }
}

// The two halves of the C++ preview: the module (lexer and our formatter) and
// the background filter over its output.
void BM_ModuleHighlightCpp64K(benchmark::State& state) {
  core::LogDiscard();
  auto text = core::ReadFile(cppFile().Path);
  auto& module = vfs::sharedHighlighter();
  for (auto _ : state) {
    // Calls the highlighter directly on the text read once above, without BuildPreview around it.
    auto out = module.Highlight("big.cpp", *text, "catppuccin-mocha");
    benchmark::DoNotOptimize(out);
  }
}

void BM_StripBackgroundCpp64K(benchmark::State& state) {
  core::LogDiscard();
  auto text = core::ReadFile(cppFile().Path);
  // Highlighted once, outside the loop. If highlighting yields nothing, value_or leaves raw empty
  // and the loop times stripping an empty string.
  const std::string raw = vfs::sharedHighlighter().Highlight("big.cpp", *text, "catppuccin-mocha").value_or("");
  for (auto _ : state) {
    auto out = vfs::stripBackgroundSGR(raw);
    benchmark::DoNotOptimize(out);
  }
  // Throughput is measured over raw's length (the highlighter's output), not over the 65,536
  // source bytes.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(raw.size()));
}

void BM_PreviewText64K(benchmark::State& state) {
  core::LogDiscard();
  const vfs::Entry e = textFile();
  vfs::BuildPreview(e, options());
  for (auto _ : state) {
    auto p = vfs::BuildPreview(e, options());
    benchmark::DoNotOptimize(p);
  }
}

void BM_PreviewDir10K(benchmark::State& state) {
  // A directory Entry built by hand, with only Name, Path and IsDir set, pointing at the
  // 10,000-entry directory.
  vfs::Entry e;
  e.Name = "many";
  e.Path = bigDir();
  e.IsDir = true;
  for (auto _ : state) {
    auto p = vfs::BuildPreview(e, options());
    benchmark::DoNotOptimize(p);
  }
}

// Lists the same directory that BM_PreviewDir10K previews, so the two can be compared in one run.
void BM_ListDir10K(benchmark::State& state) {
  const std::string& d = bigDir();
  for (auto _ : state) {
    auto r = vfs::ListDir(d, false, true, "name", false);
    benchmark::DoNotOptimize(r);
  }
}

BENCHMARK(BM_PreviewCpp64K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModuleHighlightCpp64K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StripBackgroundCpp64K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewText64K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListDir10K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewDir10K)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
