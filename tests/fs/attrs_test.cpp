// Permissions and owners, links and new files on real local trees.
#include "fs/attrs/attrs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "core/attrs.h"
#include "fs/attrs/link.h"
#include "fs/copy.h"
#include "fs_fixture.h"

namespace {

using namespace fstest;
using core::AttrChange;
using core::Contents;
using core::ModeChange;

class AttrsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The mask is fixed at 022 so that directories the helpers create come out 0755, as the
    // expected tables assume. The caller's mask is kept in oldMask_ and restored in TearDown.
    oldMask_ = umask(022);
    dir_ = MakeTempDir("duet-attrs-test");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    umask(oldMask_);
    ASSERT_TRUE(vfs::removeAll(dir_, true));
  }
  std::string p(const std::string& rel) const { return dir_ + "/" + rel; }
  // Masking with 07777 drops the file-type bits and keeps setuid, setgid and sticky. For example,
  // a regular file's st_mode 0100644 becomes 0644, and 04755 stays 04755.
  mode_t perm(const std::string& rel) const { return Mode(p(rel)) & 07777; }
  std::string dir_;
  mode_t oldMask_ = 0;
};

// Builds a change with an empty owner part. Contents defaults to None, which applies the change to
// the selected paths only.
AttrChange Chg(ModeChange m, Contents c = Contents::None) { return {m, {}, c}; }

struct ModeCase {
  const char* name;
  std::vector<std::string> select;
  AttrChange change;
  // Each case lists every entry of the tree, including unchanged ones, so a change that spills
  // onto the wrong entry is caught.
  std::map<std::string, mode_t> want;  // every entry of the tree
  // Expected Tally.Done. This counts each entry visited, even when its bits end up the same, and
  // never counts the link.
  int64_t done;
};

TEST_F(AttrsTest, ModeChanges) {
  // The fields are bits to set, bits to clear, and the X flag. With X, 0111 reaches only
  // directories and entries that already have an exec bit. So top/x goes 0744 to 0755 and top/sub
  // goes 0700 to 0711, while f and g stay as they are. All five non-link entries still count,
  // giving Done 5.
  const AttrChange aPlusX{{0111, 0, true}, {}, Contents::Both};
  const std::vector<ModeCase> cases = {
      {"octal on one file", {"top/f"}, Chg(ModeChange::Exact(0600)),
       {{"top", 0755}, {"top/f", 0600}, {"top/x", 0744}, {"top/sub", 0700}, {"top/sub/g", 0600}}, 1},
      {"octal with setuid", {"top/x"}, Chg(ModeChange::Exact(04755)),
       {{"top", 0755}, {"top/f", 0644}, {"top/x", 04755}, {"top/sub", 0700}, {"top/sub/g", 0600}}, 1},
      {"X rule through the tree", {"top"}, aPlusX,
       {{"top", 0755}, {"top/f", 0644}, {"top/x", 0755}, {"top/sub", 0711}, {"top/sub/g", 0600}}, 5},
      {"octal to files only", {"top"}, Chg(ModeChange::Exact(0750), Contents::FilesOnly),
       {{"top", 0750}, {"top/f", 0750}, {"top/x", 0750}, {"top/sub", 0700}, {"top/sub/g", 0750}}, 4},
      {"grid to directories only", {"top"}, Chg({02000, 0005, false}, Contents::DirsOnly),
       {{"top", 02750}, {"top/f", 0644}, {"top/x", 0744}, {"top/sub", 02700}, {"top/sub/g", 0600}}, 2},
      {"mixed bits kept", {"top/f", "top/x", "top/sub/g"}, Chg({0020, 0, false}),
       {{"top", 0755}, {"top/f", 0664}, {"top/x", 0764}, {"top/sub", 0700}, {"top/sub/g", 0620}}, 3},
      {"nothing through a link", {"top/link"}, Chg(ModeChange::Exact(0777)),
       {{"top", 0755}, {"top/f", 0644}, {"top/x", 0744}, {"top/sub", 0700}, {"top/sub/g", 0600}}, 0},
  };
  // The tree is rebuilt for every case because the previous case changed its modes. The first
  // removeAll runs when top does not exist yet, and must still succeed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(vfs::removeAll(p("top"), true));
    Write(p("top/f"), "f", 0644);
    Write(p("top/x"), "x", 0744);
    Write(p("top/sub/g"), "g", 0600);
    // Write has just created top/sub. This narrows it to 0700 so directories and files start out
    // distinguishable.
    chmod(p("top/sub").c_str(), 0700);
    ASSERT_EQ(symlink("f", p("top/link").c_str()), 0);
    std::vector<std::string> sel;
    for (const auto& s : c.select) sel.push_back(p(s));
    auto t = vfs::ApplyAttrs(sel, c.change);
    // On failure, the first error's message is printed, so a broken case says which syscall
    // failed.
    EXPECT_EQ(t.Failed, 0) << (t.First ? t.First->Message() : "");
    EXPECT_EQ(t.Done, c.done);
    for (const auto& [rel, m] : c.want) EXPECT_EQ(perm(rel), m) << rel;
    // No case may replace or follow the link: it must still be a link afterwards.
    EXPECT_TRUE(S_ISLNK(Mode(p("top/link"))));
  }
}

TEST_F(AttrsTest, SummaryAndOctalText) {
  Write(p("a"), "", 0644);
  Write(p("b"), "", 0604);
  // a is 0644 and b is 0604. Owner read is set in both, group read only in a, and other execute in
  // neither, which gives the Set, Mixed and Clear states checked below.
  auto s = vfs::SummarizeModes({p("a"), p("b")});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->State(0400), core::BitState::Set);
  EXPECT_EQ(s->State(0040), core::BitState::Mixed);
  EXPECT_EQ(s->State(0001), core::BitState::Clear);
  // Octal text is empty while any bit is Mixed, since no single number describes both files.
  EXPECT_EQ(s->Octal(), "");
  auto one = vfs::SummarizeModes({p("a")});
  EXPECT_EQ(one->Octal(), "0644");
  // One unreadable path makes the whole summary fail rather than summarising the rest.
  EXPECT_FALSE(vfs::SummarizeModes({p("a"), p("none")}));

  // The grid: a known bit flips between set and clear; a mixed one goes
  // set, clear, and back to mixed, which leaves each entry's bit alone.
  ModeChange c;
  std::vector<core::BitState> seen;
  // Starting from Mixed, three flips step through set, clear and back to mixed. The change ends
  // empty, so each file keeps its own group-read bit.
  for (int i = 0; i < 3; i++) {
    core::FlipBit(c, *s, 0040);
    seen.push_back(s->After(c).State(0040));
  }
  EXPECT_EQ(seen, (std::vector<core::BitState>{core::BitState::Set, core::BitState::Clear, core::BitState::Mixed}));
  EXPECT_TRUE(c.Empty());
  // Owner read is Set in both files, so one flip clears it. Octal stays empty because group read
  // is still Mixed.
  core::FlipBit(c, *s, 0400);
  EXPECT_EQ(s->After(c).State(0400), core::BitState::Clear);
  EXPECT_EQ(s->After(c).Octal(), "");
  core::FlipBit(c, *s, 0040);
  // The next flip of the mixed bit sets it. Then a (0644) and b (0604) both become 0244, so a
  // single octal value exists again.
  EXPECT_EQ(s->After(c).Octal(), "0244");
  EXPECT_EQ(c.Apply(0604, false), 0244u);

  // The parser accepts one to four octal digits, with or without a leading zero. It rejects an
  // empty string, the digit 8, five digits and a sign.
  for (auto [text, want] : std::vector<std::pair<const char*, int>>{
           {"644", 0644}, {"0644", 0644}, {"4755", 04755}, {"7", 07}, {"", -1}, {"0648", -1}, {"12345", -1}, {"-1", -1}}) {
    auto m = core::ParseOctalMode(text);
    EXPECT_EQ(m ? int(*m) : -1, want) << text;
  }
  EXPECT_EQ(core::ParseOctalMode("9").error().Message(), "invalid mode \"9\": want up to four octal digits");
  EXPECT_EQ(core::OctalMode(04755), "4755");
}

TEST_F(AttrsTest, FailuresAreCountedAndTheRestDone) {
  Write(p("f"), "", 0644);
  // The missing path fails at lstat, but f is still changed: one entry's failure does not stop the
  // others.
  auto t = vfs::ApplyAttrs({p("missing"), p("f")}, Chg(ModeChange::Exact(0600)));
  EXPECT_EQ(perm("f"), 0600);
  // The summary text is "Changed N entry/entries", plus the failure count and only the first
  // error.
  EXPECT_EQ(t.Text(), "Changed 1 entry; 1 failed: lstat " + p("missing") + ": no such file or directory");
  core::Tally ok;
  ok.Done = 12;
  EXPECT_EQ(ok.Text(), "Changed 12 entries");
}

TEST_F(AttrsTest, OwnerOfALinkIsTheLinksOwn) {
  // Root is needed so the change to uid/gid 65534 is allowed. The target, created by root, then
  // shows the change did not follow the link.
  if (geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  Write(p("target"), "t", 0644);
  ASSERT_EQ(symlink("target", p("link").c_str()), 0);
  auto t = vfs::ApplyAttrs({p("link")}, AttrChange{{}, {65534, 65534}, Contents::None});
  EXPECT_EQ(t.Text(), "Changed 1 entry");
  struct stat l, f;
  ASSERT_EQ(lstat(p("link").c_str(), &l), 0);
  ASSERT_EQ(lstat(p("target").c_str(), &f), 0);
  EXPECT_EQ(l.st_uid, 65534u);
  EXPECT_EQ(l.st_gid, 65534u);
  EXPECT_EQ(f.st_uid, 0u);
  EXPECT_EQ(f.st_gid, 0u);
}

TEST_F(AttrsTest, OwnerChangeWithoutPrivilegeFailsPerEntry) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  // The temp dir is opened to others so the unprivileged child can reach a and b.
  chmod(dir_.c_str(), 0755);
  Write(p("a"), "", 0644);
  Write(p("b"), "", 0644);
  ASSERT_EQ(chown(p("a").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown(p("b").c_str(), 65534, 65534), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // The group is dropped before the user, because after setuid the process could no longer
    // change its group. Exit code 2 makes the parent's exit-status check fail.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    // The child owns both files but asks for uid 0, which only root may set. Every entry fails.
    auto t = vfs::ApplyAttrs({p("a"), p("b")}, AttrChange{ModeChange::Exact(0600), {0, std::nullopt}, Contents::None});
    std::string s = t.Text();
    (void)!write(fds[1], s.data(), s.size());
    // _exit skips the fixture's TearDown and the atexit handlers in the child, which would
    // otherwise remove dir_ twice.
    _exit(0);
  }
  // The parent closes its write end so read sees end-of-file once the child exits.
  close(fds[1]);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_EQ(got, "Changed 0 entries; 2 failed: chown " + p("a") + ": operation not permitted");
}

TEST_F(AttrsTest, OwnersByName) {
  // The group can be given by number: "0" is accepted as well as a name.
  auto o = vfs::LookupOwner("root", "0");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->Uid, 0u);
  EXPECT_EQ(o->Gid, 0u);
  // Two empty names yield an empty owner, meaning both uid and gid are kept.
  auto keep = vfs::LookupOwner("", "");
  ASSERT_TRUE(keep);
  EXPECT_TRUE(keep->Empty());
  EXPECT_EQ(vfs::LookupOwner("no-such-user-duet", "").error().Message(), "unknown user \"no-such-user-duet\"");
  EXPECT_EQ(vfs::LookupOwner("", "no-such-group-duet").error().Message(), "unknown group \"no-such-group-duet\"");
  EXPECT_EQ(vfs::UserName(0), "root");
  // An id with no account is shown as its decimal number.
  EXPECT_EQ(vfs::UserName(4000000), "4000000");
}

std::string Readlink(const std::string& path) {
  char buf[4096];
  // readlink does not append a terminator, so the length it returns bounds the string. An error
  // yields an empty string.
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, size_t(n));
}

TEST_F(AttrsTest, SymbolicLinks) {
  Write(p("a/b/file"), "data");
  ASSERT_TRUE(core::MkdirAll(p("c/d/e"), 0755));
  ASSERT_TRUE(vfs::MakeLink(p("a/b/file"), p("c/d/e/rel"), vfs::LinkKind::Relative));
  // The relative target climbs out of c/d/e three levels and then descends into a/b.
  EXPECT_EQ(Readlink(p("c/d/e/rel")), "../../../a/b/file");
  EXPECT_EQ(Read(p("c/d/e/rel")), "data");
  ASSERT_TRUE(vfs::MakeLink(p("a/b/file"), p("c/abs"), vfs::LinkKind::Absolute));
  EXPECT_EQ(Readlink(p("c/abs")), p("a/b/file"));
  // The link's directory reached through a link: the target is counted from
  // where the directory really is.
  ASSERT_EQ(symlink(p("c/d/e").c_str(), p("alias").c_str()), 0);
  // alias points at c/d/e, so the new link really lives there. Counted from alias's own directory,
  // the target would be "../a/b/file", which does not resolve from c/d/e.
  ASSERT_TRUE(vfs::MakeLink(p("a/b/file"), p("alias/via"), vfs::LinkKind::Relative));
  EXPECT_EQ(Read(p("c/d/e/via")), "data");
}

TEST_F(AttrsTest, ExistingNamesAreNeverReplaced) {
  Write(p("src"), "source");
  for (auto kind : {vfs::LinkKind::Relative, vfs::LinkKind::Absolute, vfs::LinkKind::Hard}) {
    // taken is rewritten each round so every link kind faces an existing regular file.
    Write(p("taken"), "mine");
    auto s = vfs::MakeLink(p("src"), p("taken"), kind);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), "target already exists: " + p("taken"));
    EXPECT_EQ(Read(p("taken")), "mine");
    EXPECT_FALSE(S_ISLNK(Mode(p("taken"))));
  }
  Write(p("other"), "o");
  // Each source is linked under its own base name inside sub. Since sub does not exist yet, both
  // attempts fail and both are counted.
  auto t = vfs::MakeLinks({p("src"), p("other")}, p("sub"), vfs::LinkKind::Relative);
  EXPECT_EQ(t.Failed, 2);  // no such directory: each is tried
  ASSERT_TRUE(core::MkdirAll(p("sub"), 0755));
  Write(p("sub/other"), "kept");
  t = vfs::MakeLinks({p("src"), p("other")}, p("sub"), vfs::LinkKind::Relative);
  // The verb passed to Text replaces "Changed". The existing sub/other keeps its contents while
  // src is still linked.
  EXPECT_EQ(t.Text("Linked"), "Linked 1 entry; 1 failed: target already exists: " + p("sub/other"));
  EXPECT_EQ(Read(p("sub/src")), "source");
  EXPECT_EQ(Read(p("sub/other")), "kept");
}

TEST_F(AttrsTest, HardLinks) {
  Write(p("f"), "data");
  ASSERT_TRUE(vfs::MakeLink(p("f"), p("h"), vfs::LinkKind::Hard));
  struct stat a, b;
  ASSERT_EQ(stat(p("f").c_str(), &a), 0);
  ASSERT_EQ(stat(p("h").c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
  ASSERT_TRUE(core::MkdirAll(p("d"), 0755));
  // A directory is refused before anything is created, so d2 must not appear.
  EXPECT_EQ(vfs::MakeLink(p("d"), p("d2"), vfs::LinkKind::Hard).error().Message(),
            "cannot hard-link a directory: " + p("d"));
  EXPECT_FALSE(Exists(p("d2")));

  struct stat shm;
  // The cross-device case needs /dev/shm on a different device from dir_; otherwise it is skipped.
  if (stat("/dev/shm", &shm) != 0 || shm.st_dev == a.st_dev) GTEST_SKIP() << "no second file system at /dev/shm";
  std::string other = MakeTempDir("duet-attrs-test", "/dev/shm");
  ASSERT_FALSE(other.empty());
  auto s = vfs::MakeLink(p("f"), other + "/h", vfs::LinkKind::Hard);
  EXPECT_FALSE(Exists(other + "/h"));
  // The second temp dir is removed before the assertions below, so a failing check does not leave
  // it behind.
  ASSERT_TRUE(vfs::removeAll(other, true));
  ASSERT_FALSE(s);
  // The message names the source path, not the destination.
  EXPECT_EQ(s.error().Message(), "cannot hard-link across file systems: " + p("f"));
}

TEST_F(AttrsTest, NewFileIsExclusive) {
  // The creation mode passes through this mask, so the new file is expected to be 0640.
  umask(027);
  auto r = vfs::MakeFile(dir_, "new.txt");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r, p("new.txt"));
  EXPECT_EQ(perm("new.txt"), 0640);
  EXPECT_TRUE(S_ISREG(Mode(p("new.txt"))));
  Write(p("new.txt"), "kept", 0640);
  auto again = vfs::MakeFile(dir_, "new.txt");
  ASSERT_FALSE(again);
  // The message is the system text for EEXIST, and IsExist lets callers detect it without
  // comparing strings.
  EXPECT_EQ(again.error().Message(), "File exists");
  EXPECT_TRUE(core::IsExist(again.error()));
  EXPECT_EQ(Read(p("new.txt")), "kept");
  // A dangling link in the way is not followed to make its target.
  ASSERT_EQ(symlink(p("elsewhere").c_str(), p("dangling").c_str()), 0);
  // Exclusive creation fails on the dangling link instead of creating the file it points to.
  EXPECT_FALSE(vfs::MakeFile(dir_, "dangling"));
  EXPECT_FALSE(Exists(p("elsewhere")));
  // Missing parent directories x and x/y are created along the way.
  EXPECT_TRUE(vfs::MakeFile(dir_, "x/y/z"));
  EXPECT_TRUE(S_ISREG(Mode(p("x/y/z"))));
}

}  // namespace
