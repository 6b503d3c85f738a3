// Archives browsed as directories: opening, moving inside, leaving, nesting,
// quitting, mirroring, with archives made by the real zip and tar tools.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <future>

#include "core/text.h"
#include "fixture.h"

namespace {

using namespace uitest;

// Runs cmd in dir and fails the test when it does not succeed.
void Sh(const std::string& dir, const std::string& cmd) {
  // Changing into dir first lets cmd name its inputs by relative paths, so the archives store
  // entries such as pkg/readme.txt rather than absolute paths. Both output streams are discarded,
  // so on failure the message carries only the whole command line.
  std::string line = "cd '" + dir + "' && " + cmd + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

class ArchiveNavTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // L gets plain.txt next to the archives each test packs into it, and src/pkg holds a file at
    // two depths, so moving into pkg and then sub covers more than one level inside an archive.
    L = env.Dir("L");
    R = env.Dir("R");
    env.File("src/pkg/readme.txt", "hello");
    env.File("src/pkg/sub/deep.txt", "deep");
    env.File("L/plain.txt");
  }
  // Each call builds a fresh model on L and R, so a loop over formats starts every round from the
  // unopened directory.
  std::unique_ptr<ui::Model> Make() { return MakeModel(Cfg(L, R)); }
  // Puts the left pane's cursor on name.
  static void Point(ui::Model& m, const std::string& name) {
    // Entries are looked up by their lower-cased match key: Point("Pkg.TGZ") searches for
    // "pkg.tgz". A failed ASSERT here returns only from this helper, and the calling test goes on.
    int i = ui::findByMatchKey(m.left().Entries, core::ToLower(name));
    ASSERT_GE(i, 0) << name;
    m.left().Cursor = i;
  }
  // Extraction trees left in the private temporary directory.
  int TempTrees() const {
    // Counts the entries in env.tmp whose names start with "duet-archive-", the prefix each
    // extraction root has. Zero means every tree has been removed.
    int n = 0;
    for (const auto& d : std::filesystem::directory_iterator(env.tmp))
      if (d.path().filename().string().starts_with("duet-archive-")) ++n;
    return n;
  }

  TempEnv env;
  std::string L, R;
};

TEST_F(ArchiveNavTest, OpenMoveInsideAndClose) {
  const std::string src = env.Root() + "/src";
  // Three archives of the same tree: zip, plain tar and gzip tar. The last has an upper-case name,
  // so recognising it must not depend on the case of the extension.
  Sh(src, "zip -qr '" + L + "/pkg.zip' pkg");
  Sh(src, "tar cf '" + L + "/pkg.tar' pkg");
  Sh(src, "tar czf '" + L + "/Pkg.TGZ' pkg");
  for (const std::string name : {"pkg.zip", "pkg.tar", "Pkg.TGZ"}) {
    SCOPED_TRACE(name);
    auto m = Make();
    Runner h(*m, 120, 40);
    Point(*m, name);
    h.Key("enter");
    ui::BrowserPane& p = m->left();
    ASSERT_TRUE(p.InArchive()) << m->status;
    // Keeps the extraction root, because the checks after closing compare against it once the pane
    // has left it.
    const std::string root = p.Path;
    EXPECT_EQ(m->status, "Opened archive " + name);
    EXPECT_TRUE(root.starts_with(env.tmp + "/duet-archive-")) << root;
    EXPECT_EQ(p.CurrentArchive()->SourcePath, L + "/" + name);
    EXPECT_EQ(p.CurrentArchive()->ParentPath, L);
    // The shown path is the archive file's own path with "::" appended, and the temporary root
    // stays hidden. Paths inside follow after it, as in "…/pkg.zip::/pkg/sub".
    EXPECT_EQ(p.DisplayPath(), L + "/" + name + "::");
    // Entering the archive recorded only the directory left behind.
    EXPECT_EQ(p.dirHistory, std::vector<std::string>{L});

    Point(*m, "pkg");
    h.Key("enter");
    Point(*m, "sub");
    h.Key("enter");
    EXPECT_EQ(p.Path, root + "/pkg/sub");
    EXPECT_EQ(p.DisplayPath(), L + "/" + name + "::/pkg/sub");
    // Inside an archive, backspace goes up one level as in a local directory, with the cursor on
    // the directory just left ("sub", then "pkg").
    h.Key("backspace");
    EXPECT_EQ(p.Path, root + "/pkg");
    EXPECT_EQ(m->status, "Moved to " + root + "/pkg");
    EXPECT_EQ(ui::selectedName(p), "sub");
    h.Key("backspace");
    EXPECT_EQ(ui::selectedName(p), "pkg");
    ASSERT_TRUE(p.InArchive());

    // Back at the archive's root closes it: the tree goes, the cursor lands on the archive.
    h.Key("backspace");
    EXPECT_FALSE(p.InArchive());
    EXPECT_EQ(p.Path, L);
    EXPECT_EQ(ui::selectedName(p), name);
    EXPECT_EQ(m->status, "Closed archive " + name);
    EXPECT_FALSE(std::filesystem::exists(root));
    EXPECT_EQ(TempTrees(), 0);
    // After closing, the last history entry is the extraction root, even though that tree no
    // longer exists.
    EXPECT_EQ(p.dirHistory.back(), root);
  }
}

// At the archive's root, Enter on the ".." row closes the archive just as backspace does.
TEST_F(ArchiveNavTest, ParentRowAtRootClosesTheArchive) {
  Sh(env.Root() + "/src", "zip -qr '" + L + "/pkg.zip' pkg");
  auto m = Make();
  Runner h(*m, 120, 40);
  Point(*m, "pkg.zip");
  h.Key("enter");
  ASSERT_TRUE(m->left().InArchive());
  Point(*m, "..");
  h.Key("enter");
  EXPECT_FALSE(m->left().InArchive());
  EXPECT_EQ(m->status, "Closed archive pkg.zip");
  EXPECT_EQ(TempTrees(), 0);
}

TEST_F(ArchiveNavTest, NestedArchiveClosesOneLevelAtATime) {
  const std::string src = env.Root() + "/src";
  // inner.tar is made inside src and then zipped on its own into L/outer.zip, so it lies at the
  // root of the outer archive.
  Sh(src, "tar cf inner.tar pkg");
  Sh(src, "zip -q '" + L + "/outer.zip' inner.tar");
  auto m = Make();
  Runner h(*m, 120, 40);
  ui::BrowserPane& p = m->left();
  Point(*m, "outer.zip");
  h.Key("enter");
  const std::string outerRoot = p.Path;
  Point(*m, "inner.tar");
  h.Key("enter");
  // Archive holds one mount per open level. With two levels the inner mount's ParentPath is the
  // outer extraction root, not L.
  ASSERT_EQ(p.Archive.size(), 2u) << m->status;
  const std::string innerRoot = p.Path;
  EXPECT_EQ(m->status, "Opened archive inner.tar");
  EXPECT_EQ(p.CurrentArchive()->ParentPath, outerRoot);
  EXPECT_EQ(TempTrees(), 2);

  // The first backspace closes only the inner level and leaves the outer tree and its mount in
  // place.
  h.Key("backspace");
  EXPECT_EQ(p.Path, outerRoot);
  EXPECT_EQ(ui::selectedName(p), "inner.tar");
  EXPECT_EQ(m->status, "Closed archive inner.tar");
  EXPECT_FALSE(std::filesystem::exists(innerRoot));
  EXPECT_TRUE(std::filesystem::exists(outerRoot));
  ASSERT_EQ(p.Archive.size(), 1u);

  h.Key("backspace");
  EXPECT_EQ(p.Path, L);
  EXPECT_EQ(ui::selectedName(p), "outer.zip");
  EXPECT_EQ(TempTrees(), 0);
}

TEST_F(ArchiveNavTest, QuitRemovesEveryOpenTree) {
  const std::string src = env.Root() + "/src";
  // Sets up three open trees: two nested in the left pane, and one in the right pane, which
  // becomes active after tab.
  Sh(src, "tar czf inner.tar.gz pkg");
  Sh(src, "tar cf '" + L + "/outer.tar' inner.tar.gz");
  Sh(src, "zip -qr '" + R + "/right.zip' pkg");
  auto m = Make();
  Runner h(*m, 120, 40);
  Point(*m, "outer.tar");
  h.Key("enter");
  Point(*m, "inner.tar.gz");
  h.Key("enter");
  h.Key("tab");
  // The right pane's cursor is set directly; "right.zip" is already its lower-case match key.
  m->right().Cursor = ui::findByMatchKey(m->right().Entries, "right.zip");
  h.Key("enter");
  ASSERT_EQ(m->left().Archive.size(), 2u);
  ASSERT_EQ(m->right().Archive.size(), 1u);
  ASSERT_EQ(TempTrees(), 3);

  h.Key("q");
  EXPECT_TRUE(h.Quitted());
  EXPECT_EQ(TempTrees(), 0);
  EXPECT_FALSE(m->left().InArchive());
  EXPECT_FALSE(m->right().InArchive());
  // The session was written before the trees went away.
  EXPECT_TRUE(std::filesystem::exists(env.xdg + "/duet/session.toml"));
}

// Leaving an archive removes its tree on a worker: the pane moves on at once.
// Quitting meanwhile still leaves no tree behind.
TEST_F(ArchiveNavTest, LeavingAnArchiveDoesNotWaitForItsTreeToGo) {
  Sh(env.Root() + "/src", "zip -qr '" + L + "/pkg.zip' pkg");
  for (bool quit : {false, true}) {
    SCOPED_TRACE(quit ? "quit while held" : "released");
    auto m = Make();
    Runner h(*m, 120, 40);
    Point(*m, "pkg.zip");
    h.Key("enter");
    ASSERT_TRUE(m->left().InArchive());
    const std::string root = m->left().Path;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The gate is called with each path being removed and blocks until release is fulfilled. It
    // holds the worker, so the tree still exists after the pane has moved back to L.
    m->listing.removals.gate = [released](const std::string&) { released.wait(); };
    // The runner stops waiting for background work after each key, so Key returns as soon as the
    // interface has handled it.
    h.SetAwaitBackground(false);
    h.Key("backspace");
    EXPECT_EQ(m->left().Path, L);
    EXPECT_EQ(m->status, "Closed archive pkg.zip");
    EXPECT_TRUE(std::filesystem::exists(root)) << "removed on the interface thread";
    if (quit) {
      // Quitting while the gate still holds the worker must already have removed the tree by the
      // time Key returns.
      h.Key("q");
      EXPECT_FALSE(std::filesystem::exists(root));
    }
    // Releasing the gate lets the blocked worker finish, and WaitIdle waits for it. In both rounds
    // the tree must be gone with no extraction root left behind.
    release.set_value();
    h.WaitIdle();
    EXPECT_FALSE(std::filesystem::exists(root));
    EXPECT_EQ(TempTrees(), 0);
  }
}

TEST_F(ArchiveNavTest, BrokenArchiveLeavesThePaneAsItWas) {
  // These files have archive names but invalid contents, one for the zip path and one for the gzip
  // tar path.
  env.File("L/bad.zip", "this is not a zip archive");
  env.File("L/bad.tar.gz", "neither is this gzip");
  for (const std::string name : {"bad.zip", "bad.tar.gz"}) {
    SCOPED_TRACE(name);
    auto m = Make();
    Runner h(*m, 120, 40);
    Point(*m, name);
    const int cursor = m->left().Cursor;
    const int count = m->left().Count();
    h.Key("enter");
    // Only the archive's path followed by a colon is required in the status; the text of the error
    // after it is not checked.
    EXPECT_NE(m->status.find(L + "/" + name + ":"), std::string::npos) << m->status;
    EXPECT_FALSE(m->left().InArchive());
    EXPECT_EQ(m->left().Path, L);
    EXPECT_EQ(m->left().Cursor, cursor);
    EXPECT_EQ(m->left().Count(), count);
    EXPECT_EQ(TempTrees(), 0);
    // The attempt still counts as a step in the history.
    EXPECT_EQ(m->left().dirHistory, std::vector<std::string>{L});
  }
}

TEST_F(ArchiveNavTest, HistoryAndMirrorAcrossTheArchiveBoundary) {
  Sh(env.Root() + "/src", "zip -qr '" + L + "/pkg.zip' pkg");
  auto m = Make();
  Runner h(*m, 120, 40);
  ui::BrowserPane& p = m->left();
  Point(*m, "pkg.zip");
  h.Key("enter");
  const std::string root = p.Path;

  // The passive pane gets the extracted directory as a plain local one.
  h.Key("p");
  // Mirroring with "p" gives the passive pane the active pane's real path, the extraction root,
  // without an archive mount.
  EXPECT_EQ(m->right().Path, root);
  EXPECT_EQ(m->status, "Mirrored: " + root);
  EXPECT_FALSE(m->right().InArchive());
  EXPECT_GE(ui::findByMatchKey(m->right().Entries, "pkg"), 0);

  // History steps out of and back into the open archive while its mount stays.
  h.Key("alt+left");
  // alt+left steps back to L while the archive mount stays open, and alt+right returns into the
  // same root, whose listing still has pkg.
  EXPECT_EQ(p.Path, L);
  EXPECT_EQ(m->status, "History back to " + L);
  h.Key("alt+right");
  EXPECT_EQ(p.Path, root);
  EXPECT_EQ(m->status, "History forward to " + root);
  EXPECT_TRUE(p.InArchive());
  EXPECT_GE(ui::findByMatchKey(p.Entries, "pkg"), 0);
}

}  // namespace
