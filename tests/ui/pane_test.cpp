/*
 * Tests the BrowserPane's listing state when entries are replaced: the cursor keeps its entry by
 * name, marks are pruned, and scrolling keeps the cursor visible. It also covers the history and
 * forward stacks, per-directory cursor memory, and the header path shown inside archive and remote
 * mounts. The helpers build entries under "/d/" plus a ".." parent entry whose path is "/".
 */
#include <gtest/gtest.h>

#include "ui/panes/pane.h"

namespace {

// Builds an entry whose path is "/d/" + name, so marks in these tests are toggled by "/d/<name>".
vfs::Entry E(const std::string& name, bool dir = false) {
  vfs::Entry e;
  e.Name = name;
  e.Path = "/d/" + name;
  e.IsDir = dir;
  return e;
}

vfs::Entry Parent() {
  vfs::Entry e;
  e.Name = "..";
  e.Path = "/";
  e.IsDir = e.IsParent = true;
  return e;
}

std::vector<vfs::Entry> Many(int n) {
  std::vector<vfs::Entry> v;
  for (int i = 0; i < n; ++i) v.push_back(E("f" + std::to_string(1000 + i)));
  return v;
}

TEST(BrowserPane, SetEntriesPreservesByName) {
  ui::BrowserPane p;
  p.SetEntries({Parent(), E("docs", true), E("README"), E("z")}, "readme");
  // "readme" finds "README" at index 2, so the name match ignores case.
  EXPECT_EQ(p.Cursor, 2);

  p.Offset = 1;
  p.SetEntries({Parent(), E("docs", true), E("z")}, "gone");
  // A name absent from the new listing sends both cursor and offset back to the top.
  EXPECT_EQ(p.Cursor, 0);
  EXPECT_EQ(p.Offset, 0);

  // Without a name the index is kept, clamped to the new listing.
  p.Cursor = 2;
  p.SetEntries({Parent(), E("a")}, "");
  // Index 2 is clamped to 1, the last index of a two-entry listing.
  EXPECT_EQ(p.Cursor, 1);
  p.SetEntries({}, "a");
  EXPECT_EQ(p.Cursor, 0);
  EXPECT_FALSE(p.Selected().has_value());
}

TEST(BrowserPane, NonAsciiNamesPreserveCaseInsensitively) {
  ui::BrowserPane p;
  p.SetEntries({E("a"), E("Ёлка"), E("b")}, "ёлка");
  EXPECT_EQ(p.Cursor, 1);
}

TEST(BrowserPane, MarksTogglePruneAndSkipParent) {
  ui::BrowserPane p;
  p.SetEntries({Parent(), E("a"), E("b"), E("c")}, "");
  p.ToggleMarked("");
  p.ToggleMarked("   ");
  EXPECT_FALSE(p.HasMarks());
  p.ToggleMarked("/d/a");
  p.ToggleMarked("/d/c");
  p.ToggleMarked("/");  // the parent's path is never reported as marked
  auto marked = p.MarkedEntries();
  ASSERT_EQ(marked.size(), 2u);
  EXPECT_EQ(marked[0].Name, "a");
  EXPECT_EQ(marked[1].Name, "c");

  p.SetEntries({Parent(), E("b"), E("c")}, "");
  EXPECT_FALSE(p.IsMarked("/d/a"));
  EXPECT_TRUE(p.IsMarked("/d/c"));
  EXPECT_FALSE(p.IsMarked("/"));
  p.SetEntries({Parent(), E("b")}, "");
  EXPECT_FALSE(p.HasMarks());
}

TEST(BrowserPane, MoveKeepsCursorVisible) {
  ui::BrowserPane p;
  p.SetEntries(Many(100), "");
  // With 16 visible rows, cursor 14 still fits in rows 0..15, so the offset stays 0.
  p.Move(14, 20);  // 16 visible rows
  EXPECT_EQ(p.Cursor, 14);
  EXPECT_EQ(p.Offset, 0);
  p.Move(14, 20);
  EXPECT_EQ(p.Cursor, 28);
  // Cursor 28 needs its row to be the last visible one: offset = 28 - 16 + 1 = 13.
  EXPECT_EQ(p.Offset, 13);
  p.Move(-14, 20);
  EXPECT_EQ(p.Cursor, 14);
  // Cursor 14 is still within rows 13..28, so the offset does not move back.
  EXPECT_EQ(p.Offset, 13);
  p.Move(1000, 20);
  EXPECT_EQ(p.Cursor, 99);
  p.Move(-1000, 3);  // tiny heights still show four rows
  EXPECT_EQ(p.Cursor, 0);
  EXPECT_EQ(p.Offset, 0);

  ui::BrowserPane empty;
  empty.Cursor = 5;
  empty.Move(1, 20);
  // On an empty listing, any move clamps the cursor to 0.
  EXPECT_EQ(empty.Cursor, 0);
}

TEST(BrowserPane, HistoryAndCursorMemory) {
  ui::BrowserPane p;
  p.PushHistory("/a");
  p.PushFuture("/z");
  p.PushHistory("/b");  // entering a directory forgets the forward stack
  EXPECT_FALSE(p.HasFuture());
  EXPECT_EQ(p.HistoryDepth(), 2);
  EXPECT_EQ(p.PopHistory(), "/b");
  EXPECT_EQ(p.PopHistory(), "/a");
  EXPECT_EQ(p.PopHistory(), "");

  // An empty directory or an empty name stores nothing.
  p.SaveCursor("", "x");
  p.SaveCursor("/a", "");
  EXPECT_TRUE(p.cursorMemory.empty());
  p.SaveCursor("/a", "x");
  EXPECT_EQ(p.LoadCursor("/a"), "x");
  EXPECT_EQ(p.LoadCursor("/b"), "");
}

TEST(BrowserPane, DisplayPathOfMounts) {
  ui::BrowserPane p;
  p.Path = "/tmp/x";
  EXPECT_EQ(p.DisplayPath(), "/tmp/x");
  p.PushArchive({"/home/u/a.zip", "/home/u", "/tmp/duet-archive-1", "/tmp/duet-archive-1"});
  p.Path = "/tmp/duet-archive-1";
  // The mount's local root maps to the archive path followed by "::".
  EXPECT_EQ(p.DisplayPath(), "/home/u/a.zip::");
  p.Path = "/tmp/duet-archive-1/sub/dir";
  EXPECT_EQ(p.DisplayPath(), "/home/u/a.zip::/sub/dir");
  ui::RemoteMount rm;
  rm.HostName = "box";
  rm.RemotePath = "/";
  p.PushRemote(rm);
  p.Path = "/";
  EXPECT_EQ(p.DisplayPath(), "\U000F092D box:");
  // The header follows the pane into the host's directories.
  p.CurrentRemote()->Connected = true;
  p.Path = "/etc";
  EXPECT_EQ(p.DisplayPath(), "\U000F05A9 box:/etc");
}

}  // namespace
