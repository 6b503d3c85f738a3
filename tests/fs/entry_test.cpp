/*
 * Checks how vfs::Entry classifies and presents a file: its category, extension, display name,
 * match key and kind label, plus the HumanSize, Permissions, UnixPermBits, ShortTime and
 * CompactTime formatters. Entries are built in memory by the helper below, so no file system is
 * touched. Most tests run a table of cases and stream the input on failure so the failing row is
 * named.
 */
#include "fs/entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

namespace vfs {
namespace {

// Builds an entry under "/x/" whose extension comes from ext, so a case varies only name and mode;
// IsDir, IsParent and IsRemote stay false unless the test sets them.
Entry file(std::string name, FileMode mode = 0644) {
  Entry e;
  e.Name = name;
  e.Path = "/x/" + name;
  e.Extension = ext(name);
  e.Mode = mode;
  return e;
}

// The cases show that the first matching rule wins: parent before remote, directory before any
// extension, the names table and config extensions before text, text before video, then the media
// kinds, executable bits, and binary as the fallback.
TEST(Entry, CategoryFollowsRuleOrder) {
  struct Case {
    Entry e;
    std::string_view want;
  };
  Entry parent;
  parent.Name = "..";
  parent.IsParent = parent.IsDir = true;
  Entry remote = file("host");
  remote.IsRemote = true;
  Entry dir = file("src.txt", ModeDir | 0755);
  dir.IsDir = true;
  // Its mode carries ModeSymlink with all nine permission bits set, and IsDir is left false, so
  // the execute bits decide its category.
  Entry linkToDir = file("lnk", ModeSymlink | 0777);
  const Case cases[] = {
      {parent, "parent"},
      {remote, "remote"},
      {dir, "directory"},  // a directory wins over its text-like extension
      {file("Cargo.lock"), "config"},
      {file("notes.MD"), "text"},
      {file("script.ts"), "text"},  // text comes before video
      {file("Makefile"), "text"},
      {file("README"), "text"},
      {file("tmux.conf"), "config"},  // extension "conf" is checked first
      {file(".gitignore"), "binary"},  // the names table holds "gitignore" without the dot
      {file("Photo.JPG"), "image"},
      {file("doc.pdf"), "pdf"},
      {file("song.flac"), "audio"},
      {file("clip.mkv"), "video"},
      {file("a.tar.gz"), "archive"},
      {file("run", 0744), "executable"},
      {file("run.bin", 0700), "executable"},
      {file("data.bin"), "binary"},
      {linkToDir, "executable"},  // a link's own bits are all set; never a directory
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.Category(), c.want) << c.e.Name;
}

TEST(Entry, DotNamesAreNotInTheNamesTable) {
  // ".bashrc" has the extension "bashrc", which only the names table knows,
  // and the whole lower-cased name includes the dot: so it is not text.
  EXPECT_EQ(file(".bashrc").Category(), "binary");
  // Without the leading dot the whole lower-cased name is the table key "bashrc".
  EXPECT_EQ(file("bashrc").Category(), "text");
}

// Going by the cases, ext is the lower-cased text after the last dot of the last path component,
// empty for no dot or a trailing dot, and lower-casing covers non-ASCII letters too.
TEST(Entry, ExtensionRules) {
  const std::pair<std::string, std::string> cases[] = {
      {"archive.tar.gz", "gz"}, {".bashrc", "bashrc"}, {"README", ""},
      {"name.", ""},            {"Photo.JPG", "jpg"},  {"dir.d/file", ""},
      {"ÄRGER.ÜBER", "über"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(ext(name), want) << name;
}

TEST(Entry, NamesAndPredicates) {
  Entry d = file("Docs", ModeDir | 0755);
  d.IsDir = true;
  EXPECT_EQ(d.DisplayName(), "Docs/");
  EXPECT_FALSE(d.IsFile());
  // The directory's mode has 0755, yet IsExecutable is false for it.
  EXPECT_FALSE(d.IsExecutable());  // directories' x bits do not count
  Entry p;
  p.Name = "..";
  p.IsParent = p.IsDir = true;
  EXPECT_EQ(p.DisplayName(), "..");
  EXPECT_EQ(file("ÄBC.txt").MatchKey(), "äbc.txt");
  EXPECT_EQ(file("x").DisplayName(), "x");
  // A single execute bit for others is enough to make the entry executable.
  EXPECT_TRUE(file("x", 0001).IsExecutable());
}

// The label keeps the extension's original case ("JPG") and names only the last extension ("gz"
// for a.tar.gz); a name with no extension is labelled "file".
TEST(Entry, KindLabel) {
  Entry d = file("dir.x");
  d.IsDir = true;
  Entry p;
  p.IsParent = p.IsDir = true;
  EXPECT_EQ(kindLabel(p), "parent");
  EXPECT_EQ(kindLabel(d), "directory");
  EXPECT_EQ(kindLabel(file("README")), "file");
  EXPECT_EQ(kindLabel(file("Photo.JPG")), "JPG");
  EXPECT_EQ(kindLabel(file("a.tar.gz")), "gz");
}

// Each unit is 1024 of the one before and shows one decimal; 1048575 is one byte short of 1 MiB,
// so it stays in KB as 1024.0; above PB the number just grows, so 2^62 reads "4096.0 PB"; a
// negative size gives "?".
TEST(Entry, HumanSize) {
  const std::pair<int64_t, std::string> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1073741824, "1.0 GB"},
      {1099511627776, "1.0 TB"},
      {1125899906842624, "1.0 PB"},
      {int64_t{1} << 62, "4096.0 PB"},
      {-1, "?"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(HumanSize(n), want) << n;
}

TEST(Entry, Permissions) {
  const std::pair<mode_t, std::string> cases[] = {
      {S_IFREG | 0644, "-rw-r--r--"},
      {S_IFDIR | 0755, "drwxr-xr-x"},
      {S_IFLNK | 0777, "Lrwxrwxrwx"},
      {S_IFCHR | 0666, "Dcrw-rw-rw-"},
      {S_IFBLK | 0660, "Drw-rw----"},
      {S_IFREG | S_ISUID | 0755, "urwxr-xr-x"},
      {S_IFDIR | S_ISVTX | 01777, "dtrwxrwxrwx"},
      {S_IFIFO | 0600, "prw-------"},
      {S_IFSOCK | 0755, "Srwxr-xr-x"},
      {S_IFREG | S_ISGID | 0000, "g---------"},
  };
  for (const auto& [m, want] : cases) EXPECT_EQ(Permissions(FromUnixMode(m)), want) << std::oct << m;
  // The flag letters come before the nine rwx letters, in the order a, l, T, ?.
  EXPECT_EQ(Permissions(ModeAppend | ModeExclusive | ModeTemporary | ModeIrregular | 0400),
            "alT?r--------");
  // The setuid, setgid and sticky bits and the rwx bits come back unchanged after the round trip
  // through FileMode.
  EXPECT_EQ(UnixPermBits(FromUnixMode(S_IFREG | S_ISUID | S_ISGID | S_ISVTX | 0751)),
            static_cast<mode_t>(S_ISUID | S_ISGID | S_ISVTX | 0751));
}

TEST(Entry, Times) {
  // UTC makes the formatted local time independent of the machine's zone.
  setenv("TZ", "UTC", 1);
  tzset();
  struct tm tm = {};
  tm.tm_year = 2024 - 1900;
  // tm_mon counts from 0, so 2 is March.
  tm.tm_mon = 2;
  tm.tm_mday = 7;
  tm.tm_hour = 9;
  tm.tm_min = 5;
  tm.tm_sec = 59;
  // 999999999 ns past 09:05:59 still prints 09:05: the minutes are not rounded up.
  core::Timestamp t{timegm(&tm), 999999999};
  EXPECT_EQ(ShortTime(t), "2024-03-07 09:05");
  EXPECT_EQ(CompactTime(t), "03-07 09:05");
  // A default Timestamp is the zero instant, shown as "n/a".
  EXPECT_EQ(ShortTime({}), "n/a");
  EXPECT_EQ(CompactTime({}), "n/a");
  // Only the zero instant is unknown; a time of nanoseconds alone is not.
  EXPECT_EQ(ShortTime({0, 1}), "1970-01-01 00:00");
}

}  // namespace
}  // namespace vfs
