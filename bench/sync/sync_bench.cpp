// Times compare and sync against rsync and cp on the same data in one run and
// prints the ratios. Usage:
//   bench_sync [work-dir] [--files N] [--big-mib N] [--skip-remote] [--skip-big]
// The work directory (default: a new one under /tmp) should lie on the file
// system to measure; it is removed at the end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "common/args.h"
#include "core/file.h"
#include "fs/copy.h"
#include "fs/sync/localside.h"
#include "fs/sync/sync.h"
#include "remote/client.h"
#include "remote/syncside.h"
#include "sshd_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace sync = vfs::sync;

// Wall-clock seconds of one call, measured on the steady clock.
double Seconds(const std::function<void()>& fn) {
  auto t0 = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Exits the whole benchmark on any nonzero status, so no later row is timed against incomplete
// data.
void Run(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "command failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

// Unwraps a result, or prints what failed with its message and exits with status 1.
template <typename T>
T Check(core::Result<T> r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().Message().c_str());
    std::exit(1);
  }
  return std::move(*r);
}

// The ratio is duet's time over the other tool's; for example, 2.2 s against 2.0 s is 1.10, shown
// as OVER for a goal of 1.0 and ok for a goal of 1.1.
void Row(const char* what, double ours, double theirs, const char* peer, double goal) {
  const double ratio = ours / theirs;
  std::printf("%-44s duet %7.3f s  %-22s %7.3f s  ratio %.2f (goal <= %.1f) %s\n", what, ours, peer, theirs, ratio,
              goal, ratio <= goal ? "ok" : "OVER");
}

// A tree of n small files in directories of 100, sizes 1..8 KiB.
void MakeTree(const std::string& root, int n) {
  // A fixed seed makes the sizes and content repeat from run to run.
  std::mt19937 rng(42);
  std::string data(8192, 'x');
  // One buffer of 8192 random letters; each file takes its first size bytes.
  for (auto& ch : data) ch = static_cast<char>('a' + rng() % 26);
  for (int i = 0; i < n; i++) {
    const std::string dir = root + "/d" + std::to_string(i / 100);
    // Each directory is made when its first file comes up (i of 0, 100, 200 and so on); i / 100
    // names it, so file 250 goes in d2.
    if (i % 100 == 0) (void)core::MkdirAll(dir, 0755);
    // Sizes run from 1024 to 8191 bytes.
    const size_t size = 1024 + rng() % 7168;
    int fd = open((dir + "/f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, data.data(), size) != static_cast<ssize_t>(size)) std::exit(1);
    close(fd);
  }
}

// Rewrites every hundredth file with new content of the same size and a new time.
void ChangeOnePercent(const std::string& root, int n, int round) {
  // Touches files round, round + 100 and so on; with 20000 files that is 200 files, one per
  // directory, and a different set each round.
  for (int i = round; i < n; i += 100) {
    const std::string f = root + "/d" + std::to_string(i / 100) + "/f" + std::to_string(i);
    struct stat st {};
    if (stat(f.c_str(), &st) != 0) std::exit(1);
    // The new content repeats one letter chosen by round, B for round 1, so it differs from the
    // random original at the same size.
    std::string data(static_cast<size_t>(st.st_size), static_cast<char>('A' + round % 26));
    int fd = open(f.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) std::exit(1);
    close(fd);
    // Sets the access time to now and moves the modification time forward by 60 + round seconds,
    // so a size-and-time rule sees the change even though the size is the same.
    struct timespec ts[2] = {{0, UTIME_NOW}, {st.st_mtim.tv_sec + 60 + round, 0}};
    utimensat(AT_FDCWD, f.c_str(), ts, 0);
  }
}

// Plans and applies; says how the time splits between the two.
void Sync(core::SyncSide& l, core::SyncSide& r, sync::Rule rule) {
  // Plan and apply are timed separately, and a failure in either exits through Check.
  sync::PlanOptions o{.compare = {.rule = rule}};
  sync::Plan p;
  const double plan = Seconds([&] { p = Check(sync::BuildPlan(l, r, o, {}), "plan"); });
  const double apply = Seconds([&] { Check(sync::ApplyPlan(l, r, p, {}), "apply"); });
  std::printf("  (plan %.3f s, apply %.3f s: %s)\n", plan, apply, p.Summary().front().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string work;
  int files = 20000;
  int bigMiB = 2048;
  bool skipRemote = false, skipBig = false;
  benchargs::parse(argc, argv, "compare and sync against rsync -a, cp -a and cat",
                   {{"--files", "N", "files in the tree (20000)", benchargs::integer(files)},
                    {"--big-mib", "N", "size of each large file in MiB (2048)", benchargs::integer(bigMiB)},
                    {"--skip-remote", "", "no loopback sshd cases", benchargs::flag(skipRemote)},
                    {"--skip-big", "", "no large-file comparison", benchargs::flag(skipBig)}},
                   {{"WORKDIR", "where the data goes", false, benchargs::text(work)}});
  // Without a work directory argument, mkdtemp makes a new unique one under /tmp.
  if (work.empty()) {
    char tmpl[] = "/tmp/duet-bench-sync-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    work = tmpl;
  }
  (void)core::MkdirAll(work, 0755);
  const std::string src = work + "/src";
  MakeTree(src, files);
  std::printf("tree: %d files\n", files);

  // First sync of the whole tree, then one with 1%% changed.
  {
    sync::LocalSide l(src), r(work + "/duet");
    (void)core::MkdirAll(work + "/duet", 0755);
    // Flushes the newly written tree to disk first, so no timed tool pays for writing back
    // MakeTree's files.
    Run("sync");
    // All three tools copy the same tree into their own empty destinations.
    double ours = Seconds([&] { Sync(l, r, sync::Rule::SizeTime); });
    double rs = Seconds([&] { Run("rsync -a " + src + "/ " + work + "/rsync/"); });
    double cp = Seconds([&] { Run("cp -a " + src + " " + work + "/cp"); });
    Row("first sync", ours, rs, "rsync -a", 1.0);
    Row("first sync", ours, cp, "cp -a", 1.1);
    // Round 1 changes 1% of the files; duet and rsync then update the copies each made above.
    ChangeOnePercent(src, files, 1);
    ours = Seconds([&] { Sync(l, r, sync::Rule::SizeTime); });
    rs = Seconds([&] { Run("rsync -a " + src + "/ " + work + "/rsync/"); });
    Row("1% changed", ours, rs, "rsync -a", 1.0);
  }

  if (!skipRemote) {
    std::string why;
    auto srv = remote::testenv::SshServer::Start({}, &why);
    if (!srv) {
      std::fprintf(stderr, "sshd: %s\n", why.c_str());
      return 1;
    }
    remote::testenv::ScopedHome home(srv->Home());
    const std::string ssh = "ssh -p " + std::to_string(srv->Port()) + " -i " + srv->ClientKey() +
                            " -o BatchMode=yes -o UserKnownHostsFile=" + srv->Home() + "/.ssh/known_hosts";
    const std::string ours = srv->Work() + "/duet", theirs = srv->Work() + "/rsync";
    // Both remote copies are seeded with a local rsync, since the server's work directory is on
    // this machine, so the remote rows time only updates.
    Run("rsync -a " + src + "/ " + ours + "/ && rsync -a " + src + "/ " + theirs + "/");
    auto conn = remote::Connect(srv->Host());
    if (!conn) {
      std::fprintf(stderr, "connect: %s\n", conn.error().Message().c_str());
      return 1;
    }
    remote::SSHClientPtr client = *conn;
    sync::LocalSide l(src);
    remote::RemoteSide r(client, ours);
    // Round 2 changes a new set of files, so both remote copies differ from src by 1%.
    ChangeOnePercent(src, files, 2);
    double d = Seconds([&] { Sync(l, r, sync::Rule::SizeTime); });
    double rs = Seconds([&] { Run("rsync -a -e '" + ssh + "' " + src + "/ 127.0.0.1:" + theirs + "/"); });
    Row("ssh 1% changed, size and time", d, rs, "rsync -a -e ssh", 1.0);
    ChangeOnePercent(src, files, 3);
    // Both tools compare file contents here instead of relying on size and time.
    d = Seconds([&] { Sync(l, r, sync::Rule::Content); });
    rs = Seconds([&] { Run("rsync -a -c -e '" + ssh + "' " + src + "/ 127.0.0.1:" + theirs + "/"); });
    Row("ssh 1% changed, content", d, rs, "rsync -a -c -e ssh", 1.5);
    (void)client->Close();
  }

  if (!skipBig) {
    const std::string a = work + "/big/a", b = work + "/big/b";
    (void)core::MkdirAll(work + "/big/l", 0755);
    (void)core::MkdirAll(work + "/big/r", 0755);
    // Makes two files of bigMiB MiB that are identical except one byte overwritten at offset 100
    // of the copy, so a content compare has to read both and find exactly one difference.
    Run("head -c " + std::to_string(static_cast<long long>(bigMiB) << 20) + " /dev/urandom > " + work +
        "/big/l/f && cp " + work + "/big/l/f " + work + "/big/r/f && printf x | dd of=" + work +
        "/big/r/f bs=1 seek=100 conv=notrunc status=none");
    Run("cat " + work + "/big/l/f " + work + "/big/r/f > /dev/null");  // warm the cache
    sync::LocalSide l(work + "/big/l"), r(work + "/big/r");
    core::Result<sync::Comparison> c;
    double ours = Seconds([&] { c = sync::Compare(l, r, {.rule = sync::Rule::Content}, {}); });
    // Exits with status 1 if the compare failed or did not report exactly that one differing file.
    if (!c || c->counts.Differ != 1) return 1;
    // The baseline is simply reading both files once with cat, with no comparison work.
    double cat = Seconds([&] { Run("cat " + work + "/big/l/f " + work + "/big/r/f > /dev/null"); });
    Row("content compare, two large files", ours, cat, "cat a b > /dev/null", 1.1);
  }
  vfs::removeAll(work, true);
  return 0;
}
