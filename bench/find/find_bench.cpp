// Name and content search side by side with the command-line tools, in one
// run on the same warm trees: duet's engine (find_cli) against
// `fdfind -u -g` and `find -name` for names, `rg -uu -F` and `grep -rF` for
// a literal, `rg -uu` for a regular expression. Each command runs once to
// warm the cache, then --runs times; the median wall time and the largest
// resident size are printed with the ratios and the goals.
//
// Everything it makes is under WORKDIR (created when missing, kept for the
// next run: a tree already there is used as it is).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/args.h"

namespace {

struct Timing {
  double ms = 0;     // median wall time
  double cpuMs = 0;  // median processor time (user and system): steadier on a busy machine
  long rssKiB = 0;
  bool ok = false;
};

bool exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

void mkdirs(const std::string& p) {
  for (size_t i = 1; i <= p.size(); i++)
    if (i == p.size() || p[i] == '/') mkdir(p.substr(0, i).c_str(), 0755);
}

void writeFile(const std::string& path, const std::string& data) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (!data.empty() && write(fd, data.data(), data.size()) < 0) std::perror(path.c_str());
  close(fd);
}

// A tree is made under a temporary name and renamed when complete, so an
// interrupted run never leaves half a tree that the next run would trust.
template <class Make>
std::string tree(const std::string& work, const std::string& name, Make make) {
  std::string dir = work + "/" + name;
  if (exists(dir)) return dir;
  std::string tmp = dir + ".making";
  std::string rm = "rm -rf '" + tmp + "'";
  if (std::system(rm.c_str()) != 0) return dir;
  std::fprintf(stderr, "making %s ...\n", dir.c_str());
  mkdirs(tmp);
  make(tmp);
  rename(tmp.c_str(), dir.c_str());
  return dir;
}

const char* kWords[] = {"report", "final", "draft", "budget", "notes", "photo", "backup", "config", "build",
                        "module", "parser", "render", "widget", "panel", "theme", "export", "sample", "client",
                        "server", "cache", "session", "token", "profile", "video", "track", "chapter", "paper"};
const char* kExt[] = {"txt", "md", "pdf", "jpg", "png", "mp3", "zip", "c", "cpp", "h", "py", "rs", "json", "log"};

std::string name(std::mt19937& r, int i) {
  std::string n = kWords[r() % std::size(kWords)];
  n += r() % 2 ? "_" : "-";
  n += kWords[r() % std::size(kWords)];
  n += '_';
  n += std::to_string(i);
  n += '.';
  n += kExt[r() % std::size(kExt)];
  return n;
}

// One directory of `entries` names (a thousandth of them directories),
// the shape of the peer harness's listing set.
void makeFlat(const std::string& dir, int entries) {
  std::mt19937 r(42);
  int dirs = std::max(1, entries / 1000);
  for (int i = 0; i < dirs; i++) mkdir((dir + "/dir_" + std::to_string(i)).c_str(), 0755);
  for (int i = dirs; i < entries; i++) writeFile(dir + "/" + name(r, i), "");
}

// `files` empty files, twenty to a directory, in a tree four levels deep.
void makeNested(const std::string& dir, int files) {
  std::mt19937 r(7);
  for (int i = 0; i < files; i++) {
    int leaf = i / 20;
    std::string d = dir + "/" + kWords[leaf % 20] + "/" + kWords[(leaf / 20) % 25] + "_" +
                    std::to_string(leaf / 500) + "/" + std::to_string(leaf % 500 / 25) + "/d" + std::to_string(leaf % 25);
    if (i % 20 == 0) mkdirs(d);
    writeFile(d + "/" + name(r, i), "");
  }
}

// `files` source-like files of 1 to 16 KiB, fifty to a directory; one in a
// hundred holds the word, and a line that the expression matches.
void makeSources(const std::string& dir, int files, const std::string& word) {
  std::mt19937 r(3);
  std::string line;
  for (int i = 0; i < files; i++) {
    std::string d = dir + "/" + kWords[(i / 50) % std::size(kWords)] + "/m" + std::to_string(i / 50);
    if (i % 50 == 0) mkdirs(d);
    std::string text;
    size_t size = 1024 + r() % (15 * 1024);
    int n = 0;
    while (text.size() < size) {
      line = "  auto " + std::string(kWords[r() % std::size(kWords)]) + "_" + std::to_string(n++) + " = " +
             kWords[r() % std::size(kWords)] + "(" + std::to_string(r() % 1000) + ", \"" +
             kWords[r() % std::size(kWords)] + "\");\n";
      text += line;
      if (i % 100 == 0 && n == 40) text += "  // " + word + ": ThrowIfBrokenErr(42);\n";
    }
    writeFile(d + "/" + kWords[r() % std::size(kWords)] + "_" + std::to_string(i) + ".cpp", text);
  }
}

// Runs argv with standard output to /dev/null: wall time and peak resident size.
bool runOnce(const std::vector<std::string>& argv, double& ms, double& cpuMs, long& rss) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execvp(a[0], a.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru{};
  wait4(pid, &status, 0, &ru);
  ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  rss = ru.ru_maxrss;
  auto msOf = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) * 1e3 + static_cast<double>(tv.tv_usec) / 1e3; };
  cpuMs = msOf(ru.ru_utime) + msOf(ru.ru_stime);
  // grep exits 1 when nothing matched; anything else means it did not run.
  return WIFEXITED(status) && WEXITSTATUS(status) <= 1;
}

Timing time(const std::vector<std::string>& argv, int runs) {
  Timing t;
  double ms, cpu;
  long rss;
  if (!runOnce(argv, ms, cpu, rss)) return t;  // warm-up
  std::vector<double> all, cpus;
  for (int i = 0; i < runs; i++) {
    if (!runOnce(argv, ms, cpu, rss)) return t;
    all.push_back(ms);
    cpus.push_back(cpu);
    t.rssKiB = std::max(t.rssKiB, rss);
  }
  std::sort(all.begin(), all.end());
  std::sort(cpus.begin(), cpus.end());
  t.ms = all[all.size() / 2];
  t.cpuMs = cpus[cpus.size() / 2];
  t.ok = true;
  return t;
}

struct Peer {
  const char* label;
  std::vector<std::string> argv;
  double goal;  // duet's time at most this many times the peer's
};

bool compare(const char* what, const std::vector<std::string>& duet, const std::vector<Peer>& peers, int runs) {
  std::printf("\n%s\n", what);
  Timing d = time(duet, runs);
  if (!d.ok) {
    std::printf("  duet failed to run\n");
    return false;
  }
  std::printf("  %-14s %9.1f ms wall %9.1f ms cpu %8ld KiB\n", "duet", d.ms, d.cpuMs, d.rssKiB);
  bool met = true;
  for (const Peer& p : peers) {
    Timing t = time(p.argv, runs);
    if (!t.ok) {
      std::printf("  %-14s not run (%s missing?)\n", p.label, p.argv[0].c_str());
      continue;
    }
    double ratio = d.ms / t.ms;
    bool ok = ratio <= p.goal;
    met = met && ok;
    std::printf("  %-14s %9.1f ms wall %9.1f ms cpu %8ld KiB   duet/peer %.2fx wall %.2fx cpu (goal <= %.1fx) %s\n",
                p.label, t.ms, t.cpuMs, t.rssKiB, ratio, d.cpuMs / t.cpuMs, p.goal, ok ? "met" : "MISSED");
  }
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  std::string work, list;
  int entries = 1000000, nested = 200000, files = 20000, runs = 5;
  auto count = [](int& n) { return [&n](const std::string& v) { return (n = std::atoi(v.c_str())) > 0; }; };
  benchargs::parse(
      argc, argv, "Times duet's file search beside fdfind, find, rg and grep on trees made in WORKDIR.",
      {{"--entries", "N", "entries of the flat directory (default 1000000)", count(entries)},
       {"--nested", "N", "files of the nested tree (default 200000)", count(nested)},
       {"--files", "N", "files of the source tree (default 20000)", count(files)},
       {"--runs", "N", "timed runs of each command (default 5)", count(runs)},
       {"--list", "DIR", "use the peer harness's listing set (d1000000/list) instead of making one",
        [&](const std::string& v) { return list = v, exists(v); }}},
      {{"WORKDIR", "where the trees are made and kept", true, [&](const std::string& v) { return work = v, !v.empty(); }}});
  mkdirs(work);
  const std::string word = "needle_in_the_haystack";
  const std::string flat = !list.empty() ? list : tree(work, "flat-" + std::to_string(entries), [&](const std::string& d) { makeFlat(d, entries); });
  const std::string deep = tree(work, "nested-" + std::to_string(nested), [&](const std::string& d) { makeNested(d, nested); });
  const std::string src = tree(work, "sources-" + std::to_string(files), [&](const std::string& d) { makeSources(d, files, word); });
  const std::string cli = FIND_CLI;
  const std::string glob = "*.cpp";
  const std::string regex = "Throw[A-Z][a-z]+Err\\(\\d+\\)";
  bool met = true;
  for (const std::string& root : {flat, deep}) {
    met &= compare(("names " + glob + " in " + root).c_str(), {cli, "--name", glob, root},
                   {{"fdfind -u -g", {"fdfind", "-u", "-g", glob, root}, 1.0},
                    {"find -name", {"find", root, "-name", glob}, 0.5}},
                   runs);
  }
  met &= compare(("literal " + word + " in " + src).c_str(), {cli, "--content", word, src},
                 {{"rg -uu -F", {"rg", "-uu", "-F", word, src}, 1.5}, {"grep -rF", {"grep", "-rF", word, src}, 0.5}},
                 runs);
  met &= compare(("regex " + regex + " in " + src).c_str(), {cli, "--regex", "--content", regex, src},
                 {{"rg -uu", {"rg", "-uu", regex, src}, 1.5}}, runs);
  std::printf("\n%s\n", met ? "all goals met" : "some goals missed");
  return met ? 0 : 1;
}
