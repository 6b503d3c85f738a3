// The search engine as a command, for timing beside fd, find, rg and grep:
// prints each hit on a line ("path" or "path:line:text") and the counts of
// what was passed over on standard error.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "common/args.h"
#include "core/find.h"
#include "fs/find/query.h"
#include "fs/find/walk.h"

int main(int argc, char** argv) {
  vfs::find::Query q;
  vfs::find::Options o;
  q.CaseSensitive = true;
  bool quiet = false;
  // Builds a setter for a value-less option: it ignores the text it gets and sets its flag, which
  // is what benchargs::flag also does.
  auto flag = [](bool& b) { return [&b](const std::string&) { return b = true; }; };
  // These two are parsed as positive switches and turned around after parsing, because Query and
  // Options keep the opposite sense.
  bool insensitive = false, noHidden = false;
  benchargs::parse(
      argc, argv, "Searches below ROOT with duet's find engine and prints the hits.",
      {{"--name", "GLOBS", "glob patterns separated by spaces (default: every name)",
        [&](const std::string& v) { return q.Names = v, true; }},
       {"--content", "TEXT", "text a line must hold (default: names only)",
        [&](const std::string& v) { return q.Content = v, true; }},
       {"--regex", "", "both fields are regular expressions", flag(q.Regex)},
       {"--ignore-case", "", "letter case does not matter", flag(insensitive)},
       {"--no-hidden", "", "leave out names beginning with a dot", flag(noHidden)},
       {"--follow", "", "follow links", flag(o.FollowLinks)},
       {"--archives", "", "search inside zip, tar and tar.gz files", flag(o.Archives)},
       {"--workers", "N", "walker threads (default 2)",
        [&](const std::string& v) { return (o.Workers = std::atoi(v.c_str())) > 0; }},
       {"--quiet", "", "count the hits without printing them", flag(quiet)}},
      {{"ROOT", "directory to search", true, [&](const std::string& v) { return o.Root = v, !v.empty(); }}});
  // The result: case-sensitive unless --ignore-case is given, and hidden names are searched unless
  // --no-hidden is given.
  q.CaseSensitive = !insensitive;
  o.Hidden = !noHidden;
  // An uncompilable pattern exits with 2, the same status benchargs::parse uses for a refused
  // command line.
  auto m = vfs::find::Compile(q);
  if (!m) {
    std::fprintf(stderr, "find_cli: %s\n", m.error().Message().c_str());
    return 2;
  }
  // The search writes hits into out, the printer thread drains them, and the counts read after the
  // join come from out too.
  core::FindResults out;
  // Started before Find so hits are printed while the walk is still running, not after it.
  std::jthread printer([&] {
    // The 64 KiB buffer is static so it outlives every write to stdout; setvbuf is called before
    // anything has been printed.
    static char buf[1 << 16];
    std::setvbuf(stdout, buf, _IOFBF, sizeof buf);
    // Polled as the interface polls between frames, not woken for each hit.
    while (!out.Finished()) {
      // Drain returns a batch of hits. The thread sleeps 1 ms only when a batch is empty, so a
      // steady flow of hits is written without pauses.
      auto hits = out.Drain();
      if (hits.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      for (const core::FindHit& h : hits) {
        // With --quiet, hits are still drained, so the counts printed at the end do not change.
        if (quiet) continue;
        std::fwrite(h.Path.data(), 1, h.Path.size(), stdout);
        // A positive Line marks a content hit, printed as path:line:text. A name hit prints the
        // path alone.
        if (h.Line > 0) std::fprintf(stdout, ":%lld:%s", static_cast<long long>(h.Line), h.Text.c_str());
        std::fputc('\n', stdout);
      }
    }
    // The flush happens before the thread ends, so every hit is on stdout before the summary goes
    // to stderr.
    std::fflush(stdout);
  });
  auto st = vfs::find::Find({}, o, **m, out);
  // Joined before the status is checked, so the printer finishes on failure as well as on success.
  printer.join();
  if (!st) {
    std::fprintf(stderr, "find_cli: %s\n", st.error().Message().c_str());
    return 1;
  }
  // The counts go to stderr, so stdout holds hit lines only.
  std::fprintf(stderr, "found %lld, scanned %lld, unreadable %lld, binary %lld, too large %lld\n",
               static_cast<long long>(out.Found()), static_cast<long long>(out.ScannedCount()),
               static_cast<long long>(out.Skipped(core::FindSkip::Unreadable)),
               static_cast<long long>(out.Skipped(core::FindSkip::Binary)),
               static_cast<long long>(out.Skipped(core::FindSkip::TooLarge)));
  return 0;
}
