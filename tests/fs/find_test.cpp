// The local file search: names and contents over a small tree that has
// what real trees have (hidden entries, a link loop, a binary file, a name
// that is not UTF-8, an archive), and stopping it part way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <thread>

#include "common/shell.h"
#include "core/find.h"
#include "fs/find/literal.h"
#include "fs/find/query.h"
#include "fs/find/walk.h"
#include "fs_fixture.h"

namespace {

using fstest::Write;
using vfs::find::Query;

// A hit as one line: "path" (dirs "path/"), and ":line:text" for content.
std::string Show(const core::FindHit& h) {
  // Directories get a trailing slash so a directory and a file of the same name differ; only
  // content hits have Line above 0 and get ":line:text".
  std::string s = h.Path + (h.IsDir ? "/" : "");
  if (h.Line > 0) s += ":" + std::to_string(h.Line) + ":" + h.Text;
  return s;
}

// Everything one Find run reports; the hits are sorted because they arrive through a concurrent
// reader in no fixed order.
struct Outcome {
  std::vector<std::string> hits;  // sorted
  core::Status status;
  // One counter per FindSkip reason, indexed by the enum's value, with kCount giving the size.
  std::array<int64_t, static_cast<size_t>(core::FindSkip::kCount)> skipped{};
  int64_t scanned = 0;

  int64_t Skipped(core::FindSkip k) const { return skipped[static_cast<size_t>(k)]; }
};

// Names holds one or more patterns separated by spaces ("*.h  *.md"); Regex makes both the name
// and the content patterns regular expressions.
Query Q(std::string names, std::string content = "", bool caseSensitive = false, bool regex = false) {
  Query q;
  q.Names = std::move(names);
  q.Content = std::move(content);
  q.CaseSensitive = caseSensitive;
  q.Regex = regex;
  return q;
}

Outcome Search(const std::string& root, const Query& q, vfs::find::Options o = {}) {
  Outcome r;
  auto m = vfs::find::Compile(q);
  // A query that does not compile becomes the failing status without any walk.
  if (!m) {
    r.status = core::Fail(m.error());
    return r;
  }
  o.Root = root;
  // The reader drains the queue while Find runs, so the walkers are never stuck on a full queue;
  // its loop ends only when Pop yields nothing, which the join below relies on happening once Find
  // returns.
  core::FindResults out(8);  // small, so the walkers wait on the reader
  std::jthread reader([&] {
    while (auto h = out.Pop()) r.hits.push_back(Show(*h));
  });
  r.status = vfs::find::Find({}, o, **m, out);
  reader.join();
  std::sort(r.hits.begin(), r.hits.end());
  // The skip counters and the scanned count are read after the reader has finished.
  for (size_t i = 0; i < r.skipped.size(); i++) r.skipped[i] = out.Skipped(static_cast<core::FindSkip>(i));
  r.scanned = out.ScannedCount();
  return r;
}

class FindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fstest::MakeTempDir("duet-find");
    ASSERT_FALSE(dir_.empty());
    // mkdtemp makes the directory 0700; the unreadable-directory test reaches the tree as user
    // "nobody", who must be able to enter it.
    chmod(dir_.c_str(), 0755);
    root_ = dir_ + "/t";
    Write(root_ + "/src/main.cpp", "int main() {\n  return needle_value;\n}\n");
    Write(root_ + "/src/util.h", "// helper\n#define NEEDLE 1\n");
    Write(root_ + "/src/deep/a/b/c/leaf.cpp", "leaf\n");
    Write(root_ + "/.hidden/secret.cpp", "needle_value here\n");
    // CRLF ending: the expected hit text is "KEY=needle_value", without the carriage return.
    Write(root_ + "/.env", "KEY=needle_value\r\n");
    Write(root_ + "/docs/readme.md", "Read me\nthe Needle_Value is here\n");
    // The explicit length of 16 keeps the NUL and the bytes after it, so the file contains the
    // needle but is treated as binary.
    Write(root_ + "/bin/blob.bin", std::string("needle_value\0\x01\x02\x03", 16));
    // The byte 0xE9 on its own is not valid UTF-8, so the walker must pass such names through as
    // raw bytes.
    Write(root_ + "/names/caf\xe9.txt", "x\ny\nneedle_value\n");
    // "loop" points at its own directory, so a walk that follows links would come back to the
    // root.
    ASSERT_EQ(symlink(".", (root_ + "/loop").c_str()), 0);
    ASSERT_EQ(symlink("src", (root_ + "/srclink").c_str()), 0);
    Write(dir_ + "/z/inner/hit.txt", "x\nneedle_value in zip\n");
    Write(dir_ + "/z/inner/other.md", "nothing\n");
    int rc = -1;
    // Both archives are made from dir_/z, outside the tree, so "inner/hit.txt" is found only
    // inside them; zip and tar must be on PATH.
    testutil::Shell("cd '" + dir_ + "/z' && zip -qr '" + root_ + "/pack.zip' inner && tar czf '" + root_ +
                        "/docs/pack.tar.gz' inner",
                    &rc);
    ASSERT_EQ(rc, 0);
  }
  // Tests leave directories at mode 0, so rights are given back before removal.
  void TearDown() override { testutil::Shell("chmod -R u+rwx '" + dir_ + "'; rm -rf '" + dir_ + "'"); }

  std::string dir_, root_;
};

TEST_F(FindTest, NamesAndContentsOverATree) {
  vfs::find::Options plain, noHidden, follow, archives;
  noHidden.Hidden = false;
  follow.FollowLinks = true;
  archives.Archives = true;
  struct Case {
    const char* what;
    Query q;
    vfs::find::Options o;
    std::vector<std::string> want;
  };
  // In "literal content", readme.md is missed because of its letter case, blob.bin because it is
  // binary, and util.h because it holds "NEEDLE"; with links followed, the loop gives no second
  // copy of the leaf.
  const Case cases[] = {
      {"one glob, hidden included", Q("*.cpp"), plain, {".hidden/secret.cpp", "src/deep/a/b/c/leaf.cpp", "src/main.cpp"}},
      {"hidden left out", Q("*.cpp"), noHidden, {"src/deep/a/b/c/leaf.cpp", "src/main.cpp"}},
      {"letter case ignored", Q("*.CPP"), noHidden, {"src/deep/a/b/c/leaf.cpp", "src/main.cpp"}},
      {"letter case kept", Q("*.CPP", "", true), noHidden, {}},
      {"several globs", Q("*.h  *.md"), plain, {"docs/readme.md", "src/util.h"}},
      {"bracket and question mark", Q("util.[hc] ?ain.*"), plain, {"src/main.cpp", "src/util.h"}},
      {"directories are hits", Q("deep"), plain, {"src/deep/"}},
      {"links are entries, not followed", Q("*link loop"), plain, {"loop", "srclink"}},
      {"a name that is not UTF-8", Q("caf*"), plain, {"names/caf\xe9.txt"}},
      {"name by expression", Q("^lea[f]\\.c", "", false, true), plain, {"src/deep/a/b/c/leaf.cpp"}},
      {"literal content",
       Q("", "needle_value", true),
       plain,
       {".env:1:KEY=needle_value", ".hidden/secret.cpp:1:needle_value here", "names/caf\xe9.txt:3:needle_value",
        "src/main.cpp:2:  return needle_value;"}},
      {"content within named files", Q("*.cpp", "needle_value", true), noHidden, {"src/main.cpp:2:  return needle_value;"}},
      {"content ignoring case",
       Q("*.md *.cpp", "NEEDLE_value"),
       noHidden,
       {"docs/readme.md:2:the Needle_Value is here", "src/main.cpp:2:  return needle_value;"}},
      {"content by expression", Q("", "^#define\\s+N[A-Z]+ \\d$", true, true), plain, {"src/util.h:2:#define NEEDLE 1"}},
      {"links followed, the loop once", Q("leaf.cpp"), follow, {"src/deep/a/b/c/leaf.cpp", "srclink/deep/a/b/c/leaf.cpp"}},
      {"archives searched as directories",
       Q("hit.txt"),
       archives,
       {"docs/pack.tar.gz/inner/hit.txt", "pack.zip/inner/hit.txt"}},
      {"content inside archives",
       Q("*.txt", "in zip", true),
       archives,
       {"docs/pack.tar.gz/inner/hit.txt:2:needle_value in zip", "pack.zip/inner/hit.txt:2:needle_value in zip"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome r = Search(root_, c.q, c.o);
    ASSERT_TRUE(r.status) << r.status.error().Message();
    EXPECT_EQ(r.hits, c.want);
  }
}

TEST_F(FindTest, PassedOverEntriesAreCounted) {
  // The binary file holds the text but is not searched.
  Outcome r = Search(root_, Q("*.bin *.txt *.cpp", "needle_value", true));
  EXPECT_EQ(r.Skipped(core::FindSkip::Binary), 1);
  // Every entry walked is counted as scanned, hits or not.
  EXPECT_GT(r.scanned, 15);

  vfs::find::Options follow;
  follow.FollowLinks = true;
  r = Search(root_, Q("leaf.cpp"), follow);
  EXPECT_EQ(r.Skipped(core::FindSkip::Loop), 1);

  vfs::find::Options small;
  // Content is read only from files of at most 20 bytes: secret.cpp is 18 bytes and still hits,
  // while main.cpp and readme.md are larger and counted as TooLarge; leaf.cpp is 5 bytes with no
  // needle.
  small.MaxContentBytes = 20;
  r = Search(root_, Q("*.cpp *.md", "needle", true), small);
  EXPECT_EQ(r.hits, (std::vector<std::string>{".hidden/secret.cpp:1:needle_value here"}));
  EXPECT_EQ(r.Skipped(core::FindSkip::TooLarge), 2);

  // A damaged archive is an unreadable directory, not an error.
  Write(root_ + "/bad.zip", "PK\x03\x04 not really");
  vfs::find::Options archives;
  archives.Archives = true;
  r = Search(root_, Q("hit.txt"), archives);
  ASSERT_TRUE(r.status);
  // The damaged archive is the one Unreadable skip, and the two good archives still give their two
  // hits.
  EXPECT_EQ(r.Skipped(core::FindSkip::Unreadable), 1);
  EXPECT_EQ(r.hits.size(), 2u);
}

TEST_F(FindTest, UnreadableDirectoryIsCountedAndTheRestSearched) {
  Write(root_ + "/locked/inside.cpp", "x");
  chmod((root_ + "/locked").c_str(), 0);
  testutil::Shell("chmod -R o+rx '" + dir_ + "'");
  // The recursive chmod above also gave "locked" o+rx, so it is shut again.
  chmod((root_ + "/locked").c_str(), 0);
  std::string out = fstest::RunAsNobody([&] {
    // Root passes permission checks, so the result would prove nothing; the child reports SKIP
    // instead.
    if (geteuid() == 0) return std::string("SKIP");
    Outcome r = Search(root_, Q("*.cpp"));
    std::string s = std::to_string(r.Skipped(core::FindSkip::Unreadable));
    for (auto& h : r.hits) s += " " + h;
    return s;
  });
  if (out == "SKIP") GTEST_SKIP() << "cannot run as an unprivileged user";
  // The count comes first: one unreadable directory, and locked/inside.cpp is absent from the
  // hits.
  EXPECT_EQ(out, "1 .hidden/secret.cpp src/deep/a/b/c/leaf.cpp src/main.cpp");
}

TEST_F(FindTest, MissingRootAndInvalidExpressionAreErrors) {
  Outcome r = Search(root_ + "/nope", Q("*"));
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().Message(), "open " + root_ + "/nope: no such file or directory");

  for (const Query& q : {Q("a(", "", false, true), Q("", "[z-a]", false, true)}) {
    auto m = vfs::find::Compile(q);
    ASSERT_FALSE(m);
    EXPECT_TRUE(m.error().Message().starts_with("invalid regular expression: ")) << m.error().Message();
    // The prefix is 28 characters, so a longer message carries some detail from the expression
    // engine.
    EXPECT_GT(m.error().Message().size(), 30u);
  }
}

TEST_F(FindTest, CancelEndsTheWalkAndKeepsTheHitsSoFar) {
  // 200 matching files, far more than the queue of 4 can hold, so the walk cannot finish before
  // the cancel.
  for (int i = 0; i < 200; i++) Write(root_ + "/many/d" + std::to_string(i) + "/f.cpp", "x");
  auto m = vfs::find::Compile(Q("*.cpp"));
  ASSERT_TRUE(m);
  vfs::find::Options o;
  o.Root = root_;
  core::FindResults out(4);
  core::CancelSource cancel;
  core::Status st;
  std::jthread walk([&] { st = vfs::find::Find(cancel.Token(), o, **m, out); });
  auto first = out.Pop();
  ASSERT_TRUE(first);
  // Once four more are in, the queue is full and the walkers wait on it.
  while (out.Found() < 5) std::this_thread::yield();
  cancel.Cancel();
  walk.join();
  ASSERT_FALSE(st);
  EXPECT_TRUE(core::IsCancelled(st.error()));
  auto rest = out.Drain();
  // At least one hit is still queued, fewer than all 200 were found, and Found equals popped plus
  // drained, so no hit found before the cancel is lost.
  EXPECT_GE(rest.size(), 1u);
  EXPECT_LT(rest.size() + 1, 200u);
  EXPECT_EQ(out.Found(), static_cast<int64_t>(rest.size()) + 1);
}

TEST(FindLines, FirstMatchingLineOnly) {
  struct Case {
    Query q;
    std::string text;
    int64_t line;  // 0: none
    std::string shown;
  };
  const Case cases[] = {
      // A match that runs across lines is no match; the line after it is.
      {Q("", "a[^x]*b", true, true), "a\nzzz ab\n", 2, "zzz ab"},
      {Q("", "a\\s+b", true, true), "a\nb\n", 0, ""},
      {Q("", "^b", true, true), "ab\nb\n", 2, "b"},
      {Q("", "x$", true, true), "xa\nax\n", 2, "ax"},
      {Q("", "end", true), "no\nno\nthe end", 3, "the end"},
      {Q("", "END"), "no\r\nthe end\r\n", 2, "the end"},
      {Q("", "a.b", false), "a.b\n", 1, "a.b"},
      {Q("", "a.b", false), "axb\n", 0, ""},
      {Q("", "q", true), "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.q.Content + " in " + c.text);
    auto m = vfs::find::Compile(c.q);
    ASSERT_TRUE(m) << m.error().Message();
    auto s = (*m)->NewSearcher();
    // FirstLine finds the first match that lies within one line; FillLine then gives its 1-based
    // line number and that line's text without the line ending.
    auto lm = s->FirstLine(c.text);
    ASSERT_EQ(lm.has_value(), c.line != 0);
    if (!lm) continue;
    core::FindHit h;
    core::FillLine(h, c.text, *lm);
    EXPECT_EQ(h.Line, c.line);
    EXPECT_EQ(h.Text, c.shown);
  }
}

TEST(FindLiteral, AgreesWithPlainSearchEverywhere) {
  // The fixed seed makes the 3000 random rounds the same on every run.
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; round++) {
    // A small alphabet, so that near-misses are common.
    std::string hay(rng() % 200, 'a');
    for (char& ch : hay) ch = "abc\n"[rng() % 4];
    std::string needle(1 + rng() % 7, 'a');
    for (char& ch : needle) ch = "abc"[rng() % 3];
    // Half the rounds put the needle at the very end, to test a match that ends on the last byte.
    if (rng() % 2 && hay.size() >= needle.size()) hay.replace(hay.size() - needle.size(), needle.size(), needle);
    vfs::find::LiteralSearcher s(needle);
    // The literal searcher must agree with std::string::find, npos included when there is no
    // match.
    ASSERT_EQ(s.Find(hay), hay.find(needle)) << needle << " in " << hay;
  }
}

}  // namespace
