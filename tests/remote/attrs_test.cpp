// Permissions and owners, links, bulk renames and new files on a real sshd
// (on this machine, so what the server did is checked on the local disk).
#include "remote/attrs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "ssh_test.h"

namespace remote {
namespace {

using testenv::ReadAll;
using testenv::WriteAll;

// Connects to the test server for each test unless the base fixture skipped it. The server runs on
// this machine, so p(rel) names the same file remotely and locally.
class RemoteAttrsTest : public SshTest {
 protected:
  void SetUp() override {
    SshTest::SetUp();
    if (!IsSkipped()) connect();
  }
  std::string p(const std::string& rel) const { return local(rel); }
  // lstat does not follow links. On failure the stat stays zeroed, so its mode reads 0.
  struct stat lst(const std::string& rel) const {
    struct stat st{};
    lstat(p(rel).c_str(), &st);
    return st;
  }
  std::string readlinkOf(const std::string& rel) const {
    char buf[4096];
    // readlink adds no terminating NUL, so the string is built from the returned length. Errors
    // and non-links give "".
    ssize_t n = readlink(p(rel).c_str(), buf, sizeof buf);
    return n < 0 ? "" : std::string(buf, size_t(n));
  }
};

TEST_F(RemoteAttrsTest, ModeChangesWalkTheTreeAndSkipLinks) {
  Shell("cd '" + work_ + "' && mkdir -p top/sub && : > top/f && : > top/x && : > top/sub/g && ln -s f top/link &&"
        " chmod 755 top && chmod 644 top/f && chmod 744 top/x && chmod 700 top/sub && chmod 600 top/sub/g");
  // Applied through the tree from top, x goes from 0744 to 0755 and directory sub from 0700 to
  // 0711. f and g, which have no execute bit, keep their modes, as does top. The link is skipped,
  // so 5 of the 6 entries are counted.
  core::AttrChange aPlusX{{0111, 0, true}, {}, core::Contents::Both};
  auto t = ApplyAttrs(*client_, {p("top")}, aPlusX);
  EXPECT_EQ(t.Text(), "Changed 5 entries");
  const std::map<std::string, mode_t> want = {
      {"top", 0755}, {"top/f", 0644}, {"top/x", 0755}, {"top/sub", 0711}, {"top/sub/g", 0600}};
  for (const auto& [rel, m] : want) EXPECT_EQ(lst(rel).st_mode & 07777, m) << rel;

  // Mixed bits kept, failures counted and the rest done.
  core::AttrChange gw{{0020, 0, false}, {}, core::Contents::None};
  // No descent here. The missing "none" counts as one failure, and the two other paths still
  // change: 0644 | 0020 = 0664 and 0600 | 0020 = 0620.
  t = ApplyAttrs(*client_, {p("top/f"), p("none"), p("top/sub/g")}, gw);
  EXPECT_EQ(t.Done, 2);
  EXPECT_EQ(t.Failed, 1);
  EXPECT_EQ(lst("top/f").st_mode & 07777, 0664u);
  EXPECT_EQ(lst("top/sub/g").st_mode & 07777, 0620u);

  auto sum = SummarizeModes(*client_, {p("top/f"), p("top/sub/g")});
  ASSERT_TRUE(sum);
  // 0664 has bit 0004 and 0620 does not, so that bit is Mixed. Both have 0020, so it is Set.
  EXPECT_EQ(sum->State(0004), core::BitState::Mixed);
  EXPECT_EQ(sum->State(0020), core::BitState::Set);
}

TEST_F(RemoteAttrsTest, OwnersByNumberWithTheServersNames) {
  if (geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  WriteAll(p("target"), "t");
  ASSERT_EQ(symlink("target", p("link").c_str()), 0);
  auto a = ReadAttrs(*client_, p("target"));
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_EQ(a->Uid, 0u);
  EXPECT_EQ(a->User, "root");
  EXPECT_EQ(a->Group, "root");
  // Uid 65534 with no group is applied to the link itself. lstat shows its owner changed and its
  // group kept, the target stays root's, and the server names the new owner nobody.
  auto t = ApplyAttrs(*client_, {p("link")}, {{}, {65534, std::nullopt}, core::Contents::None});
  EXPECT_EQ(t.Text(), "Changed 1 entry");
  EXPECT_EQ(lst("link").st_uid, 65534u);
  EXPECT_EQ(lst("link").st_gid, 0u);  // the group kept
  EXPECT_EQ(lst("target").st_uid, 0u);
  EXPECT_EQ(ReadAttrs(*client_, p("link"))->User, "nobody");
}

TEST_F(RemoteAttrsTest, Links) {
  Shell("mkdir -p '" + p("a/b") + "' '" + p("c/d") + "' && printf data > '" + p("a/b/file") + "'");
  ASSERT_TRUE(MakeLink(*client_, p("a/b/file"), p("c/d/rel"), core::LinkKind::Relative));
  // The relative target is worked out from c/d: two levels up to the common directory, then down
  // to a/b/file.
  EXPECT_EQ(readlinkOf("c/d/rel"), "../../a/b/file");
  EXPECT_EQ(ReadAll(p("c/d/rel")), "data");
  ASSERT_TRUE(MakeLink(*client_, p("a/b/file"), p("c/abs"), core::LinkKind::Absolute));
  EXPECT_EQ(ReadAll(p("c/abs")), "data");
  EXPECT_TRUE(readlinkOf("c/abs").starts_with("/"));
  ASSERT_TRUE(MakeLink(*client_, p("a/b/file"), p("c/hard"), core::LinkKind::Hard));
  EXPECT_EQ(lst("c/hard").st_ino, lst("a/b/file").st_ino);
  EXPECT_EQ(MakeLink(*client_, p("a"), p("c/dirlink"), core::LinkKind::Hard).error().Message(),
            "cannot hard-link a directory: " + p("a"));

  WriteAll(p("c/taken"), "mine");
  // An existing name is refused for either kind of link, and its content is kept.
  for (auto kind : {core::LinkKind::Relative, core::LinkKind::Hard}) {
    auto s = MakeLink(*client_, p("a/b/file"), p("c/taken"), kind);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), "target already exists: " + p("c/taken"));
    EXPECT_EQ(ReadAll(p("c/taken")), "mine");
  }
}

TEST_F(RemoteAttrsTest, BulkRename) {
  for (auto n : {"a", "b", "c", "x", "y"}) WriteAll(p(n), n);
  // a and b swap while c goes to d and x goes to c. c must move to d before x can take its name,
  // and the swap needs a free intermediate name. Five entries afterwards show that no temporary
  // remained.
  auto plan = PlanRenameIn(*client_, work_, {"a", "b", "c", "x"}, {"b", "a", "d", "c"});
  ASSERT_TRUE(plan) << plan.error().Message();
  ASSERT_TRUE(ApplyRenameIn(*client_, work_, *plan));
  EXPECT_EQ(ReadAll(p("b")), "a");
  EXPECT_EQ(ReadAll(p("a")), "b");
  EXPECT_EQ(ReadAll(p("d")), "c");
  EXPECT_EQ(ReadAll(p("c")), "x");
  EXPECT_EQ(Shell("ls -A '" + work_ + "' | wc -l"), "5\n");

  // Checked at planning time: the existing y is reported against the 1-based line of the request.
  EXPECT_EQ(PlanRenameIn(*client_, work_, {"a"}, {"y"}).error().Message(), "Line 1: \"y\" already exists");
  // A name taken after planning: refused by the server, the run put back.
  plan = PlanRenameIn(*client_, work_, {"a", "b"}, {"b", "z"});
  ASSERT_TRUE(plan);
  WriteAll(p("z"), "late");
  // z is taken only after planning, so the server refuses the second rename and the first is
  // undone. a and b keep the contents they had before this run.
  auto s = ApplyRenameIn(*client_, work_, *plan);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "target already exists: " + p("z"));
  EXPECT_EQ(ReadAll(p("a")), "b");
  EXPECT_EQ(ReadAll(p("b")), "a");
  EXPECT_EQ(ReadAll(p("z")), "late");
}

TEST_F(RemoteAttrsTest, NewFileIsExclusive) {
  // Missing parents such as sub are made and the new file is empty. A second call on the same name
  // fails and keeps what was written in between.
  auto r = MakeFile(*client_, work_, "sub/new.txt");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(S_ISREG(lst("sub/new.txt").st_mode));
  EXPECT_EQ(lst("sub/new.txt").st_size, 0);
  WriteAll(p("sub/new.txt"), "kept");
  auto again = MakeFile(*client_, work_, "sub/new.txt");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "File exists");
  EXPECT_EQ(ReadAll(p("sub/new.txt")), "kept");
}

}  // namespace
}  // namespace remote
