// The copy, archive and extract jobs of the interface against the engines
// alone on the same data, in one run, and how fast a key press is answered
// while a copy job runs. Usage:
//   bench_ui_jobs [work-dir] [--file-mib N] [--files N] [--rounds N]
// The job side runs the way the program does: the worker on its own thread,
// the loop taking every queued message through Update and drawing a frame at
// most every 16 ms.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/file.h"
#include "core/log.h"
#include "fs/archive.h"
#include "fs/copy.h"
#include "ui/model.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& fn) {
  auto t0 = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

void Run(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) Fail("command failed: " + cmd);
}

void WriteFile(const std::string& path, const std::string& data) {
  core::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
  if (!fd.Valid() || write(fd.Get(), data.data(), data.size()) != static_cast<ssize_t>(data.size()))
    Fail("write " + path);
}

void Fill(std::mt19937_64& rng, std::string& buf) {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz      ABCDEFGHIJ0123456789\n{}();=+-*/";
  for (auto& c : buf) c = alphabet[rng() % (sizeof alphabet - 1)];
}

// Key-to-frame times while the loop runs: a key is due every 50 ms; it is
// handled after the message in hand, and its frame drawn at once.
struct KeyTimes {
  std::vector<double> ms;
  Clock::time_point nextKey = Clock::now();
  void Maybe(ui::Model& m) {
    auto now = Clock::now();
    if (now < nextKey) return;
    m.Update(ui::Msg(tui::KeyFromName(ms.size() % 2 ? "j" : "k")));
    m.View();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - nextKey).count());
    nextKey = now + std::chrono::milliseconds(50);
  }
  std::string Summary() {
    if (ms.empty()) return "no keys";
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))]; };
    char buf[160];
    std::snprintf(buf, sizeof buf, "%zu keys, median %.2f ms, p95 %.2f ms, max %.2f ms", ms.size(), at(0.5), at(0.95),
                  ms.back());
    return buf;
  }
};

// Runs the job a starter returned the way the program's loop does, until its
// slot is empty again.
void RunJob(ui::Model& m, const ui::Cmd& start, const std::shared_ptr<ui::JobQueue>& q,
            const std::function<bool()>& running, KeyTimes* keys) {
  std::vector<std::thread> workers;
  for (const auto& c : start.Flatten())
    if (c.Kind() == tui::CmdKind::Spawn) workers.emplace_back([c] { c.RunWork(); });
  // Keys then go to the panes, as for a job sent to the background.
  if (keys) m.Update(ui::Msg(tui::KeyFromName("b")));
  auto lastFrame = Clock::now();
  while (running()) {
    auto msg = q->PopFor(std::chrono::milliseconds(5));
    if (msg) m.Update(std::move(*msg));
    if (keys) keys->Maybe(m);
    if (Clock::now() - lastFrame >= std::chrono::milliseconds(16)) {
      m.View();
      lastFrame = Clock::now();
    }
  }
  for (auto& t : workers) t.join();
}

}  // namespace

int main(int argc, char** argv) {
  std::string work;
  int64_t fileMiB = 2048;
  int files = 20000;
  int rounds = 2;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--file-mib" && i + 1 < argc) fileMiB = std::atoll(argv[++i]);
    else if (a == "--files" && i + 1 < argc) files = std::atoi(argv[++i]);
    else if (a == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
    else work = a;
  }
  if (work.empty()) {
    char tmpl[] = "/tmp/duet-bench-jobs-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    work = tmpl;
  }
  core::LogDiscard();
  core::MkdirAll(work + "/src", 0755);
  core::MkdirAll(work + "/out", 0755);
  const std::string src = work + "/src", out = work + "/out";
  std::printf("work directory %s, file %lld MiB, tree %d files, best of %d\n", work.c_str(),
              static_cast<long long>(fileMiB), files, rounds);
  std::mt19937_64 rng(7);
  {
    std::string chunk(8 << 20, 0);
    Fill(rng, chunk);
    core::UniqueFd fd(open((src + "/big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    for (int64_t left = fileMiB << 20; left > 0; left -= static_cast<int64_t>(chunk.size())) {
      size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(chunk.size())));
      if (write(fd.Get(), chunk.data(), n) != static_cast<ssize_t>(n)) return 1;
    }
  }
  {
    std::string data;
    for (int i = 0; i < files; i++) {
      std::string dir = src + "/tree/d" + std::to_string(i % 100);
      if (i < 100) core::MkdirAll(dir, 0755);
      data.resize(1024 + rng() % (15 * 1024 + 1));
      Fill(rng, data);
      WriteFile(dir + "/f" + std::to_string(i) + ".txt", data);
    }
  }

  config::Config cfg = config::Default();
  cfg.Startup.LeftPath = src;
  cfg.Startup.RightPath = out;
  cfg.UI.IconMode = "ascii";
  auto made = ui::NewModel("", cfg);
  if (!made) Fail(made.error().Message());
  ui::Model& m = **made;
  m.Update(ui::Msg(tui::WindowSizeMsg{120, 40}));

  auto reset = [&] {
    vfs::removeAll(out, true);
    core::MkdirAll(out, 0755);
    sync();
  };
  core::CancelToken never;
  auto engineCopy = [&](const std::string& s) {
    return [&, s] {
      auto st = vfs::CopyStats(s);
      if (!st) Fail(st.error().Message());
      auto r = vfs::CopyPathWithProgressContext(never, s, out, false, *st, [](vfs::CopyProgress) {});
      if (!r) Fail(r.error().Message());
    };
  };
  auto jobCopy = [&](const std::string& s) {
    return [&, s] {
      RunJob(m, m.startCopyJob(0, {s}, out, false, {}), m.jobs.copyQueue, [&] { return m.jobs.copy.has_value(); },
             nullptr);
      if (m.status.rfind("Copied", 0) != 0) Fail("copy job: " + m.status);
    };
  };
  auto best = [&](const std::function<void()>& fn) {
    double b = 1e9;
    for (int i = 0; i < rounds; i++) {
      reset();
      b = std::min(b, Seconds(fn));
    }
    return b;
  };
  auto row = [&](const char* what, double job, double engine, double tool, const char* toolName) {
    std::printf("  %-16s job %7.3f s   engine %7.3f s   %-6s %7.3f s   job/engine %.3f   %s/job %.3f\n", what, job,
                engine, toolName, tool, job / engine, toolName, tool / job);
    std::fflush(stdout);
  };

  const std::string q = "'" + src;
  row("copy big file", best(jobCopy(src + "/big.bin")), best(engineCopy(src + "/big.bin")),
      best([&] { Run("cp " + q + "/big.bin' '" + out + "'"); }), "cp");
  row("copy tree", best(jobCopy(src + "/tree")), best(engineCopy(src + "/tree")),
      best([&] { Run("cp -r " + q + "/tree' '" + out + "'"); }), "cp -r");

  // Archive and extract jobs against the engine.
  const std::string arch = out + "/tree.tar.gz";
  double archJob = best([&] {
    RunJob(m, m.startArchiveJob({src + "/tree"}, out, "tar.gz", 0, 0), m.jobs.archiveQueue,
           [&] { return m.jobs.archive.has_value(); }, nullptr);
  });
  double archEngine = best([&] {
    if (!vfs::CreateArchive(never, {src + "/tree"}, arch, [](vfs::CopyProgress) {})) Fail("archive");
  });
  reset();
  if (!vfs::CreateArchive(never, {src + "/tree"}, src + "/tree.tar.gz", nullptr)) Fail("archive");
  double extJob = best([&] {
    RunJob(m, m.startExtractJob(src + "/tree.tar.gz", out), m.jobs.archiveQueue,
           [&] { return m.jobs.archive.has_value(); }, nullptr);
  });
  double extEngine = best([&] {
    if (!vfs::ExtractArchiveToDir(never, src + "/tree.tar.gz", out, [](vfs::CopyProgress) {})) Fail("extract");
  });
  std::printf("  %-16s job %7.3f s   engine %7.3f s   job/engine %.3f\n", "archive tar.gz", archJob, archEngine,
              archJob / archEngine);
  std::printf("  %-16s job %7.3f s   engine %7.3f s   job/engine %.3f\n", "extract tar.gz", extJob, extEngine,
              extJob / extEngine);

  // Key to frame: idle, then during a copy of the tree.
  KeyTimes idle;
  auto until = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < until) {
    idle.Maybe(m);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  reset();
  KeyTimes busy;
  RunJob(m, m.startCopyJob(0, {src + "/tree"}, out, false, {}), m.jobs.copyQueue,
         [&] { return m.jobs.copy.has_value(); }, &busy);
  std::printf("\nkey to frame, idle:            %s\n", idle.Summary().c_str());
  std::printf("key to frame, during tree copy: %s\n", busy.Summary().c_str());
  vfs::removeAll(work, true);
  return 0;
}
