/*
 * Checks vfs::ListDir and its helpers against real temporary directories: sort orders and flags,
 * Entry fields, parent and relative paths, hidden files and symlinks, error messages, and a
 * directory large enough to spread status calls over threads. TempDir creates a unique directory
 * and sets exact modification times, so time sorts are deterministic. Entries built in memory by
 * synth exercise SortEntries, compareEntries and FindSelected without disk access. The last tests
 * cover DirectorySize and statBirthTime. ListDir takes the path, whether hidden files show,
 * whether directories come first, the sort key and the reverse flag.
 */
#include "fs/scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/file.h"

namespace vfs {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place and returns a pointer into tmpl, which is
    // copied into path_ before tmpl goes away.
    std::string tmpl = (fs::temp_directory_path() / "duet-scan-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  // The whole tree is removed, so tests need no cleanup of their own.
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  // Files are written through core::WriteFileAtomic with mode 0644 and filled with 'x', so size is
  // the byte count; an mtime of zero leaves the time as written.
  void file(const std::string& rel, size_t size, int64_t mtime = 0) const {
    ASSERT_TRUE(core::WriteFileAtomic(*this / rel, std::string(size, 'x'), 0644));
    if (mtime) touch(rel, mtime);
  }
  void dir(const std::string& rel, int64_t mtime = 0) const {
    fs::create_directories(*this / rel);
    if (mtime) touch(rel, mtime);
  }
  void touch(const std::string& rel, int64_t mtime) const {
    // Access and modification times both get the same whole-second value, with zero nanoseconds.
    struct timespec ts[2] = {{mtime, 0}, {mtime, 0}};
    // AT_SYMLINK_NOFOLLOW sets the time on a link itself rather than on its target.
    ASSERT_EQ(utimensat(AT_FDCWD, (*this / rel).c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
  }

 private:
  std::string path_;
};

std::vector<std::string> names(const std::vector<Entry>& es) {
  std::vector<std::string> out;
  for (const auto& e : es) out.push_back(e.Name);
  return out;
}

using Names = std::vector<std::string>;

class ListDirSort : public ::testing::Test {
 protected:
  // Sizes and times give distinct orders: A.txt is the biggest and newest, b.md, README and readme
  // tie at 10 bytes and time 1000, and the directory is the oldest.
  void SetUp() override {
    t.dir("sub", 500);
    t.file("b.md", 10, 1000);
    t.file("A.txt", 30, 3000);
    t.file("c.zip", 20, 2000);
    t.file("README", 10, 1000);
    t.file("readme", 10, 1000);
  }
  TempDir t;
};

TEST_F(ListDirSort, Orders) {
  struct Case {
    const char* sortBy;
    bool reverse;
    bool dirsFirst;
    Names want;
  };
  // ".." leads every listing, and "sub" leads the rest when dirsFirst is set. Size ties fall back
  // to the lower-cased name, putting b.md before README. Modified puts the newest, A.txt, first,
  // and extension puts names without one first. The key " Size\t" behaves as "size", and an
  // unknown key falls back to name.
  const Case cases[] = {
      {"name", false, true, {"..", "sub", "A.txt", "b.md", "c.zip", "README", "readme"}},
      // Equal lower-cased names keep the read order even when reversed.
      {"name", true, true, {"..", "sub", "README", "readme", "c.zip", "b.md", "A.txt"}},
      {"name", false, false, {"..", "A.txt", "b.md", "c.zip", "README", "readme", "sub"}},
      {"size", false, true, {"..", "sub", "b.md", "README", "readme", "c.zip", "A.txt"}},
      {"size", true, true, {"..", "sub", "A.txt", "c.zip", "README", "readme", "b.md"}},
      {"modified", false, true, {"..", "sub", "A.txt", "c.zip", "b.md", "README", "readme"}},
      {"modified", true, true, {"..", "sub", "README", "readme", "b.md", "c.zip", "A.txt"}},
      {"extension", false, true, {"..", "sub", "README", "readme", "b.md", "A.txt", "c.zip"}},
      {" Size\t", false, true, {"..", "sub", "b.md", "README", "readme", "c.zip", "A.txt"}},
      {"bogus", false, true, {"..", "sub", "A.txt", "b.md", "c.zip", "README", "readme"}},
  };
  for (const auto& c : cases) {
    auto r = ListDir(t.path(), false, c.dirsFirst, c.sortBy, c.reverse);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(names(*r), c.want) << c.sortBy << " reverse=" << c.reverse << " dirsFirst=" << c.dirsFirst;
  }
}

TEST_F(ListDirSort, EntryFields) {
  // The trailing slash is accepted. The ".." entry's path is still the parent of the listed
  // directory, with zero mode and no creation time.
  auto r = ListDir(t.path() + "/", false, true, "name", false);
  ASSERT_TRUE(r);
  const auto& es = *r;
  ASSERT_EQ(es.size(), 7u);
  EXPECT_TRUE(es[0].IsParent && es[0].IsDir);
  EXPECT_EQ(es[0].Path, fs::path(t.path()).parent_path().string());
  EXPECT_EQ(es[0].Mode, 0u);
  EXPECT_FALSE(es[0].CreatedKnown);

  const Entry& sub = es[1];
  EXPECT_TRUE(sub.IsDir);
  EXPECT_EQ(sub.Path, t / "sub");
  EXPECT_EQ(Permissions(sub.Mode), "drwxr-xr-x");
  // The time set through TempDir comes back as 500 seconds and zero nanoseconds.
  EXPECT_EQ(sub.ModifiedAt, (core::Timestamp{500, 0}));

  const Entry& a = es[2];
  EXPECT_EQ(a.Name, "A.txt");
  EXPECT_EQ(a.Path, t / "A.txt");
  EXPECT_EQ(a.Extension, "txt");
  EXPECT_EQ(a.Size, 30);
  EXPECT_EQ(Permissions(a.Mode), "-rw-r--r--");
  EXPECT_TRUE(a.CreatedKnown);
  EXPECT_FALSE(a.CreatedAt.IsZero());
  EXPECT_FALSE(a.IsHidden || a.IsDir || a.IsParent || a.IsRemote || a.DirSizeKnown);
}

TEST(ListDir, ParentEntryAndRelativePaths) {
  // The root has no ".." entry, and child paths join with a single slash rather than "//".
  auto root = ListDir("/", false, true, "name", false);
  ASSERT_TRUE(root);
  ASSERT_FALSE(root->empty());
  EXPECT_FALSE((*root)[0].IsParent);
  EXPECT_EQ((*root)[0].Path, "/" + (*root)[0].Name);

  TempDir t;
  t.dir("docs");
  t.file("docs/x", 1);
  auto tmp = ListDir(t.path(), false, true, "name", false);
  ASSERT_TRUE(tmp);
  EXPECT_EQ((*tmp)[0].Path, fs::path(t.path()).parent_path().string());

  auto old = fs::current_path();
  // The working directory is restored before any ASSERT, so a failed check cannot leave later
  // tests running elsewhere.
  fs::current_path(t.path());
  // An empty path lists the current directory with no ".." and uses bare names as paths. A
  // relative path gives ".." the path "." and joins children as "docs/x".
  auto here = ListDir("", false, true, "name", false);
  auto docs = ListDir("docs", false, true, "name", false);
  fs::current_path(old);
  ASSERT_TRUE(here);
  EXPECT_EQ(names(*here), Names{"docs"});
  EXPECT_EQ((*here)[0].Path, "docs");
  ASSERT_TRUE(docs);
  EXPECT_EQ(names(*docs), (Names{"..", "x"}));
  EXPECT_EQ((*docs)[0].Path, ".");
  EXPECT_EQ((*docs)[1].Path, "docs/x");
}

TEST(ListDir, HiddenAndLinks) {
  TempDir t;
  t.dir("real");
  t.file(".profile", 1);
  ASSERT_EQ(symlink("real", (t / "lnk").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (t / "dangling").c_str()), 0);

  auto shown = ListDir(t.path(), false, true, "name", false);
  ASSERT_TRUE(shown);
  // Directories first puts "real" ahead. The links sort as files whatever they point to, and the
  // dangling one is listed rather than failing the whole call.
  EXPECT_EQ(names(*shown), (Names{"..", "real", "dangling", "lnk"}));
  const Entry& lnk = (*shown)[3];
  EXPECT_FALSE(lnk.IsDir);  // a link to a directory is not a directory
  EXPECT_TRUE(lnk.IsSymlink());
  // For a link, 4 is the length of its target text "real".
  EXPECT_EQ(lnk.Size, 4);  // the link's own size
  // The link is placed in the executable category, not treated as a directory.
  EXPECT_EQ(lnk.Category(), "executable");
  // A dangling link still lists, with its own change time as creation time.
  EXPECT_TRUE((*shown)[1].CreatedKnown);

  auto all = ListDir(t.path(), true, true, "name", false);
  ASSERT_TRUE(all);
  // With hidden files shown, ".profile" sorts first among the files because the dot precedes
  // letters, and ".." is not marked hidden.
  EXPECT_EQ(names(*all), (Names{"..", "real", ".profile", "dangling", "lnk"}));
  EXPECT_TRUE((*all)[2].IsHidden);
  EXPECT_FALSE((*all)[0].IsHidden);
}

TEST(ListDirCompact, RowsMatchListDir) {
  TempDir t;
  t.dir("Sub", 700);
  t.file("b.MD", 10, 1000);
  t.file(".hidden", 3, 2000);
  t.file("Ärger.txt", 5, 1500);
  ASSERT_EQ(symlink("Sub", (t / "lnk").c_str()), 0);
  // For every sort key, with hidden files shown, no directory grouping and reverse order, the
  // compact form must give the same rows, and Find returns the row index for each entry's
  // MatchKey.
  for (const char* by : {"name", "size", "modified", "created", "extension"}) {
    auto full = ListDir(t.path(), true, false, by, true);
    auto compact = ListDirCompact(t.path(), true, false, by, true);
    ASSERT_TRUE(full && compact);
    ASSERT_EQ(compact->size(), full->size());
    EXPECT_EQ(compact->Entries(), *full) << by;
    for (size_t i = 0; i < full->size(); ++i) {
      const Entry& e = (*full)[i];
      EXPECT_EQ(compact->Name(i), e.Name);
      EXPECT_EQ(compact->IsDir(i), e.IsDir);
      EXPECT_EQ(compact->Size(i), e.Size);
      EXPECT_EQ(compact->Find(e.MatchKey()), i) << e.Name;
    }
  }
  // A missing key gives index 0, the same value as the first row.
  EXPECT_EQ(ListDirCompact(t.path(), true, false, "name", false)->Find("nothing"), 0u);
  EXPECT_EQ(ListDirCompact(t.path(), true, false, "name", false)->Dir(), t.path());
}

TEST(ListDir, NameOrderMatchesLowerCasedComparison) {
  // Upper-case ASCII, non-ASCII and plain names sharing prefixes longer than
  // eight bytes, where the ordering falls back to the full keys.
  TempDir t;
  // The names mix cases, non-ASCII letters and punctuation such as '[' and '_', whose bytes fall
  // between upper- and lower-case ASCII, so any partial lower-casing would change the order.
  const Names files = {"LongCommonPrefix_b", "longcommonprefix_A", "LONGCOMMONPREFIX_c", "longcommonprefix_\u00e4",
                       "LongCommonPrefix_\u00c4b", "\u00c4rger", "\u00e4rger2", "zeta", "Zeta", "ZETA", "a[",
                       "A_", "B", "a", "ab", "AB~"};
  for (const auto& f : files) t.file(f, 1);
  for (bool reverse : {false, true}) {
    std::vector<Entry> want;
    for (const auto& f : files) {
      want.emplace_back();
      want.back().Name = f;
    }
    // The expected order applies compareEntries directly and breaks ties by raw bytes in both
    // directions, which ListDir must match.
    std::sort(want.begin(), want.end(), [&](const Entry& a, const Entry& b) {
      int c = compareEntries("name", a, b);
      if (c != 0) return reverse ? c > 0 : c < 0;
      return a.Name < b.Name;
    });
    auto r = ListDir(t.path(), false, false, "name", reverse);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), files.size() + 1);
    // The listing's ".." row is dropped because the expected list holds only the files.
    r->erase(r->begin());  // ".."
    EXPECT_EQ(names(*r), names(want)) << "reverse=" << reverse;
  }
}

TEST(ListDir, Errors) {
  TempDir t;
  t.file("f", 1);
  auto missing = ListDir(t / "missing", false, true, "name", false);
  ASSERT_FALSE(missing);
  // The error wraps the open failure in a "read dir" prefix, and core::IsNotExist still recognises
  // it.
  EXPECT_EQ(missing.error().Message(),
            "read dir " + (t / "missing") + ": open " + (t / "missing") + ": no such file or directory");
  EXPECT_TRUE(core::IsNotExist(missing.error()));

  auto notDir = ListDir(t / "f", false, true, "name", false);
  ASSERT_FALSE(notDir);
  // A regular file fails at open with "not a directory" instead of listing as empty.
  EXPECT_EQ(notDir.error().Message(),
            "read dir " + (t / "f") + ": open " + (t / "f") + ": not a directory");
}

TEST(ListDir, LargeDirectory) {
  // Enough names for the status calls to be shared out over threads.
  TempDir t;
  constexpr int kFiles = 20000;
  // Every seventh file gets three bytes, so the size sort has two large groups of ties.
  for (int i = 0; i < kFiles; ++i) {
    int fd = ::open((t / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    if (i % 7 == 0) {
      ASSERT_EQ(::write(fd, "abc", 3), 3);
    }
    ::close(fd);
  }
  auto r = ListDir(t.path(), false, true, "size", true);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), kFiles + 1u);
  EXPECT_TRUE((*r)[0].IsParent);
  for (size_t i = 1; i < r->size(); ++i) {
    const Entry& e = (*r)[i];
    ASSERT_EQ(e.Path, t / e.Name);
    if (i + 1 < r->size()) {
      const Entry& n = (*r)[i + 1];
      // Reverse size puts the 3-byte files first, and equal sizes are ordered by descending byte
      // order, e.g. "f7" before "f14".
      bool ordered = e.Size > n.Size || (e.Size == n.Size && e.Name > n.Name);
      ASSERT_TRUE(ordered) << e.Name << " " << n.Name;
    }
  }
}

// Builds an Entry in memory under "/p/"; a created value of zero leaves the creation time unknown.
Entry synth(std::string name, int64_t size, bool dir = false, int64_t created = 0) {
  Entry e;
  e.Name = name;
  e.Path = "/p/" + name;
  e.Extension = ext(name);
  e.Size = size;
  e.IsDir = dir;
  if (created) {
    e.CreatedAt = {created, 0};
    e.CreatedKnown = true;
  }
  return e;
}

TEST(SortEntries, SizeReverseKeepsGroups) {
  Entry parent = synth("..", 0, true);
  parent.IsParent = true;
  std::vector<Entry> es = {synth("f1", 5), synth("D1", 100, true), parent, synth("f2", 9),
                           synth("d2", 300, true), synth("B", 5), synth("a", 5)};
  // ".." stays first, the directories stay grouped ahead of the files, and each group is reversed
  // by size; the three 5-byte files then go by descending lower-cased name: f1, B, a.
  SortEntries(es, true, "size", true);
  EXPECT_EQ(names(es), (Names{"..", "d2", "D1", "f2", "f1", "B", "a"}));
}

TEST(SortEntries, CreatedUnknownLast) {
  std::vector<Entry> es = {synth("u1", 0), synth("old", 0, false, 100), synth("u2", 0),
                           synth("new", 0, false, 200)};
  // The newest creation time comes first and unknown times come last; reversing flips the whole
  // order, putting the unknown ones first, with u2 before u1.
  SortEntries(es, true, "created", false);
  EXPECT_EQ(names(es), (Names{"new", "old", "u1", "u2"}));
  SortEntries(es, true, "created", true);
  EXPECT_EQ(names(es), (Names{"u2", "u1", "old", "new"}));
}

TEST(SortEntries, EqualKeysKeepGivenOrder) {
  std::vector<Entry> es = {synth("readme", 1), synth("README", 1), synth("Readme", 1)};
  // All three names are equal once lower-cased, so both directions keep the given order.
  SortEntries(es, true, "name", false);
  EXPECT_EQ(names(es), (Names{"readme", "README", "Readme"}));
  SortEntries(es, true, "name", true);
  EXPECT_EQ(names(es), (Names{"readme", "README", "Readme"}));
}

TEST(Compare, Helpers) {
  EXPECT_EQ(cmpInt64(1, 2), -1);
  EXPECT_EQ(cmpInt64(2, 2), 0);
  EXPECT_EQ(cmpInt64(3, 2), 1);
  // cmpTimeDesc orders later times first and uses the nanoseconds when the seconds are equal.
  EXPECT_EQ(cmpTimeDesc({5, 1}, {5, 0}), -1);
  EXPECT_EQ(cmpTimeDesc({5, 0}, {5, 0}), 0);
  EXPECT_EQ(cmpTimeDesc({4, 9}, {5, 0}), 1);
  EXPECT_LT(compareEntries("name", synth("Äpfel", 0), synth("äpfel2", 0)), 0);
  EXPECT_EQ(compareEntries("name", synth("README", 0), synth("readme", 0)), 0);
  EXPECT_GT(compareEntries("size", synth("a", 2), synth("b", 1)), 0);
  // The extension is compared before the name, so "z.a" precedes "a.b".
  EXPECT_LT(compareEntries("extension", synth("z.a", 0), synth("a.b", 0)), 0);
}

TEST(FindSelected, FirstMatchOrZero) {
  std::vector<Entry> es = {synth("..", 0), synth("Docs", 0), synth("docs", 0), synth("Äb", 0)};
  // Matching ignores case, including for non-ASCII letters, and returns the first hit, so "Docs"
  // at index 1 wins over "docs"; no match or an empty list gives 0.
  EXPECT_EQ(FindSelected(es, "docs"), 1u);
  EXPECT_EQ(FindSelected(es, "äb"), 3u);
  EXPECT_EQ(FindSelected(es, "missing"), 0u);
  EXPECT_EQ(FindSelected({}, "x"), 0u);
}

TEST(DirectorySize, SumsApparentSizesWithoutFollowingLinks) {
  TempDir t;
  t.file("a", 5);
  t.dir("sub/deeper");
  t.file("sub/b", 7);
  t.file("sub/deeper/c", 11);
  t.dir("big");
  t.file("big/huge", 1000);
  ASSERT_EQ(symlink("big", (t / "sub/lnk").c_str()), 0);  // counts 3 bytes, not 1000
  // The link "sub/lnk" adds its own 3 bytes, the length of "big", and directories add nothing,
  // giving 7 + 11 + 3 = 21.
  auto s = DirectorySize(t / "sub");
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(*s, 7 + 11 + 3);
  // A regular file counts only its own size, and the root's sum of 1026 counts big/huge once,
  // through the real directory.
  EXPECT_EQ(*DirectorySize(t / "a"), 5);
  EXPECT_EQ(*DirectorySize(t.path()), 5 + 7 + 11 + 3 + 1000);

  auto missing = DirectorySize(t / "none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(core::IsNotExist(missing.error()));
  // A missing root fails at lstat, and the error is still recognised as not-exist.
  EXPECT_EQ(missing.error().Message(), "lstat " + (t / "none") + ": no such file or directory");

  core::CancelSource src;
  src.Cancel();
  // A token cancelled before the walk starts yields a cancellation error instead of a size.
  auto cancelled = DirectorySize(t.path(), src.Token());
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(core::IsCancelled(cancelled.error()));
}

TEST(StatBirthTime, KnownForFilesAndUnknownForMissing) {
  TempDir t;
  t.file("f", 1);
  // A freshly written file reports a birth time, and a missing path gives no value instead of an
  // error.
  EXPECT_TRUE(statBirthTime(t / "f").has_value());
  EXPECT_FALSE(statBirthTime(t / "missing").has_value());
}

}  // namespace
}  // namespace vfs
