// The remote copy job, run the way F5 runs it, against OpenSSH's own clients
// on the same local sshd, side by side in one run: a large file and a tree of
// small files each way, on loopback and through a proxy that delays each
// direction; the server's own copy of a tree against `ssh host cp -r` (on a
// connection already open, as the job's is); and
// entering a directory of many entries against sftp's `ls` of it. Each round
// runs every program once, in turn; the figures are medians. OpenSSH's
// connection set-up is measured apart in the same round and taken off, since
// the job runs on a connection that is already open.
//   bench_remote_jobs [--file-mib N] [--files N] [--delayed-files N]
//                     [--entries N] [--delay-ms N] [--rounds N]
//                     [--only file,tree,same,enter]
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

#include "common/args.h"
#include "core/file.h"
#include "core/log.h"
#include "proxy.h"
#include "remote/client.h"
#include "sshd_fixture.h"
#include "tui/headless.h"
#include "ui/model.h"

using namespace remote;
using Clock = std::chrono::steady_clock;

namespace {

void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

void Run(const std::string& cmd) {
  int st = 0;
  testenv::Shell(cmd + " 2>&1", &st);
  if (st != 0) Fail("command failed: " + cmd);
}

double Seconds(const std::function<void()>& fn) {
  auto t0 = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string LoadAvg() {
  std::string s = testenv::ReadAll("/proc/loadavg");
  return s.substr(0, s.find(' ', s.find(' ', s.find(' ') + 1) + 1));
}

void MakeTree(const std::string& dir, int files, std::mt19937_64& rng) {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz      ABCDEFGHIJ0123456789\n{}();=+-*/";
  std::string data;
  for (int i = 0; i < files; i++) {
    std::string d = dir + "/d" + std::to_string(i % 20);
    if (i < 20) core::MkdirAll(d, 0755);
    data.resize(1024 + rng() % (63 * 1024 + 1));
    for (auto& c : data) c = alphabet[rng() % (sizeof alphabet - 1)];
    testenv::WriteAll(d + "/f" + std::to_string(i) + ".txt", data);
  }
}

// OpenSSH's clients against the server, through the given port.
struct OpenSsh {
  const testenv::SshServer& srv;
  int port;
  std::string opts() const {
    return " -i " + srv.ClientKey() + " -o BatchMode=yes -o LogLevel=error -o UserKnownHostsFile=" + srv.Home() +
           "/.ssh/known_hosts -o StrictHostKeyChecking=no ";
  }
  std::string dest() const { return testenv::CurrentUser() + "@127.0.0.1"; }
  // An sftp batch run; the batch file is written first.
  std::string sftp(const std::string& batchLines) const {
    static int n = 0;  // one file per batch: the set-up's stays beside the measured one
    std::string batch = srv.Dir() + "/batch-" + std::to_string(++n);
    testenv::WriteAll(batch, batchLines);
    return "sftp -q -b " + batch + " -P " + std::to_string(port) + opts() + dest() + " >/dev/null";
  }
  std::string scp(const std::string& from, const std::string& to) const {
    return "scp -q -r -P " + std::to_string(port) + opts() + from + " " + to;
  }
  // ssh over a master connection opened beforehand (ControlMaster): the
  // command's own cost, as the job pays it on its open connection. The
  // login shell's start-up is in both.
  std::string control() const { return srv.Dir() + "/ctl-" + std::to_string(port); }
  std::string openMaster() const { return "ssh -fN -o ControlMaster=yes -o ControlPath=" + control() + " -p " + std::to_string(port) + opts() + dest(); }
  std::string closeMaster() const { return "ssh -o ControlPath=" + control() + " -O exit " + dest(); }
  std::string sshOnMaster(const std::string& command) const {
    return "ssh -o ControlPath=" + control() + " -p " + std::to_string(port) + opts() + dest() + " " + command;
  }
};

// Shows dir in pane id: a local directory, or the server's through c.
void Show(ui::Model& m, ui::PaneID id, const std::string& dir, const SSHClientPtr& c) {
  auto& p = m.paneByID(id);
  p.ClearRemotes();
  p.Path = dir;
  if (c) p.PushRemote(ui::RemoteMount{"bench", "/", c, true});
  auto st = c ? m.reloadRemotePane(id, "") : m.reloadPane(id, "");
  if (!st) Fail("list " + dir + ": " + st.error().Message());
}

void CursorTo(ui::Model& m, const std::string& name) {
  auto& p = m.activePane();
  for (int i = 0; i < p.Count(); ++i)
    if (p.Entries.At(i).Name == name) {
      p.Cursor = i;
      return;
    }
  Fail("no entry " + name);
}

// Runs a job the way the program's loop does, until its slot is empty again.
void RunJob(ui::Model& m, const ui::Cmd& start) {
  std::vector<std::thread> workers;
  for (const auto& c : start.Flatten())
    if (c.Kind() == tui::CmdKind::Spawn) workers.emplace_back([c] { c.RunWork(); });
  auto lastFrame = Clock::now();
  while (m.jobs.copy.job.has_value()) {
    if (auto msg = m.jobs.copy.queue->PopPaced(ui::kProgressPace)) m.Update(std::move(*msg));
    if (Clock::now() - lastFrame >= std::chrono::milliseconds(16)) {
      m.View();
      lastFrame = Clock::now();
    }
  }
  for (auto& t : workers) t.join();
}

struct Row {
  Row(std::string w, std::string n, std::string p, std::string g, bool s = true)
      : what(std::move(w)), net(std::move(n)), peer(std::move(p)), goal(std::move(g)), speed(s) {}
  std::string what, net, peer, goal;
  bool speed;  // ratio as speed (peer time / duet time), else as time (duet / peer)
  std::vector<double> duet, other;
};

void Print(const Row& r) {
  double d = Median(r.duet), o = Median(r.other);
  double ratio = r.speed ? o / d : d / o;
  std::printf("%-16s %-9s %9.3f  %-12s %9.3f  %6.2fx %-7s (%s)\n", r.what.c_str(), r.net.c_str(), d, r.peer.c_str(), o,
              ratio, r.speed ? "speed" : "time", r.goal.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  long long fileMiB = 512;
  int files = 2000, delayedFiles = 2000, entries = 20000, delayMs = 20, rounds = 3;
  std::string only = "file,tree,same,enter";
  benchargs::parse(argc, argv,
                   "The remote copy job against sftp, scp and ssh cp -r; entering a large remote\n"
                   "directory against sftp's ls. Data lives in the test server's private directory.",
                   {{"--file-mib", "N", "size of the single file (512)", benchargs::integer(fileMiB)},
                    {"--files", "N", "files in the tree (2000)", benchargs::integer(files)},
                    {"--delayed-files", "N", "files in the tree through the delay (2000)", benchargs::integer(delayedFiles)},
                    {"--entries", "N", "entries of the large directory (20000)", benchargs::integer(entries)},
                    {"--delay-ms", "N", "delay each way through the proxy (20)", benchargs::integer(delayMs, 0)},
                    {"--rounds", "N", "rounds, median kept (3)", benchargs::integer(rounds)},
                    {"--only", "LIST", "runs to make, of file,tree,same,enter (all)", benchargs::text(only)}},
                   {});
  auto want = [&](const char* what) { return only.find(what) != std::string::npos; };
  // DUET_BENCH_LOG=file keeps the program's log, to see where a slow case goes.
  if (const char* log = std::getenv("DUET_BENCH_LOG"); log && *log) {
    if (auto st = core::LogToFile(log); !st) Fail(st.error().Message());
  } else {
    core::LogDiscard();
  }
  std::string why;
  auto srv = testenv::SshServer::Start({}, &why);
  if (!srv) Fail("sshd: " + why);
  testenv::ScopedHome home(srv->Home());
  const int proxyPort = benchproxy::startProxy(srv->Port(), std::chrono::milliseconds(delayMs));
  srv->WriteKnownHosts(srv->DefaultKnownHosts() + "[127.0.0.1]:" + std::to_string(proxyPort) + " " +
                       srv->HostKeyLine() + "\n");

  // Local data in L, the server's in W (the same disk: only the path differs).
  const std::string L = srv->Dir() + "/local", W = srv->Work();
  core::MkdirAll(L + "/src", 0755);
  core::MkdirAll(W + "/src", 0755);
  std::mt19937_64 rng(42);
  if (want("file")) {
    Run("head -c " + std::to_string(fileMiB) + "M /dev/urandom > " + L + "/src/big.bin");
    Run("cp " + L + "/src/big.bin " + W + "/src/big.bin");
  }
  if (want("tree") || want("same")) {
    MakeTree(L + "/src/tree", files, rng);
    Run("cp -r " + L + "/src/tree " + W + "/src/tree");
    if (delayedFiles != files) {
      MakeTree(L + "/src/tree" + std::to_string(delayedFiles), delayedFiles, rng);
      Run("cp -r " + L + "/src/tree" + std::to_string(delayedFiles) + " " + W + "/src/");
    }
  }
  if (want("enter")) {
    core::MkdirAll(W + "/src/many", 0755);
    for (int i = 0; i < entries; i++) testenv::WriteAll(W + "/src/many/entry-" + std::to_string(i) + ".dat", "");
  }
  Run("sync");

  config::Config cfg = config::Default();
  cfg.Startup.LeftPath = L;
  cfg.Startup.RightPath = L;
  cfg.UI.IconMode = "ascii";
  auto made = ui::NewModel("", cfg);
  if (!made) Fail(made.error().Message());
  ui::Model& m = **made;
  m.Update(ui::Msg(tui::WindowSizeMsg{120, 40}));

  std::printf("file %lld MiB, tree %d files (%d through the proxy), %d entries, proxy delay %d ms each way, %d "
              "rounds, medians in seconds; load %s\n",
              fileMiB, files, delayedFiles, entries, delayMs, rounds, LoadAvg().c_str());
  std::printf("%-16s %-9s %9s  %-12s %9s  %s\n", "case", "network", "duet", "peer", "peer", "ratio");

  const std::string up = W + "/up", down = L + "/down";
  auto reset = [&] { Run("rm -rf " + up + " " + down + " && mkdir -p " + up + " " + down + " && sync"); };
  // F5 from the source pane, confirmed: the clock runs from Enter to the
  // job's end, as a user waits for it.
  tui::Headless<ui::Msg> runner(m, 120, 40);
  auto f5 = [&](const std::string& name) {
    CursorTo(m, name);
    runner.Key("f5");
    if (m.modalKind() != ui::ModalKind::Confirm) Fail("F5 opened no confirmation: " + m.status);
    double t = Seconds([&] { RunJob(m, m.Update(ui::Msg(tui::KeyFromName("enter")))); });
    if (m.status.rfind("Copied", 0) != 0) Fail("remote copy job: " + m.status);
    return t;
  };
  auto job = [&](bool upload, const std::string& name, const SSHClientPtr& c) {
    reset();
    m.panes.active = upload ? ui::PaneID::Left : ui::PaneID::Right;
    Show(m, ui::PaneID::Left, upload ? L + "/src" : down, nullptr);
    Show(m, ui::PaneID::Right, upload ? up : W + "/src", c);
    return f5(name);
  };
  // A peer's time less its connection set-up, measured just before.
  auto peer = [&](const std::string& setupCmd, const std::string& cmd) {
    reset();
    double setup = Seconds([&] { Run(setupCmd); });
    double t = Seconds([&] { Run(cmd); });
    return std::max(0.001, t - setup);
  };

  struct Net {
    const char* name;
    int port;
  };
  for (Net n : {Net{"loopback", srv->Port()}, Net{"delayed", proxyPort}}) {
    SSHHost h = srv->Host();
    h.Port = std::to_string(n.port);
    auto c = Connect(h);
    if (!c) Fail(std::string("connect: ") + c.error().what());
    OpenSsh o{*srv, n.port};
    const std::string nop = o.sftp("pwd\n");
    const bool delayed = n.port == proxyPort;
    if (want("file")) {
      for (bool upload : {true, false}) {
        Row r{upload ? "file upload" : "file download", n.name, "sftp", delayed ? ">= 0.9x" : ">= 1.0x"};
        for (int i = 0; i < rounds; i++) {
          r.duet.push_back(job(upload, "big.bin", *c));
          r.other.push_back(peer(nop, upload ? o.sftp("put " + L + "/src/big.bin " + up + "/\n")
                                              : o.sftp("get " + W + "/src/big.bin " + down + "/\n")));
        }
        Print(r);
      }
    }
    if (want("tree")) {
      const std::string tree = delayed && delayedFiles != files ? "tree" + std::to_string(delayedFiles) : "tree";
      for (bool upload : {true, false}) {
        Row r{upload ? "tree upload" : "tree download", n.name, "sftp -r", delayed ? ">= 0.9x" : ">= 1.0x"};
        Row s = r;
        s.peer = "scp -r";
        for (int i = 0; i < rounds; i++) {
          double d = job(upload, tree, *c);
          r.duet.push_back(d);
          s.duet.push_back(d);
          r.other.push_back(peer(nop, upload ? o.sftp("put -r " + L + "/src/" + tree + " " + up + "/\n")
                                              : o.sftp("get -r " + W + "/src/" + tree + " " + down + "/\n")));
          s.other.push_back(peer(nop, upload ? o.scp(L + "/src/" + tree, o.dest() + ":" + up + "/")
                                             : o.scp(o.dest() + ":" + W + "/src/" + tree, down + "/")));
        }
        Print(r);
        Print(s);
      }
    }
    if (want("same") && !delayed) {
      auto c2 = Connect(h);
      if (!c2) Fail(std::string("connect: ") + c2.error().what());
      Row r{"same-host tree", n.name, "ssh cp -r", "<= 1.1x", false};
      for (int i = 0; i < rounds; i++) {
        reset();
        m.panes.active = ui::PaneID::Left;
        Show(m, ui::PaneID::Left, W + "/src", *c);
        Show(m, ui::PaneID::Right, up, *c2);
        r.duet.push_back(f5("tree"));
        reset();
        Run(o.openMaster());
        r.other.push_back(Seconds([&] { Run(o.sshOnMaster("cp -r " + W + "/src/tree " + up + "/")); }));
        Run(o.closeMaster());
      }
      Print(r);
      (void)(*c2)->Close();
    }
    if (want("enter") && !delayed) {
      auto& p = m.paneByID(ui::PaneID::Right);
      m.panes.active = ui::PaneID::Right;
      Row r{"enter 20k dir", n.name, "sftp ls", "<= 1.2x", false};
      r.what = "enter " + std::to_string(entries) + " dir";
      for (int i = 0; i < rounds; i++) {
        Show(m, ui::PaneID::Right, W + "/src", *c);
        CursorTo(m, "many");
        r.duet.push_back(Seconds([&] { runner.Key("enter"); }));
        if (p.Path != W + "/src/many" || p.Count() < entries) Fail("enter: " + m.status);
        r.other.push_back(peer(nop, o.sftp("ls " + W + "/src/many\n")));
      }
      Print(r);
    }
    (void)(*c)->Close();
  }
  std::printf("load at the end %s\n", LoadAvg().c_str());
  return 0;
}
