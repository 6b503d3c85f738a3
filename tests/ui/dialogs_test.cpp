// Operation requests and their dialogs, driven by keys through the headless runner.
#include <gtest/gtest.h>

#include <fstream>

#include "core/text.h"
#include "fixture.h"
#include "fs/archive.h"

namespace {

using namespace uitest;

// Returns the whole file; a file that cannot be opened gives an empty string.
std::string Read(const std::string& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class DialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // L holds a, b and c with "new-" contents, and R holds old a and b, so copying all three from
    // L into R would overwrite two files.
    L = env.Dir("L");
    R = env.Dir("R");
    env.File("L/a.txt", "new-a");
    env.File("L/b.txt", "new-b");
    env.File("L/c.txt", "new-c");
    env.File("R/a.txt", "old-a");
    env.File("R/b.txt", "old-b");
  }
  // The cursor on the entry of that name in the active pane.
  void Select(ui::Model& m, const std::string& name) {
    auto& p = m.activePane();
    // Acts on the active pane, which changes after tab, and matches by the lower-cased name.
    int i = ui::findByMatchKey(p.Entries, core::ToLower(name));
    ASSERT_GE(i, 0) << name;
    p.Cursor = i;
  }
  std::string Title(ui::Model& m) {
    // Title and Note read whichever of the two dialog kinds is open, and give an empty string when
    // neither is.
    if (auto* c = std::get_if<ui::ConfirmDialog>(&m.dialog)) return c->title;
    if (auto* a = std::get_if<ui::ArchiveDialog>(&m.dialog)) return a->title;
    return "";
  }
  std::string Note(ui::Model& m) {
    if (auto* c = std::get_if<ui::ConfirmDialog>(&m.dialog)) return c->note;
    if (auto* a = std::get_if<ui::ArchiveDialog>(&m.dialog)) return a->note;
    return "";
  }

  TempEnv env;
  std::string L, R;
};

TEST_F(DialogsTest, RequestsRefusedWithTheirReasons) {
  env.Dir("E");
  env.Dir("L/sub");
  struct Case {
    std::string where;  // "empty": a pane with only ".."; "parent": cursor on ".."; "file": a.txt
    std::string key;
    std::string status;
  };
  // Each case presses one key in a fresh model. The status gives the reason, and no dialog may
  // open.
  const std::vector<Case> cases = {
      {"empty", "f5", "Nothing to copy"},
      {"empty", "m", "Nothing to move"},
      {"empty", "f8", "Nothing to delete"},
      {"empty", "a", "Nothing to archive"},
      {"parent", "e", "Select an archive file to unpack"},
      {"file", "e", "Select an archive file to unpack"},
      {"parent", "r", "Select an entry to rename"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where + " " + c.key);
    // E stays empty, so its pane shows only "..".
    auto m = MakeModel(Cfg(c.where == "empty" ? env.Root() + "/E" : L, R));
    Runner h(*m, 120, 40);
    if (c.where == "file") Select(*m, "a.txt");
    // Index 0 is the ".." row.
    if (c.where == "parent") m->activePane().Cursor = 0;
    h.Key(c.key);
    EXPECT_EQ(m->status, c.status);
    EXPECT_EQ(m->modalKind(), ui::ModalKind::None);
  }
}

TEST_F(DialogsTest, ArchivePaneIsReadOnlyButCanBeCopiedFrom) {
  auto zip = L + "/pack.zip";
  // pack.zip holds a.txt, so opening it turns the active pane into an archive view with that file.
  ASSERT_TRUE(vfs::CreateArchive({}, {L + "/a.txt"}, zip, nullptr));
  auto m = MakeModel(Cfg(L, R));
  Runner h(*m, 120, 40);
  Select(*m, "pack.zip");
  h.Key("enter");
  ASSERT_TRUE(m->activePane().InArchive()) << m->status;
  Select(*m, "a.txt");
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"f6", "Archive mode is read-only; only copy is allowed"},
      {"f8", "Archive mode is read-only; delete is disabled"},
      {"f7", "Archive mode is read-only; create directory is disabled"},
      {"f2", "Archive mode is read-only; rename is disabled"},
  };
  for (const auto& [key, text] : refused) {
    h.Key(key);
    EXPECT_EQ(m->status, text) << key;
    EXPECT_EQ(m->modalKind(), ui::ModalKind::None) << key;
  }
  // Copying out of the archive works; into it (the other way round) does not.
  h.Key("f5");
  EXPECT_EQ(Title(*m), "Copy selected entry?");
  h.Key("esc");
  EXPECT_EQ(m->status, "Cancelled");
  // After tab the archive is the passive pane, so f5 would copy R's a.txt into it. The archive's
  // a.txt still reads "new-a", which shows nothing was written.
  h.Key("tab");
  Select(*m, "a.txt");
  h.Key("f5");
  EXPECT_EQ(m->status, "Archive mode is read-only; cannot copy into an archive");
  EXPECT_EQ(Read(m->passivePane().Path + "/a.txt"), "new-a");
}

TEST_F(DialogsTest, TheHostListIsNeverTakenForALocalDirectory) {
  auto m = MakeModel(Cfg(L, R));
  Runner h(*m, 120, 40);
  // A pane listing hosts has "ssh://" paths; nothing local may be made from them.
  m->activePane().Path = "ssh://";
  vfs::Entry host;
  host.Name = "box";
  host.Path = "ssh://box";
  host.IsDir = host.IsRemote = true;
  m->activePane().Entries = ui::EntryList{host};
  m->activePane().Cursor = 0;
  h.Key("f7");
  EXPECT_EQ(m->status, "Creating directories needs a host opened first");
  h.Key("f2");
  EXPECT_EQ(m->status, "Renaming needs a host opened first");
  h.Key("f5");
  EXPECT_EQ(m->status, "Open a host before transferring files");
  EXPECT_EQ(m->modalKind(), ui::ModalKind::None);
  // No relative directory named "ssh:", the first component of that path, may have been created.
  EXPECT_FALSE(fs::exists("ssh:"));
}

TEST_F(DialogsTest, TransferDialogCountsExistingTargetsAndReplacesThem) {
  auto m = MakeModel(Cfg(L, R));
  Runner h(*m, 120, 40);
  // Marks are keyed by full path, and marking all three makes f5 act on them rather than on the
  // cursor row.
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) m->activePane().ToggleMarked(L + "/" + n);
  h.Key("f5");
  ASSERT_EQ(m->modalKind(), ui::ModalKind::Confirm);
  auto* d = std::get_if<ui::ConfirmDialog>(&m->dialog);
  EXPECT_EQ(d->title, "Copy selected entry?");
  // The overwrite count is the number of marked names already in the target: a.txt and b.txt exist
  // in R, which gives 2.
  EXPECT_EQ(d->body, "Items: 3\nSource: " + L + "\nTarget: " + R + "\nOverwrite: 2 existing target(s)");
  const std::string screen = h.ScreenText();
  EXPECT_NE(screen.find("Overwrite: 2 existing target(s)"), std::string::npos);
  EXPECT_NE(screen.find("Enter to confirm, Esc to cancel"), std::string::npos);
  h.Key("enter");
  EXPECT_EQ(m->status, "Copied 3 entries to " + R);
  EXPECT_EQ(Read(R + "/a.txt"), "new-a");
  EXPECT_EQ(Read(R + "/b.txt"), "new-b");
  EXPECT_EQ(Read(R + "/c.txt"), "new-c");
  EXPECT_FALSE(m->activePane().HasMarks());
  EXPECT_EQ(m->modalKind(), ui::ModalKind::None);
}

TEST_F(DialogsTest, DeleteModeTogglesTitleAndNoteAndDecidesTheOperation) {
  auto m = MakeModel(Cfg(L, R));
  Runner h(*m, 120, 40);
  Select(*m, "a.txt");
  h.Key("f8");
  EXPECT_EQ(Title(*m), "Permanently delete selected entry?");
  EXPECT_EQ(Note(*m), "Mode: permanent  (D/d to change)\nEnter / y to confirm, Esc / n to cancel");
  // d and D both switch the mode: permanent, then trash, then permanent, then trash again. The "y"
  // that follows confirms in trash mode.
  h.Key("d");
  EXPECT_EQ(Title(*m), "Move selected entry to trash?");
  EXPECT_EQ(Note(*m), "Mode: trash  (D/d to change)\nEnter / y to confirm, Esc / n to cancel");
  h.Key("D");
  EXPECT_EQ(Title(*m), "Permanently delete selected entry?");
  h.Key("d");
  h.Key("y");
  EXPECT_EQ(m->status, "1 entry moved to trash");
  EXPECT_FALSE(fs::exists(L + "/a.txt"));
  // The trash lies under env.home: files/ holds the content, and info/ holds a .trashinfo that
  // records the original path.
  const std::string trash = env.home + "/.local/share/Trash";
  EXPECT_EQ(Read(trash + "/files/a.txt"), "new-a");
  EXPECT_NE(Read(trash + "/info/a.txt.trashinfo").find("Path=" + L + "/a.txt"), std::string::npos);

  // Two marked entries, permanent mode, "n" keeps them.
  m->activePane().ToggleMarked(L + "/b.txt");
  m->activePane().ToggleMarked(L + "/c.txt");
  // x opens the delete dialog too; the title is plural for two marks and the mode is permanent
  // again.
  h.Key("x");
  EXPECT_EQ(Title(*m), "Permanently delete selected entries?");
  h.Key("n");
  EXPECT_EQ(m->status, "Cancelled");
  EXPECT_TRUE(fs::exists(L + "/b.txt"));
  // The delete key opens it once more and Enter confirms in permanent mode, so nothing reaches the
  // trash.
  h.Key("delete");
  h.Key("enter");
  EXPECT_EQ(m->status, "2 entries deleted");
  EXPECT_FALSE(fs::exists(L + "/b.txt"));
  EXPECT_FALSE(fs::exists(L + "/c.txt"));
  EXPECT_FALSE(fs::exists(trash + "/files/b.txt"));
}

TEST_F(DialogsTest, ArchiveFormatCyclesAndItsNoteFollows) {
  auto m = MakeModel(Cfg(L, R));
  Runner h(*m, 120, 40);
  Select(*m, "a.txt");
  h.Key("f4");
  ASSERT_EQ(m->modalKind(), ui::ModalKind::Archive);
  EXPECT_EQ(Title(*m), "Archive selected files?");
  // "new-a" is 5 bytes long.
  EXPECT_EQ(std::get<ui::ArchiveDialog>(m->dialog).body, "Items: 1\nFiles: 1\nSize:  5 B");
  EXPECT_EQ(Note(*m), "Format: zip  (f to change)\nEnter / y to confirm, Esc / n to cancel");
  // From zip, each "f" moves to the next format: tar, tar.gz, zip, tar. After the first press the
  // hint reads "F/f".
  const std::vector<std::string> cycle = {"tar", "tar.gz", "zip", "tar"};
  for (const auto& want : cycle) {
    h.Key("f");
    EXPECT_EQ(Note(*m), "Format: " + want + "  (F/f to change)\nEnter / y to confirm, Esc / n to cancel");
  }
  // A single entry gives an archive named after it, written to the passive pane R with the
  // extension of the chosen format.
  h.Key("enter");
  EXPECT_EQ(m->status, "Archived 1 entry to " + R + "/a.tar");
  EXPECT_TRUE(fs::exists(R + "/a.tar"));
  // A second archive of the same name does not replace the first.
  h.Key("a");
  h.Key("F");
  h.Key("enter");
  EXPECT_EQ(m->status, "Archiving failed: target already exists: " + R + "/a.tar");
}

TEST_F(DialogsTest, NameInputsRefuseEmptyNamesAndTakeEveryLetter) {
  auto m = MakeModel(Cfg(L, R));
  Runner h(*m, 120, 40);
  h.Key("f7");
  ASSERT_EQ(m->modalKind(), ui::ModalKind::Mkdir);
  // The placeholder is drawn but is not a value, so Enter with it still reports an empty name.
  EXPECT_NE(h.ScreenText().find("new-directory"), std::string::npos);  // a placeholder only
  h.Key("enter");
  EXPECT_EQ(m->status, "Directory name must not be empty");
  EXPECT_EQ(m->modalKind(), ui::ModalKind::Mkdir);
  // Letters that are dialog keys elsewhere (y, n, q) go into the input. Surrounding spaces are
  // trimmed, and "/" creates nested directories, as the status shows.
  h.Type("  ynq/deep ");
  EXPECT_EQ(m->modalKind(), ui::ModalKind::Mkdir);
  h.Key("enter");
  EXPECT_EQ(m->status, "Created " + L + "/ynq/deep");
  EXPECT_TRUE(fs::is_directory(L + "/ynq/deep"));
  EXPECT_EQ(m->modalKind(), ui::ModalKind::None);
  // The cursor lands on the first new component, not on the deepest one.
  EXPECT_EQ(ui::selectedName(m->activePane()), "ynq");

  Select(*m, "a.txt");
  h.Key("r");
  ASSERT_EQ(m->modalKind(), ui::ModalKind::Rename);
  EXPECT_EQ(std::get<ui::RenameDialog>(m->dialog).input.Value(), "a.txt");
  // Five backspaces erase the prefilled "a.txt".
  for (int i = 0; i < 5; ++i) h.Key("backspace");
  h.Key("enter");
  EXPECT_EQ(m->status, "Name must not be empty");
  h.Type("b.txt");
  h.Key("enter");
  // A failure keeps the dialog open with the error.
  EXPECT_EQ(m->status, "target already exists: " + L + "/b.txt");
  EXPECT_EQ(m->modalKind(), ui::ModalKind::Rename);
  for (int i = 0; i < 5; ++i) h.Key("backspace");
  h.Type("renamed.txt");
  h.Key("enter");
  EXPECT_EQ(m->status, "Renamed to renamed.txt");
  EXPECT_EQ(Read(L + "/renamed.txt"), "new-a");
  EXPECT_EQ(ui::selectedName(m->activePane()), "renamed.txt");

  // Typed into the directory input, "q" neither quits nor creates anything, and esc cancels.
  h.Key("f7");
  h.Key("q");
  h.Key("esc");
  EXPECT_EQ(m->status, "Cancelled");
  EXPECT_FALSE(fs::exists(L + "/q"));
}

TEST_F(DialogsTest, UnpackConfirmsThenExtractsAndRefusesBrokenArchives) {
  // two.tar.gz packs a.txt and b.txt. R's copies are removed below, so the first unpack overwrites
  // nothing.
  ASSERT_TRUE(vfs::CreateArchive({}, {L + "/a.txt", L + "/b.txt"}, L + "/two.tar.gz", nullptr));
  env.File("L/fake.zip", "not a zip at all");
  auto m = MakeModel(Cfg(L, R));
  Runner h(*m, 120, 40);
  fs::remove(R + "/a.txt");
  fs::remove(R + "/b.txt");
  Select(*m, "two.tar.gz");
  // Both f11 and e open the unpack dialog.
  h.Key("f11");
  EXPECT_EQ(Title(*m), "Unpack two.tar.gz?");
  EXPECT_EQ(std::get<ui::ConfirmDialog>(m->dialog).body, "Archive: " + L + "/two.tar.gz\nTarget:  " + R);
  h.Key("enter");
  EXPECT_EQ(m->status, "Extracted to " + R);
  EXPECT_EQ(Read(R + "/a.txt"), "new-a");
  EXPECT_EQ(Read(R + "/b.txt"), "new-b");
  EXPECT_EQ(ui::findByMatchKey(m->passivePane().Entries, "b.txt") >= 0, true);

  Select(*m, "fake.zip");
  h.Key("e");
  h.Key("enter");
  // rfind at position 0 is a prefix test: only the start of the message is fixed.
  EXPECT_EQ(m->status.rfind("Extraction failed: ", 0), 0u) << m->status;
}

}  // namespace

namespace {

using namespace uitest;

// The unpack dialog counts, from the archive's names alone, what the
// extraction would write over, as the copy dialog does.
TEST_F(DialogsTest, UnpackDialogCountsExistingTargets) {
  // The archive will hold a.txt, c.txt and sub/c.txt. R already has a.txt from SetUp and gets
  // sub/c.txt below, which makes two files to overwrite. The existing directory R/sub is not
  // counted.
  env.File("L/sub/c.txt", "new-c2");
  for (const char* fmt : {"zip", "tar.gz"}) {
    SCOPED_TRACE(fmt);
    const std::string arc = L + "/pack." + fmt;
    fs::remove(arc);
    ASSERT_TRUE(vfs::CreateArchive({}, {L + "/a.txt", L + "/c.txt", L + "/sub"}, arc, nullptr));
    // Rebuilding R/sub lets each format start from the same target contents.
    fs::remove_all(R + "/sub");
    env.File("R/sub/c.txt", "old-c2");  // a.txt and sub/c.txt are in R already; c.txt and sub are not
    auto m = MakeModel(Cfg(L, R));
    Runner h(*m, 120, 40);
    Select(*m, std::string("pack.") + fmt);
    h.Key("e");
    ASSERT_EQ(m->modalKind(), ui::ModalKind::Confirm);
    auto& d = std::get<ui::ConfirmDialog>(m->dialog);
    EXPECT_EQ(d.body, "Archive: " + arc + "\nTarget:  " + R + "\nOverwrite: 2 existing target(s)");
    EXPECT_NE(h.ScreenText().find("Overwrite: 2 existing target(s)"), std::string::npos);
    h.Key("esc");
    // Into an empty directory nothing is overwritten.
    m->passivePane().Path = env.Dir(std::string("empty-") + fmt);
    h.Key("e");
    EXPECT_EQ(std::get<ui::ConfirmDialog>(m->dialog).body.find("Overwrite"), std::string::npos);
  }
}

// Line breaks and bidirectional controls in a name are drawn as placeholders:
// the rename dialog keeps its rows, and "x<RLO>gpj.exe" cannot pose as a picture.
TEST_F(DialogsTest, NamesWithLineBreaksAndBidiControlsAreShownAsPlaceholders) {
  // One name holds a newline, and the other holds U+202E, the right-to-left override, before
  // "gpj.exe".
  const std::string odd = "two\nlines", bidi = "x\u202Egpj.exe";
  env.File("L/" + odd);
  env.File("L/" + bidi);
  auto m = MakeModel(Cfg(L, R));
  Runner h(*m, 120, 40);
  Select(*m, odd);
  h.Key("f2");
  ASSERT_EQ(m->modalKind(), ui::ModalKind::Rename);
  auto s = h.Screen();
  // Finds the dialog row that holds "Path:"; if several rows do, the last one is kept.
  int pathRow = -1;
  for (int y = 0; y < s.Height(); ++y)
    if (s.RowText(y).find("Path:") != std::string::npos) pathRow = y;
  ASSERT_GE(pathRow, 0);
  EXPECT_NE(s.RowText(pathRow).find("two\uFFFDlines"), std::string::npos) << s.RowText(pathRow);
  // The row below must not continue the name, which would happen if the newline broke the row.
  EXPECT_EQ(s.RowText(pathRow + 1).find("lines"), std::string::npos) << "the name split the dialog's row";
  h.Key("esc");
  const std::string text = h.ScreenText();
  // Once the dialog is closed, the listing must not show the override character anywhere, only its
  // placeholder.
  EXPECT_EQ(text.find("\u202E"), std::string::npos);
  EXPECT_NE(text.find("x\uFFFDgpj.exe"), std::string::npos);
}

}  // namespace
