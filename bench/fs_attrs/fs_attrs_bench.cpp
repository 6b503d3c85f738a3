// Times the bulk rename and the permission change against what a user would
// otherwise run: a shell loop of mv, and chmod -R. Usage:
//   bench_fs_attrs [WORKDIR] [--entries N] [--files N] [--rounds N]
// The work directory (default: a new one under /tmp) should lie on the file
// system to measure; what the benchmark made there is removed at the end.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/args.h"
#include "core/attrs.h"
#include "core/file.h"
#include "fs/attrs/attrs.h"
#include "fs/attrs/bulkrename.h"
#include "fs/copy.h"

namespace {

double Seconds(const std::function<void()>& fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void Run(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "command failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

void Touch(const std::string& path) {
  core::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
  if (!fd.Valid()) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

// Best of `rounds` for each side, run in turns (each puts back what the other changed).
void Compare(const char* what, const char* peer, const char* goal, int rounds, const std::function<void()>& ours,
             const std::function<void()>& theirs) {
  double best = 1e300, bestPeer = 1e300;
  for (int r = 0; r < rounds; r++) {
    best = std::min(best, Seconds(ours));
    bestPeer = std::min(bestPeer, Seconds(theirs));
  }
  std::printf("%-34s duet %8.3f s   %-10s %8.3f s   ratio %.2f   goal %s\n", what, best, peer, bestPeer,
              best / bestPeer, goal);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string work;
  int entries = 10000, files = 20000, rounds = 3;
  benchargs::parse(argc, argv,
                   "Times bulk rename against a shell loop of mv, and a permission change of a tree\n"
                   "against chmod -R.",
                   {{"--entries", "N", "entries renamed at once (10000)", benchargs::integer(entries)},
                    {"--files", "N", "files in the tree (20000)", benchargs::integer(files)},
                    {"--rounds", "N", "rounds, best kept (3)", benchargs::integer(rounds)}},
                   {{"WORKDIR", "where the data is made (default: a new directory under /tmp)", false,
                     benchargs::text(work)}});
  if (work.empty()) {
    char tmpl[] = "/tmp/duet-bench-attrs-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    work = tmpl;
  }
  const std::string dir = work + "/rename", tree = work + "/tree";
  core::MkdirAll(dir, 0755);
  std::printf("work directory %s, %d entries renamed, tree of %d files, best of %d\n\n", work.c_str(), entries, files,
              rounds);

  // Bulk rename: each side turns the names from "f<n>" to "g<n>" and back.
  std::vector<std::string> fNames, gNames;
  for (int i = 0; i < entries; i++) {
    char n[32];
    std::snprintf(n, sizeof n, "%06d", i);
    fNames.push_back(std::string("f") + n);
    gNames.push_back(std::string("g") + n);
    Touch(dir + "/" + fNames.back());
  }
  auto bulk = [&](const std::vector<std::string>& from, const std::vector<std::string>& to) {
    auto file = vfs::WriteNamesFile(to);
    auto lines = file ? vfs::ReadNamesFile(*file) : core::Result<std::vector<std::string>>{};
    if (file) unlink(file->c_str());
    auto plan = lines ? vfs::PlanRenameIn(dir, from, *lines) : core::Result<std::vector<core::RenamePair>>{};
    if (!plan || !vfs::ApplyRenameIn(dir, *plan)) {
      std::fprintf(stderr, "bulk rename failed\n");
      std::exit(1);
    }
  };
  Compare("bulk rename", "mv loop", "<= 2", rounds, [&] { bulk(fNames, gNames); },
          [&] { Run("cd '" + dir + "' && for n in g*; do mv -- \"$n\" \"f${n#g}\"; done"); });

  // Permission change: group write on and off through the whole tree.
  for (int i = 0; i < files; i++) {
    std::string d = tree + "/d" + std::to_string(i % 100);
    if (i < 100) core::MkdirAll(d, 0755);
    Touch(d + "/f" + std::to_string(i));
  }
  bool on = false;
  auto flip = [&](bool set) {
    core::AttrChange c;
    c.Mode = set ? core::ModeChange{0020, 0, false} : core::ModeChange{0, 0020, false};
    c.Apply = core::Contents::Both;
    auto t = vfs::ApplyAttrs({tree}, c);
    if (t.Failed) {
      std::fprintf(stderr, "%s\n", t.Text().c_str());
      std::exit(1);
    }
  };
  Compare("permission change of the tree", "chmod -R", "<= 1.2", rounds, [&] { flip(on = !on); },
          [&] { Run(std::string("chmod -R g") + ((on = !on) ? "+" : "-") + "w '" + tree + "'"); });

  (void)vfs::removeAll(dir, true);
  (void)vfs::removeAll(tree, true);
  rmdir(work.c_str());
  return 0;
}
