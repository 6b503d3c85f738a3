// The copy, archive and extract jobs of the interface against the engines
// alone on the same data, in one run, and how fast a key press is answered
// while a copy job runs. Usage:
//   bench_ui_jobs [work-dir] [--file-mib N] [--files N] [--rounds N]
// The job side runs in the program's own loop on a pseudo-terminal: the
// worker on its own thread, its messages handed over by the loop's waits,
// a frame drawn and written after what was ready was handled. Each round
// runs the job and the engine back to back; medians are reported.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/args.h"
#include "core/file.h"
#include "core/log.h"
#include "fs/archive.h"
#include "fs/copy.h"
#include "tui/program.h"
#include "ui/model.h"

namespace {

using Clock = std::chrono::steady_clock;

// A contender that times itself.
std::function<double()> Timed(std::function<void()> fn) {
  return [fn = std::move(fn)] {
    auto t0 = Clock::now();
    fn();
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };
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

// Regular files under dir: the check that a run did all of its work.
int64_t CountFiles(const std::string& dir) {
  int64_t n = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) n++;
  return n;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A 120x40 pseudo-terminal; what the program writes is read and dropped.
struct Pty {
  int master = -1, slave = -1;
  std::atomic<bool> stop{false};
  std::thread reader;
  Pty() {
    struct winsize ws {};
    ws.ws_col = 120;
    ws.ws_row = 40;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) Fail("openpty");
    reader = std::thread([this] {
      char buf[65536];
      while (!stop) {
        struct pollfd p {master, POLLIN, 0};
        if (poll(&p, 1, 20) > 0 && read(master, buf, sizeof buf) <= 0) break;
      }
    });
  }
  ~Pty() {
    stop = true;
    reader.join();
    close(master);
    close(slave);
  }
};

// The model as the program's loop sees it, plus the end of the run and the
// time from each key written to the terminal to the frame that shows it.
class Harness : public tui::Model<ui::Msg> {
 public:
  Harness(ui::Model& m, std::function<ui::Cmd()> start, std::function<bool()> running, bool background)
      : m_(m), start_(std::move(start)), running_(std::move(running)), background_(background) {}

  ui::Cmd Init() override {
    if (!start_) return ui::Cmd();
    startedAt = Clock::now();
    ui::Cmd c = start_();
    if (!background_) return c;
    return ui::Cmd::Batch({c, m_.Update(ui::Msg(tui::KeyFromName("b")))});
  }
  ui::Cmd Update(ui::Msg msg) override {
    const bool key = std::holds_alternative<tui::KeyMsg>(msg);
    ui::Cmd c = m_.Update(std::move(msg));
    if (key) handled_++;
    if (running_ && !running_()) {
      endedAt = Clock::now();
      return ui::Cmd::Batch({c, ui::Cmd::Quit()});
    }
    return c;
  }
  tui::Block View() override {
    tui::Block b = m_.View();
    auto now = Clock::now();
    std::lock_guard lk(mu_);
    for (; answered_ < handled_ && answered_ < sent_.size(); answered_++)
      ms.push_back(std::chrono::duration<double, std::milli>(now - sent_[answered_]).count());
    return b;
  }
  // Called just before a key is written to the terminal.
  void KeySent() {
    std::lock_guard lk(mu_);
    sent_.push_back(Clock::now());
  }

  std::vector<double> ms;
  Clock::time_point startedAt, endedAt;

 private:
  ui::Model& m_;
  std::function<ui::Cmd()> start_;
  std::function<bool()> running_;
  bool background_;
  std::mutex mu_;
  std::vector<Clock::time_point> sent_;
  size_t handled_ = 0, answered_ = 0;
};

std::string KeySummary(std::vector<double> ms) {
  if (ms.empty()) return "no keys";
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))]; };
  char buf[160];
  std::snprintf(buf, sizeof buf, "%zu keys, median %.2f ms, p95 %.2f ms, max %.2f ms", ms.size(), at(0.5), at(0.95),
                ms.back());
  return buf;
}

struct LoopRun {
  double seconds = 0;      // from the job's start to its end handled
  std::vector<double> ms;  // key to frame
};

// Runs the program's loop on the terminal until the run ends: when running()
// turns false after a message, or after `idleFor` when there is no job. With
// keys, "j"/"k" is typed every 50 ms; a job is sent to the background first,
// so that the keys move the pane's cursor.
LoopRun RunLoop(Pty& tty, ui::Model& m, std::function<ui::Cmd()> start, std::function<bool()> running,
                            bool keys, std::chrono::milliseconds idleFor = {}) {
  const bool job = static_cast<bool>(start);
  Harness h(m, std::move(start), std::move(running), keys && job);
  tui::ProgramOptions o;
  o.inFd = o.outFd = tty.slave;
  o.colors = tui::ColorProfile::TrueColor;
  o.term = "xterm-256color";
  tui::Program<ui::Msg> prog(h, o);
  std::atomic<bool> done{false};
  std::thread typist;
  if (keys || idleFor.count() > 0) {
    typist = std::thread([&] {
      auto until = Clock::now() + idleFor;
      for (int i = 0; !done; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (done) break;
        if (idleFor.count() > 0 && Clock::now() >= until) {
          prog.Quit();
          break;
        }
        if (!keys) continue;
        h.KeySent();
        if (write(tty.master, i % 2 ? "j" : "k", 1) != 1) Fail("write key");
      }
    });
  }
  auto st = prog.Run();
  done = true;
  if (typist.joinable()) typist.join();
  if (!st) Fail("loop: " + st.error().Message());
  return {std::chrono::duration<double>(h.endedAt - h.startedAt).count(), std::move(h.ms)};
}

}  // namespace

int main(int argc, char** argv) {
  std::string work;
  long long fileMiB = 2048;
  int files = 20000;
  int rounds = 5;
  benchargs::parse(argc, argv,
                   "Runs copy, archive and extract jobs through the real loop on a pty, against the\n"
                   "engines alone and coreutils. Everything is written under WORKDIR (made if missing).",
                   {{"--file-mib", "N", "size of the big file (2048)", benchargs::integer(fileMiB)},
                    {"--files", "N", "files in the tree (20000)", benchargs::integer(files)},
                    {"--rounds", "N", "rounds, median kept (5)", benchargs::integer(rounds)}},
                   {{"WORKDIR", "the directory the data and copies go in", true, benchargs::text(work)}});
  core::LogDiscard();
  core::MkdirAll(work + "/src", 0755);
  core::MkdirAll(work + "/out", 0755);
  const std::string src = work + "/src", out = work + "/out";
  std::printf("work directory %s, file %lld MiB, tree %d files, median of %d rounds\n", work.c_str(),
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

  Pty tty;
  auto reset = [&] {
    vfs::removeAll(out, true);
    core::MkdirAll(out, 0755);
    sync();
  };
  core::CancelToken never;
  auto engineCopy = [&](const std::string& s) {
    return Timed([&, s] {
      auto st = vfs::CopyStats(s);
      if (!st) Fail(st.error().Message());
      auto r = vfs::CopyPathWithProgressContext(never, s, out, false, *st, [](vfs::CopyProgress) {});
      if (!r) Fail(r.error().Message());
    });
  };
  auto copyRunning = [&] { return m.jobs.copy.job.has_value(); };
  auto archiveRunning = [&] { return m.jobs.archive.job.has_value(); };
  auto jobCopy = [&](const std::string& s) {
    return [&, s] {
      auto start = [&] { return m.startCopyJob(ui::JobKind::Copy, {s}, out, false, {}); };
      double t = RunLoop(tty, m, start, copyRunning, false).seconds;
      if (m.status.rfind("Copied", 0) != 0) Fail("copy job: " + m.status);
      return t;
    };
  };
  auto jobEnded = [&](const char* what) {
    if (m.status.find("failed") != std::string::npos) Fail(std::string(what) + " job: " + m.status);
  };
  // Every run of a tree must leave all of its files behind.
  auto wholeTree = [&](const char* what, const std::function<double()>& fn) {
    return [&, what, fn] {
      double t = fn();
      if (int64_t n = CountFiles(out); n != files)
        Fail(std::string(what) + ": " + std::to_string(n) + " files written, not " + std::to_string(files));
      return t;
    };
  };
  // Each round runs every contender once, one after the other, from the same
  // clean target, every other round in reverse order (whoever runs second
  // meets a different cache); each contender's median is reported.
  auto medians = [&](std::vector<std::function<double()>> fns) {
    std::vector<std::vector<double>> t(fns.size());
    for (int r = 0; r < rounds; r++)
      for (size_t k = 0; k < fns.size(); k++) {
        const size_t i = r % 2 ? fns.size() - 1 - k : k;
        reset();
        t[i].push_back(fns[i]());
      }
    std::vector<double> med;
    for (auto& v : t) med.push_back(Median(v));
    return med;
  };
  auto row = [&](const char* what, const std::vector<double>& t, const char* toolName) {
    std::printf("  %-16s job %7.3f s   engine %7.3f s   job/engine %.3f", what, t[0], t[1], t[0] / t[1]);
    if (t.size() > 2) std::printf("   %-6s %7.3f s   %s/job %.3f", toolName, t[2], toolName, t[2] / t[0]);
    std::printf("\n");
    std::fflush(stdout);
  };

  const std::string q = "'" + src;
  row("copy big file",
      medians({jobCopy(src + "/big.bin"), engineCopy(src + "/big.bin"),
               Timed([&] { Run("cp " + q + "/big.bin' '" + out + "'"); })}),
      "cp");
  row("copy tree",
      medians({wholeTree("copy job", jobCopy(src + "/tree")), wholeTree("copy engine", engineCopy(src + "/tree")),
               wholeTree("cp -r", Timed([&] { Run("cp -r " + q + "/tree' '" + out + "'"); }))}),
      "cp -r");

  // Archive and extract jobs against the engine.
  const std::string arch = out + "/tree.tar.gz";
  row("archive tar.gz",
      medians({[&] {
                 double t = RunLoop(tty, m, [&] { return m.startArchiveJob({src + "/tree"}, out, "tar.gz", 0, 0); },
                                    archiveRunning, false)
                                .seconds;
                 jobEnded("archive");
                 return t;
               },
               Timed([&] {
                 if (!vfs::CreateArchive(never, {src + "/tree"}, arch, [](vfs::CopyProgress) {})) Fail("archive");
               })}),
      "");
  reset();
  if (!vfs::CreateArchive(never, {src + "/tree"}, src + "/tree.tar.gz", nullptr)) Fail("archive");
  row("extract tar.gz",
      medians({wholeTree("extract job",
                         [&] {
                           double t = RunLoop(tty, m, [&] { return m.startExtractJob(src + "/tree.tar.gz", out); },
                                              archiveRunning, false)
                                          .seconds;
                           jobEnded("extract");
                           return t;
                         }),
               wholeTree("extract engine", Timed([&] {
                           if (!vfs::ExtractArchiveToDir(never, src + "/tree.tar.gz", out, [](vfs::CopyProgress) {}))
                             Fail("extract");
                         }))}),
      "");

  // Key to frame: idle, then during a copy of the tree, in turns.
  std::vector<double> idle, busy;
  for (int r = 0; r < rounds; r++) {
    auto i = RunLoop(tty, m, nullptr, nullptr, true, std::chrono::seconds(2)).ms;
    idle.insert(idle.end(), i.begin(), i.end());
    reset();
    auto start = [&] { return m.startCopyJob(ui::JobKind::Copy, {src + "/tree"}, out, false, {}); };
    auto b = RunLoop(tty, m, start, copyRunning, true).ms;
    busy.insert(busy.end(), b.begin(), b.end());
  }
  std::printf("\nkey to frame, idle:             %s\n", KeySummary(idle).c_str());
  std::printf("key to frame, during tree copy: %s\n", KeySummary(busy).c_str());
  vfs::removeAll(work, true);
  return 0;
}
