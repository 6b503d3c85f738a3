// ListDir over generated directories of 10,000 and 100,000 entries.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "fs/scan.h"

namespace {

// One generated directory per size, kept for the whole run. Mixed-case names
// and varied extensions so the lower-casing and key paths are exercised.
const std::string& fixture(int n) {
  // Keyed by entry count. A repeat call with the same n returns the directory already made, so
  // each size is generated only once per process, however many benchmarks use it.
  static std::map<int, std::string> dirs;
  auto it = dirs.find(n);
  if (it != dirs.end()) return it->second;
  std::string tmpl = (std::filesystem::temp_directory_path() / "duet-bench-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in tmpl's own buffer and returns that buffer, which is then copied
  // into dir.
  std::string dir = mkdtemp(tmpl.data());
  static const char* exts[] = {".txt", ".go", ".PNG", "", ".tar.gz", ".md"};
  for (int i = 0; i < n; ++i) {
    // Every third name starts with a capital, and the extensions cycle through six forms: i = 3
    // gives "File_3" with no extension, and i = 4 gives "file_4.tar.gz".
    std::string name = (i % 3 == 0 ? "File_" : "file_") + std::to_string(i) + exts[i % 6];
    int fd = ::open((dir + "/" + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) {
      // Every fifth file gets its own name as its contents, so file sizes differ between entries.
      if (i % 5 == 0) (void)!::write(fd, name.data(), name.size());
      ::close(fd);
    }
    // Every hundredth index also adds a subdirectory, so the 10,000 fixture holds 10,100 entries.
    if (i % 100 == 0) ::mkdir((dir + "/dir_" + std::to_string(i)).c_str(), 0755);
  }
  std::atexit([] {
    for (auto& [_, d] : dirs) std::filesystem::remove_all(d);
  });
  return dirs.emplace(n, dir).first->second;
}

void BM_ListDir(benchmark::State& state, const char* sortBy) {
  const std::string& dir = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = vfs::ListDir(dir, false, true, sortBy, false);
    benchmark::DoNotOptimize(r);
  }
  // Counts n items per iteration, which leaves out the added subdirectories.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The compact form a pane can hold for very large directories.
void BM_ListDirCompact(benchmark::State& state) {
  const std::string& dir = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = vfs::ListDirCompact(dir, false, true, "name", false);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_ListDirCompact)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListDir, name, "name")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListDir, size, "size")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListDir, modified, "modified")->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
