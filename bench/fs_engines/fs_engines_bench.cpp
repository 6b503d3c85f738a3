// Times duet's engines against cp, cp -r, tar and zip on the same data in one
// run and prints the ratios. Usage:
//   bench_fs_engines [work-dir] [--file-mib N] [--files N] [--rounds N] [--skip-create]
// The work directory (default: a new one under /tmp) should lie on the file
// system to measure; it is removed at the end.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/args.h"
#include "core/file.h"
#include "fs/archive.h"
#include "fs/copy.h"

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change to the system clock during a run does not distort the time.
double Seconds(const std::function<void()>& fn) {
  auto t0 = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// who is RUSAGE_SELF or RUSAGE_CHILDREN. Seconds and microseconds are summed separately before
// dividing: 1 s 600000 us user plus 2 s 700000 us system gives 3 + 1.3 = 4.3 s.
double CpuOf(int who) {
  struct rusage ru;
  getrusage(who, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Wall and CPU seconds (user + system, every thread or child process).
std::pair<double, double> Measure(const std::function<void()>& fn, int who) {
  // The time is a difference of two readings. With RUSAGE_SELF it includes every thread of this
  // process, so the engines' worker threads count. With RUSAGE_CHILDREN it counts only children
  // that have been waited for, which std::system does.
  double c0 = CpuOf(who);
  double wall = Seconds(fn);
  return {wall, CpuOf(who) - c0};
}

// Any nonzero shell status ends the benchmark with 1. A missing tool or a failed command therefore
// never leaves a time in the table.
void Run(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "command failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

template <typename T>
void Check(const core::Result<T>& r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().Message().c_str());
    std::exit(1);
  }
}

// Runs fn, cancels it after 300 ms and prints how long it took to return.
template <typename Fn>
void CancelLatency(const char* label, const char* note, Fn fn) {
  // The canceller thread waits 300 ms, records the time, and then cancels the token that fn was
  // given.
  core::CancelSource cs;
  std::atomic<int64_t> cancelledAt{0};
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The time is stored before Cancel, so the latency covers the whole path from the cancel
    // request to fn's return. The division by 1e6 below reads the clock counts as nanoseconds.
    cancelledAt = Clock::now().time_since_epoch().count();
    cs.Cancel();
  });
  auto r = fn(cs.Token());
  int64_t endedAt = Clock::now().time_since_epoch().count();
  // The join comes before cancelledAt is read, so the canceller's store is complete. When fn
  // returns early, this still waits out the 300 ms.
  canceller.join();
  // A successful result means the work finished before the cancel could stop it, so there is no
  // latency to report.
  if (r)
    std::printf("  %s: the call ended before the cancel\n", label);
  else
    std::printf("  %s: %.2f ms until the call returned, %s (%s)\n", label,
                static_cast<double>(endedAt - cancelledAt.load()) / 1e6, note, r.error().Message().c_str());
}

// The result is ignored, so clearing an out directory that does not exist yet is not an error.
void Remove(const std::string& p) { vfs::removeAll(p, true); }

// Flushes data written in the previous step, so its write-back is not timed in the next measured
// run.
void Sync() { sync(); }

// Text-like content: compresses somewhat, like source trees do.
void Fill(std::mt19937_64& rng, std::string& buf) {
  // The six spaces make a space more likely than any single letter. sizeof - 1 leaves out the
  // terminating NUL, so it is never chosen.
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz      ABCDEFGHIJ0123456789\n{}();=+-*/";
  for (auto& c : buf) c = alphabet[rng() % (sizeof alphabet - 1)];
}

void WriteFile(const std::string& path, const std::string& data) {
  core::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
  // A short write counts as a failure and ends the program.
  if (!fd.Valid() || write(fd.Get(), data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

struct Row {
  std::string what;
  double duet, tool, duetCpu, toolCpu;
  std::string toolName;
  std::string goal;
};

// Best of rounds, the two sides alternating so that neither always runs on a
// warmer cache. The machine may be shared: CPU time is printed beside wall
// time, as it is less disturbed by other load.
Row Compare(const std::string& what, const std::string& toolName, const std::string& goal, int rounds,
            const std::function<void()>& duet, const std::function<void()>& tool,
            const std::function<void()>& reset) {
  // Each best starts at 1e9 seconds, so the first round's times always replace it.
  Row r{what, 1e9, 1e9, 1e9, 1e9, toolName, goal};
  for (int i = 0; i < rounds; i++) {
    // Before each side, out is emptied and the disk is synced. Within a round the tool always runs
    // first and duet second.
    reset();
    Sync();
    // The tool runs through std::system, so its CPU time appears under RUSAGE_CHILDREN. Duet runs
    // in this process, under RUSAGE_SELF.
    auto [tw, tc] = Measure(tool, RUSAGE_CHILDREN);
    reset();
    Sync();
    auto [dw, dc] = Measure(duet, RUSAGE_SELF);
    // Each of the four minima is kept separately, so the best wall time and the best CPU time may
    // come from different rounds.
    r.tool = std::min(r.tool, tw);
    r.toolCpu = std::min(r.toolCpu, tc);
    r.duet = std::min(r.duet, dw);
    r.duetCpu = std::min(r.duetCpu, dc);
  }
  // The last reset leaves out empty for the next comparison.
  reset();
  std::printf("  %-22s duet %7.3f s (cpu %7.3f)   %-8s %7.3f s (cpu %7.3f)   ratio %.2f (cpu %.2f)\n",
              what.c_str(), r.duet, r.duetCpu, toolName.c_str(), r.tool, r.toolCpu, r.duet / r.tool,
              r.duetCpu / r.toolCpu);
  std::fflush(stdout);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::string work;
  long long fileMiB = 2048;
  int files = 20000;
  int rounds = 3;
  bool skipCreate = false;
  benchargs::parse(argc, argv,
                   "Times the copy, move and archive engines against cp, tar, zip and unzip.\n"
                   "Everything is written under WORKDIR (made if missing).",
                   {{"--file-mib", "N", "size of the big file (2048)", benchargs::integer(fileMiB)},
                    {"--files", "N", "files in the tree (20000)", benchargs::integer(files)},
                    {"--rounds", "N", "rounds, best kept (3)", benchargs::integer(rounds)},
                    {"--skip-create", "", "reuse the data already in WORKDIR", benchargs::flag(skipCreate)}},
                   {{"WORKDIR", "the directory the data and copies go in", true, benchargs::text(work)}});
  core::MkdirAll(work, 0755);
  // The work path in single quotes, for the shell commands built below.
  const std::string q = "'" + work + "'";
  std::printf("work directory %s, file %lld MiB, tree %d files, best of %d\n", work.c_str(),
              static_cast<long long>(fileMiB), files, rounds);

  // Data: one big file and a tree of small files (1-64 KiB) in 100 directories.
  std::mt19937_64 rng(42);
  {
    // One 8 MiB chunk is filled once and written again and again, so big.bin repeats the same
    // content. 2048 MiB takes 256 writes, and 2049 MiB takes 256 full writes plus one of 1 MiB.
    std::string chunk(8 << 20, 0);
    Fill(rng, chunk);
    core::UniqueFd fd(open((work + "/big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    for (int64_t left = fileMiB << 20; left > 0; left -= static_cast<int64_t>(chunk.size())) {
      size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(chunk.size())));
      if (write(fd.Get(), chunk.data(), n) != static_cast<ssize_t>(n)) return 1;
    }
  }
  std::string src = work + "/tree";
  int64_t treeBytes = 0;
  {
    std::string data;
    for (int i = 0; i < files; i++) {
      // Files are dealt round-robin over d0 to d99. The first hundred iterations create those
      // directories.
      std::string dir = src + "/d" + std::to_string(i % 100);
      if (i < 100) core::MkdirAll(dir, 0755);
      // The size runs from 1024 to 65536 bytes inclusive: 63 * 1024 + 1 possible sizes added to
      // 1024.
      data.resize(1024 + rng() % (63 * 1024 + 1));
      Fill(rng, data);
      WriteFile(dir + "/f" + std::to_string(i) + ".txt", data);
      treeBytes += static_cast<int64_t>(data.size());
    }
  }
  std::printf("tree: %.1f MiB\n\n", static_cast<double>(treeBytes) / (1 << 20));
  Run("mkdir -p " + q + "/out");
  const std::string out = work + "/out";
  const std::string oq = q + "/out";
  core::CancelToken never;
  int64_t snapshots = 0;
  // Every engine call that gets cb counts its progress snapshots here. The total is printed at the
  // end.
  vfs::ProgressCallback cb = [&](vfs::CopyProgress) { snapshots++; };
  auto clearOut = [&] {
    Remove(out);
    core::MkdirAll(out, 0755);
  };

  std::vector<Row> rows;
  std::printf("copy\n");
  rows.push_back(Compare(
      std::to_string(fileMiB) + " MiB file", "cp", "<= 1.11 (>= 0.9x cp speed)", rounds,
      [&] {
        // The stats walk is inside the timed lambda, so duet's time includes it.
        auto stats = vfs::CopyStats(work + "/big.bin");
        Check(vfs::CopyPathWithProgressContext(never, work + "/big.bin", out, false, *stats, cb),
              "copy");
      },
      [&] { Run("cp " + q + "/big.bin " + oq + "/"); }, clearOut));
  rows.push_back(Compare(
      std::to_string(files) + " files", "cp -r", "<= 1.11 (>= 0.9x cp speed)", rounds,
      [&] {
        auto stats = vfs::CopyStats(src);
        Check(vfs::CopyPathWithProgressContext(never, src, out, false, *stats, cb), "copy");
      },
      [&] { Run("cp -r " + q + "/tree " + oq + "/"); }, clearOut));

  {
    // How soon a cancel is seen in the middle of the big file.
    clearOut();
    CancelLatency("cancel latency", "deleting the partial file included", [&](const core::CancelToken& t) {
      // No stats are passed here. The note printed with the result says the time includes deleting
      // the partial file.
      return vfs::CopyPathWithProgressContext(t, work + "/big.bin", out, false, {}, cb);
    });
    clearOut();
  }

  std::printf("archive\n");
  // Only the two archive-creation comparisons depend on --skip-create. The data above is written
  // either way.
  if (!skipCreate) {
  rows.push_back(Compare(
      "create tar.gz", "tar czf", "<= 0.9", rounds,
      [&] { Check(vfs::CreateArchive(never, {src}, out + "/t.tar.gz", cb), "tar.gz"); },
      [&] { Run("tar czf " + oq + "/t.tar.gz -C " + q + " tree"); }, clearOut));
  rows.push_back(Compare(
      "create zip", "zip -qr", "<= 0.9", rounds,
      [&] { Check(vfs::CreateArchive(never, {src}, out + "/t.zip", cb), "zip"); },
      [&] { Run("cd " + q + " && zip -qr " + oq + "/t.zip tree"); }, clearOut));
  }

  // Reference archives to extract, made by the standard tools.
  Run("tar czf " + q + "/ref.tar.gz -C " + q + " tree");
  // The reference archives are made once, outside any timing, and every extraction round reads the
  // same files.
  Run("cd " + q + " && zip -qr " + q + "/ref.zip tree");
  rows.push_back(Compare(
      "extract tar.gz", "tar xzf", "<= 1.1", rounds,
      [&] { Check(vfs::ExtractArchiveToDir(never, work + "/ref.tar.gz", out, cb), "extract"); },
      [&] { Run("tar xzf " + q + "/ref.tar.gz -C " + oq); }, clearOut));
  // Without a callback there is no pre-count: what the progress totals cost.
  rows.push_back(Compare(
      "extract tar.gz, no cb", "tar xzf", "(reference)", rounds,
      [&] { Check(vfs::ExtractArchiveToDir(never, work + "/ref.tar.gz", out, nullptr), "extract"); },
      [&] { Run("tar xzf " + q + "/ref.tar.gz -C " + oq); }, clearOut));
  rows.push_back(Compare(
      "extract zip", "unzip -q", "<= 1.1", rounds,
      [&] { Check(vfs::ExtractArchiveToDir(never, work + "/ref.zip", out, cb), "extract"); },
      [&] { Run("unzip -q " + q + "/ref.zip -d " + oq); }, clearOut));

  {
    // How soon a cancel is seen inside one large member of a tar.gz.
    clearOut();
    // This archive holds big.bin as one member, so the cancel arrives in the middle of extracting
    // that member.
    Run("tar czf " + q + "/big.tar.gz -C " + q + " big.bin");
    CancelLatency("extract cancel latency", "one large member", [&](const core::CancelToken& t) {
      return vfs::ExtractArchiveToDir(t, work + "/big.tar.gz", out, cb);
    });
    Remove(work + "/big.tar.gz");
    clearOut();
  }

  {
    // Replacing an existing tree: the copy goes beside it and is swapped in.
    clearOut();
    // This first copy puts a tree at out/tree, so the two timings below both have an existing tree
    // to replace.
    Check(vfs::CopyPathWithProgressContext(never, src, out, false, {}, nullptr), "copy");
    // The baseline is a removal of the old tree followed by a fresh copy.
    double fresh = Seconds([&] {
      Remove(out + "/tree");
      Check(vfs::CopyPathWithProgressContext(never, src, out, false, {}, nullptr), "copy");
    });
    // The same copy with the overwrite argument set to true, into the tree left by the baseline.
    double over = Seconds([&] { Check(vfs::CopyPathWithProgressContext(never, src, out, true, {}, nullptr), "copy"); });
    std::printf("  overwrite a tree: %.3f s (remove then copy: %.3f s, ratio %.2f)\n", over, fresh, over / fresh);
    clearOut();
  }

  std::printf("move within one file system\n");
  // Each move is timed once, with no best-of and no peer tool, and is not added to the summary
  // rows.
  for (const char* name : {"big.bin", "tree"}) {
    double t = Seconds([&] {
      Check(vfs::MovePathWithProgressContext(never, work + "/" + name, out, false, {}, cb),
            "move");
    });
    // Moves the item back with a plain rename, so the next move and the final cleanup find it in
    // work again.
    std::rename((out + "/" + name).c_str(), (work + "/" + name).c_str());
    std::printf("  move %-29s %8.6f s\n", name, t);
  }

  std::printf("\n%-22s %9s %9s %7s %9s %9s %7s  %s\n", "summary", "duet s", "tool s", "ratio", "duet cpu",
              "tool cpu", "ratio", "goal (duet/tool time)");
  for (const auto& r : rows)
    std::printf("%-22s %9.3f %9.3f %7.2f %9.3f %9.3f %7.2f  %s vs %s\n", r.what.c_str(), r.duet, r.tool,
                r.duet / r.tool, r.duetCpu, r.toolCpu, r.duetCpu / r.toolCpu, r.goal.c_str(), r.toolName.c_str());
  std::printf("(%lld progress snapshots delivered)\n", static_cast<long long>(snapshots));
  // Removes the whole work directory, including the generated inputs and the reference archives.
  Remove(work);
  return 0;
}
