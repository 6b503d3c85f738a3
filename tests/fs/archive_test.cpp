#include "fs/archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/shell.h"
#include "core/file.h"
#include "core/path.h"
#include "fs_fixture.h"
#include "fs/copy.h"

namespace {

using namespace fstest;

using vfs::CopyProgress;

// Wraps s in single quotes, inside which the shell treats nothing as special. An embedded quote
// closes the string, adds an escaped quote and reopens it, so it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Runs a shell command; returns its exit status and standard output.
std::pair<int, std::string> Sh(const std::string& cmd) {
  // The C.UTF-8 locale fixes how tools print the non-ASCII names. The appended 2>/dev/null binds
  // only to the last command of cmd, so in a pipeline only its final stage is silenced.
  int st = -1;
  std::string out = testutil::Shell("export LC_ALL=C.UTF-8; " + cmd + " 2>/dev/null", &st);
  return {st, out};
}

// A final line without a newline is still returned; an empty string gives no lines.
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string line;
  while (std::getline(ss, line)) out.push_back(line);
  return out;
}

// Hand-made archives: the hostile cases no well-behaved tool writes.
struct TarBuilder {
  std::string out;
  // Appends one ustar header and, for a regular entry, its data padded to a whole 512-byte block.
  // A non-zero declaredSize goes into the size field but no data follows, so the caller must
  // append that content itself.
  void add(const std::string& name, char type, const std::string& data = "", const std::string& link = "",
           unsigned mode = 0644, uint64_t declaredSize = 0) {
    char h[512] = {};
    // put copies at most len bytes and leaves the rest zero, so a field filled to its full length
    // has no terminator.
    auto put = [&](size_t off, size_t len, const std::string& v) { memcpy(h + off, v.data(), std::min(len, v.size())); };
    // oct writes len - 1 zero-padded octal digits and leaves the last byte NUL; for example, mode
    // 0644 in an 8-byte field becomes 0000644 followed by NUL.
    auto oct = [&](size_t off, size_t len, uint64_t v) {
      std::string s(len - 1, '0');
      for (size_t i = len - 1; i-- > 0; v >>= 3) s[i] = static_cast<char>('0' + (v & 7));
      put(off, len, s);
    };
    put(0, 100, name);
    oct(100, 8, mode);
    oct(108, 8, 0);
    oct(116, 8, 0);
    // Only regular entries carry a size by default; links, directories and devices declare 0.
    oct(124, 12, declaredSize ? declaredSize : type == '0' ? data.size() : 0);
    oct(136, 12, 1700000000);
    // The checksum is summed with its own field set to spaces, as ustar requires.
    memset(h + 148, ' ', 8);
    h[156] = type;
    put(157, 100, link);
    put(257, 6, std::string("ustar\0", 6));
    put(263, 2, "00");
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    char cs[8];
    // %06o plus its NUL fills 7 bytes, so the field ends as six digits, a NUL and the space left
    // over from the memset.
    snprintf(cs, sizeof cs, "%06o", sum);
    memcpy(h + 148, cs, 7);
    out.append(h, 512);
    if (type == '0' && !declaredSize) {
      out += data;
      // Pads to the next 512-byte boundary: 4 bytes of data take 508 zeros, and 512 take none
      // because the outer % turns 512 into 0.
      out.append((512 - data.size() % 512) % 512, '\0');
    }
  }
  // Two zero blocks mark the end of the archive.
  std::string finish() { return out + std::string(1024, '\0'); }
};

// Bitwise CRC-32, the checksum zip entries carry, one bit per step. 0u - (c & 1u) is all ones when
// the low bit is set and zero otherwise, so the polynomial is XORed in only for odd c.
uint32_t Crc32(const std::string& s) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) {
    c ^= b;
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// Builds a zip of stored entries. body collects each local header followed by its data, and
// central collects the matching central-directory records. finish joins the two and adds the end
// record.
struct ZipBuilder {
  std::string body, central;
  int count = 0;
  static void u16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>((v >> 8) & 0xff);
  }
  static void u32(std::string& s, uint32_t v) {
    u16(s, v & 0xffff);
    u16(s, v >> 16);
  }
  // Stored (uncompressed) entry with a Unix mode.
  void add(const std::string& name, const std::string& data, uint32_t mode) {
    // off is where this entry's local header starts; the central record points back to it.
    uint32_t off = static_cast<uint32_t>(body.size());
    uint32_t crc = Crc32(data);
    u32(body, 0x04034b50);
    u16(body, 20);
    u16(body, 0);
    u16(body, 0);
    u16(body, 0);
    u16(body, 0x21);
    u32(body, crc);
    // The data is stored as it is, so the compressed and uncompressed sizes are both its length.
    u32(body, static_cast<uint32_t>(data.size()));
    u32(body, static_cast<uint32_t>(data.size()));
    u16(body, static_cast<uint32_t>(name.size()));
    u16(body, 0);
    body += name;
    body += data;
    u32(central, 0x02014b50);
    u16(central, 0x031e);
    u16(central, 20);
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u16(central, 0x21);
    u32(central, crc);
    u32(central, static_cast<uint32_t>(data.size()));
    u32(central, static_cast<uint32_t>(data.size()));
    u16(central, static_cast<uint32_t>(name.size()));
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    // The Unix mode goes in the high 16 bits of the external attributes; mode 0 leaves an entry
    // with no mode for the reader to apply.
    u32(central, mode << 16);
    u32(central, off);
    central += name;
    count++;
  }
  std::string finish() {
    std::string out = body + central;
    u32(out, 0x06054b50);
    u16(out, 0);
    u16(out, 0);
    u16(out, static_cast<uint32_t>(count));
    u16(out, static_cast<uint32_t>(count));
    u32(out, static_cast<uint32_t>(central.size()));
    // The central directory starts right after the bodies, so its offset is body.size().
    u32(out, static_cast<uint32_t>(body.size()));
    u16(out, 0);
    return out;
  }
};

class ArchiveTest : public ::testing::Test {
 protected:
  // umask 022 makes created modes predictable: a file asked for as 0644 or a directory asked for
  // as 0755 gets exactly that.
  void SetUp() override {
    umask(022);
    dir_ = MakeTempDir("duet-archive-test");
    ASSERT_FALSE(dir_.empty());
    src_ = dir_ + "/src";
    out_ = dir_ + "/out";
    ASSERT_TRUE(core::MkdirAll(src_, 0755));
    ASSERT_TRUE(core::MkdirAll(out_, 0755));
  }
  void TearDown() override { ASSERT_TRUE(vfs::removeAll(dir_, true)); }

  // A project tree with the awkward members.
  void MakeProject() {
    Write(src_ + "/proj/a.txt", "alpha\n");
    Write(src_ + "/proj/bin/run.sh", "#!/bin/sh\necho hi\n", 0755);
    Write(src_ + "/proj/Ünïcødé/名前.txt", "utf8 name\n");
    ASSERT_TRUE(core::MkdirAll(src_ + "/proj/empty", 0755));
    // A relative link, so it still names a.txt after unpacking elsewhere. The FIFO cannot go into
    // an archive and is missing from every listing.
    ASSERT_EQ(symlink("a.txt", (src_ + "/proj/link").c_str()), 0);
    ASSERT_EQ(mkfifo((src_ + "/proj/pipe").c_str(), 0644), 0);
  }

  std::string dir_, src_, out_;
  // A default token, never cancelled, for calls that must run to the end.
  core::CancelToken never_;
};

TEST(ArchiveNames, FormatWordsAndNames) {
  struct F {
    const char* word;
    const char* ext;
  } formats[] = {{"tar", ".tar"}, {" TGZ ", ".tar.gz"}, {"targz", ".tar.gz"}, {"tar.gz", ".tar.gz"},
                 {"zip", ".zip"}, {"", ".zip"},        {"rar", ".zip"}};
  // The word is trimmed and case-folded; an empty or unknown word falls back to .zip.
  for (const auto& f : formats) EXPECT_EQ(vfs::ArchiveFormat(f.word), f.ext) << f.word;

  struct N {
    std::vector<std::string> sources;
    const char* word;
    const char* name;
  } names[] = {
      {{"/home/u/photos"}, "zip", "photos.zip"},
      {{"/home/u/report.txt"}, "zip", "report.zip"},
      {{"/home/u/backup.tar.gz"}, "zip", "backup.tar.zip"},
      {{"/home/u/.bashrc"}, "zip", ".zip"},
      {{"/home/u/docs/a", "/home/u/docs/b"}, "tar", "docs.tar"},
      {{"/a", "/b"}, "tgz", "archive.tar.gz"},
      {{"a", "b"}, "zip", "archive.zip"},
  };
  // One source gives its base name with only the last extension replaced, so backup.tar.gz becomes
  // backup.tar.zip, and .bashrc, all extension, becomes .zip. Several sources take their common
  // parent's name, or archive when that parent is / or the names are relative.
  for (const auto& n : names) EXPECT_EQ(vfs::ArchiveName(n.sources, n.word), n.name) << n.sources[0];
}

TEST(ArchiveNames, SafeArchivePath) {
  struct C {
    const char* in;
    const char* clean;
    bool ok;
  } cases[] = {
      {"a/b.txt", "a/b.txt", true},  {"a/../b", "b", true},     {"./x//y/", "x/y", true},
      {"dir\\..\\x", "dir\\..\\x", true}, {"../evil", "../evil", false}, {"/etc/x", "/etc/x", false},
      {"a/../../x", "../x", false},  {"..", "..", false},       {".", ".", false},
      {"", ".", false},              {"/", "/", false},
  };
  // Absolute names, names that climb out after cleaning, and names that clean to . or / are
  // refused. A backslash is an ordinary character, so dir\..\x is a single component. The cleaned
  // form is compared only for accepted names.
  for (const auto& c : cases) {
    auto [clean, ok] = vfs::safeArchivePath(c.in);
    EXPECT_EQ(ok, c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(clean, c.clean) << c.in;
    }
  }
}

TEST_F(ArchiveTest, CreatedArchivesPassTheStandardTools) {
  MakeProject();
  const std::vector<std::string> want = {"proj/",          "proj/a.txt", "proj/bin/", "proj/bin/run.sh",
                                         "proj/empty/",    "proj/link",  "proj/Ünïcødé/",
                                         "proj/Ünïcødé/名前.txt"};
  struct Case {
    const char* file;
    const char* test;  // exits 0 on a sound archive
    const char* list;
  } cases[] = {
      {"p.zip", "unzip -t", "zipinfo -1"},
      {"p.tar", "tar tf", "tar tf"},
      {"p.tar.gz", "tar tzf", "tar tzf"},
  };
  // Each format is made by CreateArchive and then checked by the system's own tester and lister,
  // which show directories with a trailing slash and no FIFO.
  for (const auto& c : cases) {
    std::string target = out_ + "/" + c.file;
    std::vector<CopyProgress> snaps;
    auto s = vfs::CreateArchive(never_, {src_ + "/proj"}, target, [&](CopyProgress p) { snaps.push_back(p); });
    ASSERT_TRUE(s) << s.error().Message();
    for (const auto& p : snaps) EXPECT_EQ(p.Stage, "Archiving");
    auto [rc, _] = Sh(std::string(c.test) + " " + Quote(target));
    EXPECT_EQ(rc, 0) << c.file;
    auto [lrc, listing] = Sh(std::string(c.list) + " " + Quote(target));
    ASSERT_EQ(lrc, 0) << c.file;
    auto got = Lines(listing);
    std::sort(got.begin(), got.end());
    auto sorted = want;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(got, sorted) << c.file;

    // Read back by the standard tool: contents, modes, the link as a link.
    std::string x = dir_ + "/x-" + c.file;
    ASSERT_TRUE(core::MkdirAll(x, 0755));
    std::string unpack = std::string(c.file).ends_with(".zip") ? "unzip -q " + Quote(target) + " -d " + Quote(x)
                                                               : "tar xf " + Quote(target) + " -C " + Quote(x);
    ASSERT_EQ(Sh(unpack).first, 0) << unpack;
    EXPECT_EQ(Read(x + "/proj/Ünïcødé/名前.txt"), "utf8 name\n");
    EXPECT_EQ(Read(x + "/proj/bin/run.sh"), "#!/bin/sh\necho hi\n");
    EXPECT_EQ(Mode(x + "/proj/bin/run.sh") & 0777, 0755u);
    EXPECT_TRUE(S_ISLNK(Mode(x + "/proj/link"))) << c.file;
    EXPECT_TRUE(S_ISDIR(Mode(x + "/proj/empty")));
  }
  // zip: files deflated, directories stored.
  auto [rc, verbose] = Sh("zipinfo -v " + Quote(out_ + "/p.zip") + " | grep 'compression method'");
  ASSERT_EQ(rc, 0);
  EXPECT_NE(verbose.find("deflated"), std::string::npos);
  EXPECT_NE(verbose.find("none (stored)"), std::string::npos);
}

TEST_F(ArchiveTest, EntryNamesAreRelativeToTheCommonBase) {
  Write(src_ + "/docs/a", "a");
  Write(src_ + "/docs/b", "b");
  Write(src_ + "/docs/sub/c", "c");
  std::string target = out_ + "/" + vfs::ArchiveName({src_ + "/docs/a", src_ + "/docs/b"}, "zip");
  EXPECT_EQ(core::path::Base(target), "docs.zip");
  ASSERT_TRUE(vfs::CreateArchive(never_, {src_ + "/docs/a", src_ + "/docs/b"}, target, nullptr));
  // Entry names are relative to the sources' common parent and follow the order in which the
  // sources were given.
  EXPECT_EQ(Lines(Sh("zipinfo -1 " + Quote(target)).second), (std::vector<std::string>{"a", "b"}));
  // Sources from different depths: the shallower parent is the base.
  ASSERT_TRUE(vfs::CreateArchive(never_, {src_ + "/docs/sub/c", src_ + "/docs/a"}, out_ + "/m.tar", nullptr));
  EXPECT_EQ(Lines(Sh("tar tf " + Quote(out_ + "/m.tar")).second), (std::vector<std::string>{"sub/c", "a"}));
  // An empty directory alone is one entry.
  ASSERT_TRUE(core::MkdirAll(src_ + "/hollow", 0755));
  ASSERT_TRUE(vfs::CreateArchive(never_, {src_ + "/hollow"}, out_ + "/h.tar", nullptr));
  EXPECT_EQ(Lines(Sh("tar tf " + Quote(out_ + "/h.tar")).second), (std::vector<std::string>{"hollow/"}));
}

TEST_F(ArchiveTest, AnArchiveInsideItsSourceIsNotReadIntoItself) {
  Write(src_ + "/proj/a", std::string(100000, 'a'));
  for (const char* name : {"proj.zip", "proj.tar.gz"}) {
    std::string target = src_ + "/proj/" + name;
    ASSERT_TRUE(vfs::CreateArchive(never_, {src_ + "/proj"}, target, nullptr));
    auto entries = Lines(Sh(std::string(std::string(name).ends_with(".zip") ? "zipinfo -1 " : "tar tzf ") +
                            Quote(target))
                             .second);
    ASSERT_FALSE(entries.empty());
    for (const auto& e : entries) EXPECT_EQ(e.find(name), std::string::npos) << name;
  }
}

TEST_F(ArchiveTest, CreationErrors) {
  Write(src_ + "/a", "a");
  auto s = vfs::CreateArchive(never_, {src_ + "/a"}, out_ + "/x.rar", nullptr);
  ASSERT_FALSE(s);
  // The format is judged by the target's extension before anything is written, so no file appears.
  EXPECT_EQ(s.error().Message(), "unsupported archive format: .rar");
  EXPECT_FALSE(Exists(out_ + "/x.rar"));

  s = vfs::CreateArchive(never_, {src_ + "/a"}, out_ + "/missing/x.zip", nullptr);
  ASSERT_FALSE(s);
  // The open error is wrapped with a create prefix naming the target.
  EXPECT_EQ(s.error().Message(), "create " + out_ + "/missing/x.zip: open " + out_ +
                                     "/missing/x.zip: no such file or directory");

  s = vfs::CreateArchive(never_, {src_ + "/a", src_ + "/gone"}, out_ + "/x.zip", nullptr);
  ASSERT_FALSE(s);
  // A missing source fails at its stat, and the wrapped error still answers IsNotExist.
  EXPECT_TRUE(s.error().Message().starts_with("stat " + src_ + "/gone: ")) << s.error().Message();
  EXPECT_TRUE(core::IsNotExist(s.error()));
}

TEST_F(ArchiveTest, FailedOrCancelledCreationLeavesNoArchive) {
  // Incompressible data keeps the writer busy long past the first report.
  std::string noise(32 << 20, '\0');
  // A fixed seed gives the same data on every run, and 32 MiB is a multiple of 8, so the loop
  // fills every byte.
  std::mt19937_64 rng(7);
  for (size_t i = 0; i + 8 <= noise.size(); i += 8) {
    uint64_t v = rng();
    memcpy(&noise[i], &v, 8);
  }
  Write(src_ + "/big", noise);
  Write(src_ + "/z-after", "after");
  auto leftovers = [&] { return Lines(Sh("ls -A " + Quote(out_)).second); };
  for (const char* name : {"c.zip", "c.tar.gz"}) {
    core::CancelSource cs;
    int calls = 0;
    std::string target = out_ + "/" + name;
    // The callback cancels on its first call. calls == 1 shows that no snapshot follows the
    // cancel, and the empty listing shows that neither a partial archive nor any temporary file
    // remains.
    auto s = vfs::CreateArchive(cs.Token(), {src_ + "/big", src_ + "/z-after"}, target, [&](CopyProgress) {
      calls++;
      cs.Cancel();
    });
    ASSERT_FALSE(s) << name;
    EXPECT_EQ(s.error(), core::Cancelled());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << name;
  }
  // Cancelled before it starts, or a source missing: nothing either.
  core::CancelSource cs;
  cs.Cancel();
  auto s = vfs::CreateArchive(cs.Token(), {src_ + "/z-after"}, out_ + "/e.tar", nullptr);
  ASSERT_FALSE(s);
  EXPECT_TRUE(core::IsCancelled(s.error()));
  s = vfs::CreateArchive(never_, {src_ + "/z-after", src_ + "/gone"}, out_ + "/m.zip", nullptr);
  ASSERT_FALSE(s);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});

  // An archive already at the target survives a failed replacement intact,
  // and a successful one replaces it.
  ASSERT_TRUE(vfs::CreateArchive(never_, {src_ + "/z-after"}, out_ + "/keep.zip", nullptr));
  std::string before = Read(out_ + "/keep.zip");
  // Replacing keep.zip from a missing source fails, and the old archive stays byte for byte the
  // same.
  s = vfs::CreateArchive(never_, {src_ + "/gone"}, out_ + "/keep.zip", nullptr);
  ASSERT_FALSE(s);
  EXPECT_EQ(Read(out_ + "/keep.zip"), before);
  EXPECT_EQ(leftovers(), std::vector<std::string>{"keep.zip"});
  ASSERT_TRUE(vfs::CreateArchive(never_, {src_ + "/big"}, out_ + "/keep.zip", nullptr));
  EXPECT_EQ(Lines(Sh("zipinfo -1 " + Quote(out_ + "/keep.zip")).second), std::vector<std::string>{"big"});
}

TEST_F(ArchiveTest, ExtractsArchivesMadeByTheStandardTools) {
  MakeProject();
  unlink((src_ + "/proj/pipe").c_str());
  // A read-only file, showing that mode 0444 is kept and that a second unpack can still replace
  // the file.
  Write(src_ + "/proj/ro.txt", "read only", 0444);
  struct Case {
    const char* file;
    std::string make;
    bool linkAsFile;  // zip: a stored link comes out as a file holding its text
  } cases[] = {
      {"t.zip", "cd " + Quote(src_) + " && zip -qry " + Quote(out_ + "/t.zip") + " proj", true},
      {"t.tar", "tar cf " + Quote(out_ + "/t.tar") + " -C " + Quote(src_) + " proj", false},
      {"t.TGZ", "tar czf " + Quote(out_ + "/t.TGZ") + " -C " + Quote(src_) + " proj", false},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Sh(c.make).first, 0) << c.make;
    // The upper-case .TGZ still unpacks as tar.gz, so the extension is matched regardless of case.
    std::string archive = out_ + "/" + c.file;
    auto counted = vfs::countArchiveEntries(archive);
    // tar counts four regular files, and zip counts its stored link as a fifth. The byte total 6 +
    // 18 + 10 + 9 is the sizes of a.txt, run.sh, 名前.txt and ro.txt in both cases.
    EXPECT_EQ(counted.FilesTotal, c.linkAsFile ? 5 : 4) << c.file;
    EXPECT_EQ(counted.BytesTotal, 6 + 18 + 10 + 9) << c.file;

    std::string x = dir_ + "/x-" + c.file;
    std::vector<CopyProgress> snaps;
    auto s = vfs::ExtractArchiveToDir(never_, archive, x, [&](CopyProgress p) { snaps.push_back(p); });
    ASSERT_TRUE(s) << c.file << ": " << s.error().Message();
    // A tar's link is not created, and the result says so.
    EXPECT_EQ(s->Skipped, c.linkAsFile ? 0 : 1) << c.file;
    EXPECT_EQ(s->Notice(), c.linkAsFile ? "" : "Extracted with 1 entry skipped: proj/link") << c.file;
    EXPECT_EQ(Read(x + "/proj/a.txt"), "alpha\n");
    EXPECT_EQ(Read(x + "/proj/Ünïcødé/名前.txt"), "utf8 name\n") << c.file;
    EXPECT_EQ(Mode(x + "/proj/bin/run.sh") & 0777, 0755u);
    EXPECT_EQ(Mode(x + "/proj/ro.txt") & 0777, 0444u);
    EXPECT_TRUE(S_ISDIR(Mode(x + "/proj/empty")));
    if (c.linkAsFile) {
      EXPECT_TRUE(S_ISREG(Mode(x + "/proj/link")));
      EXPECT_EQ(Read(x + "/proj/link"), "a.txt");
    } else {
      EXPECT_FALSE(Exists(x + "/proj/link")) << c.file;
    }
    // There is one snapshot per extracted file: FilesDone counts up from 1, while bytes and path
    // stay unreported during extraction.
    ASSERT_EQ(static_cast<int64_t>(snaps.size()), counted.FilesTotal) << c.file;
    for (size_t i = 0; i < snaps.size(); i++) {
      EXPECT_EQ(snaps[i].FilesDone, static_cast<int64_t>(i + 1));
      // A tar.gz is counted while it is extracted: its totals may come
      // late, and until then none is claimed.
      if (snaps[i].TotalsKnown) {
        EXPECT_EQ(snaps[i].FilesTotal, counted.FilesTotal);
        EXPECT_EQ(snaps[i].BytesTotal, counted.BytesTotal);
      } else {
        EXPECT_TRUE(std::string(c.file).ends_with(".TGZ")) << c.file;
        EXPECT_EQ(snaps[i].FilesTotal, 0);
        EXPECT_EQ(snaps[i].BytesTotal, 0);
      }
      EXPECT_EQ(snaps[i].BytesDone, 0);
      EXPECT_EQ(snaps[i].CurrentPath, "");
      EXPECT_EQ(snaps[i].Stage, "Extracting data");
    }
    // Unpacking again over the same files replaces them.
    Write(x + "/proj/a.txt", "changed");
    // The second unpack goes over existing files, the 0444 ro.txt among them, and still succeeds.
    ASSERT_TRUE(vfs::ExtractArchiveToDir(never_, archive, x, nullptr));
    EXPECT_EQ(Read(x + "/proj/a.txt"), "alpha\n");
  }
}

TEST_F(ArchiveTest, HostileTarEntriesNeverEscapeTheTarget) {
  std::string outside = dir_ + "/outside";
  ASSERT_TRUE(core::MkdirAll(outside, 0755));
  Write(outside + "/keep", "untouched");
  std::string x = dir_ + "/x";
  ASSERT_TRUE(core::MkdirAll(x, 0755));
  // A link that was already in the target.
  ASSERT_EQ(symlink(outside.c_str(), (x + "/pre").c_str()), 0);

  // In order, the entries try each way out. They use a .. name and an absolute name, then a
  // symlink followed by a file through it, and a file through the link already in x. Next come a
  // plain file replacing that link, a link climbing two levels with a path through it, hard links
  // to outside and inside, and a FIFO and a character device.
  TarBuilder t;
  t.add("../evil", '0', "evil");
  t.add(outside + "/abs", '0', "abs");
  t.add("a/../b", '0', "bee");
  t.add("link", '2', "", outside);
  t.add("link/pwned", '0', "through link");
  t.add("pre/pwned", '0', "through old link");
  // pre/pwned comes before this entry, so while pre/pwned is read, pre is still the planted link.
  t.add("pre", '0', "now a file");
  t.add("up", '2', "", "../..");
  t.add("up/outside/keep", '0', "overwrite");
  t.add("hard-out", '1', "", outside + "/keep");
  t.add("hard-up", '1', "", "../outside/keep");
  t.add("hard-in", '1', "", "b");
  t.add("fifo", '6');
  t.add("chr", '3');
  Write(out_ + "/evil.tar", t.finish());

  auto s = vfs::ExtractArchiveToDir(never_, out_ + "/evil.tar", x, nullptr);
  ASSERT_TRUE(s) << s.error().Message();
  // Escapes, links, the entry under the old link, devices: none written, all counted.
  EXPECT_EQ(s->Skipped, 9);
  // The nine are ../evil, the absolute name, link, pre/pwned, up, hard-out, hard-up, fifo and chr;
  // the first of them in archive order is the one reported.
  EXPECT_EQ(s->FirstSkipped, "../evil");
  EXPECT_FALSE(Exists(dir_ + "/evil"));
  EXPECT_FALSE(Exists(outside + "/abs"));
  EXPECT_FALSE(Exists(outside + "/pwned"));
  EXPECT_EQ(Read(outside + "/keep"), "untouched");
  EXPECT_EQ(Read(x + "/b"), "bee");
  EXPECT_FALSE(S_ISLNK(Mode(x + "/link")));
  EXPECT_EQ(Read(x + "/link/pwned"), "through link");  // a plain directory inside
  EXPECT_FALSE(S_ISLNK(Mode(x + "/up")));
  EXPECT_EQ(Read(x + "/up/outside/keep"), "overwrite");  // made inside, as plain directories
  EXPECT_TRUE(S_ISREG(Mode(x + "/pre")));
  EXPECT_EQ(Read(x + "/pre"), "now a file");
  EXPECT_FALSE(Exists(x + "/hard-out"));
  EXPECT_FALSE(Exists(x + "/hard-up"));
  // A hard link to an entry inside the target comes out with b's content.
  EXPECT_EQ(Read(x + "/hard-in"), "bee");
  EXPECT_FALSE(Exists(x + "/fifo"));
  EXPECT_FALSE(Exists(x + "/chr"));
}

TEST_F(ArchiveTest, HostileZipEntriesNeverEscapeTheTarget) {
  std::string outside = dir_ + "/outside";
  ASSERT_TRUE(core::MkdirAll(outside, 0755));
  ZipBuilder z;
  z.add("../evil", "evil", 0100644);
  z.add(outside + "/abs", "abs", 0100644);
  z.add("a/../b", "bee", 0100644);
  z.add("zl", outside, 0120777);  // a symbolic link entry
  z.add("zl/pwned", "through link", 0100644);
  // Mode 0 gives no Unix mode, so the entry comes out 0644 under the fixture's umask.
  z.add("nomode", "plain", 0);
  z.add("d/", "", 040755);
  z.add("d/inner", "in", 0100600);
  Write(out_ + "/evil.zip", z.finish());

  std::string x = dir_ + "/x";
  auto s = vfs::ExtractArchiveToDir(never_, out_ + "/evil.zip", x, nullptr);
  ASSERT_TRUE(s) << s.error().Message();
  // ../evil, the absolute name, and zl/pwned under the file zl.
  EXPECT_EQ(s->Notice(), "Extracted with 3 entries skipped: ../evil");
  EXPECT_FALSE(Exists(dir_ + "/evil"));
  EXPECT_FALSE(Exists(outside + "/abs"));
  EXPECT_FALSE(Exists(outside + "/pwned"));
  EXPECT_EQ(Read(x + "/b"), "bee");
  EXPECT_TRUE(S_ISREG(Mode(x + "/zl")));
  EXPECT_EQ(Read(x + "/zl"), outside);
  EXPECT_EQ(Mode(x + "/nomode") & 0777, 0644u);
  EXPECT_EQ(Read(x + "/d/inner"), "in");
  EXPECT_EQ(Mode(x + "/d/inner") & 0777, 0600u);
}

TEST_F(ArchiveTest, DamagedArchivesFailCleanly) {
  Write(src_ + "/p/a", std::string(200000, 'a'));
  Write(src_ + "/p/b", "b");
  ASSERT_TRUE(vfs::CreateArchive(never_, {src_ + "/p"}, out_ + "/good.tar.gz", nullptr));
  ASSERT_TRUE(vfs::CreateArchive(never_, {src_ + "/p"}, out_ + "/good.zip", nullptr));
  std::string tgz = Read(out_ + "/good.tar.gz");
  std::string zip = Read(out_ + "/good.zip");
  // Half a tar.gz ends inside the compressed stream. Removing the zip's last 30 bytes cuts into
  // the records that close it.
  Write(out_ + "/cut.tar.gz", tgz.substr(0, tgz.size() / 2));
  Write(out_ + "/cut.zip", zip.substr(0, zip.size() - 30));
  std::string junk(4096, '\0');
  for (size_t i = 0; i < junk.size(); i++) junk[i] = static_cast<char>(i * 131 + 7);
  Write(out_ + "/junk.zip", junk);
  Write(out_ + "/junk.tar", junk);
  Write(out_ + "/junk.tgz", junk);
  Write(out_ + "/empty.zip", "");

  for (const char* name : {"cut.tar.gz", "cut.zip", "junk.zip", "junk.tar", "junk.tgz", "empty.zip"}) {
    std::string x = dir_ + "/x-" + name;
    auto s = vfs::ExtractArchiveToDir(never_, out_ + "/" + name, x, nullptr);
    ASSERT_FALSE(s) << name;
    // Says what is wrong, not that the format was unknown.
    const std::string& msg = s.error().Message();
    EXPECT_TRUE(msg.find("truncated") != std::string::npos || msg.find("damaged") != std::string::npos) << msg;
    // nrecognized matches both Unrecognized and unrecognized.
    EXPECT_EQ(msg.find("nrecognized"), std::string::npos) << msg;
    EXPECT_FALSE(msg.ends_with("archive error")) << msg;
    EXPECT_TRUE(s.error().Message().find(out_ + "/" + name) != std::string::npos) << s.error().Message();
    // Nothing beside the target directory.
    auto listing = Lines(Sh("ls -A " + Quote(dir_)).second);
    for (const auto& e : listing)
      EXPECT_TRUE(e == "src" || e == "out" || e.starts_with("x-")) << e;
    // Unpacking for browsing fails on the same archives.
    auto tmp = vfs::ExtractArchiveToTemp(out_ + "/" + name);
    EXPECT_FALSE(tmp) << name;
  }
}

TEST_F(ArchiveTest, ExtractionErrorsAndCancellation) {
  auto s = vfs::ExtractArchiveToDir(never_, out_ + "/x.rar", out_, nullptr);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "archive format is not supported: .rar");
  auto missing = vfs::ExtractArchiveToDir(never_, out_ + "/none.zip", out_, nullptr);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(core::IsNotExist(missing.error())) << missing.error().Message();

  for (int i = 0; i < 5; i++) Write(src_ + "/p/f" + std::to_string(i), "data");
  ASSERT_TRUE(vfs::CreateArchive(never_, {src_ + "/p"}, out_ + "/p.tar", nullptr));
  core::CancelSource cs;
  auto c = vfs::ExtractArchiveToDir(cs.Token(), out_ + "/p.tar", dir_ + "/x", [&](CopyProgress p) {
    // Snapshots come once per file, so cancelling at FilesDone == 2 stops before f2 and keeps f0
    // and f1 on disk.
    if (p.FilesDone == 2) cs.Cancel();
  });
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), core::Cancelled());
  EXPECT_TRUE(Exists(dir_ + "/x/p/f0"));  // what was written stays
  EXPECT_TRUE(Exists(dir_ + "/x/p/f1"));
  EXPECT_FALSE(Exists(dir_ + "/x/p/f2"));
}

TEST_F(ArchiveTest, ExtractToTemp) {
  std::string tmp = dir_ + "/tmp";
  ASSERT_TRUE(core::MkdirAll(tmp, 0755));
  const char* old = getenv("TMPDIR");
  std::string oldTmp = old ? old : "";
  // TMPDIR chooses where ExtractArchiveToTemp makes its directory. It is restored before the first
  // assertion, so a failing ASSERT cannot leave it changed for later tests.
  setenv("TMPDIR", tmp.c_str(), 1);
  Write(src_ + "/p/a", "a");
  ASSERT_TRUE(vfs::CreateArchive(never_, {src_ + "/p"}, out_ + "/p.zip", nullptr));
  auto d = vfs::ExtractArchiveToTemp(out_ + "/p.zip");
  Write(out_ + "/bad.zip", "not a zip");
  auto bad = vfs::ExtractArchiveToTemp(out_ + "/bad.zip");
  auto rar = vfs::ExtractArchiveToTemp(out_ + "/p.rar");
  if (old)
    setenv("TMPDIR", oldTmp.c_str(), 1);
  else
    unsetenv("TMPDIR");
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_TRUE(core::path::Base(*d).starts_with("duet-archive-"));
  EXPECT_EQ(core::path::Dir(*d), tmp);
  EXPECT_EQ(Mode(*d) & 0777, 0700u);
  EXPECT_EQ(Read(*d + "/p/a"), "a");
  EXPECT_FALSE(bad);
  ASSERT_FALSE(rar);
  EXPECT_EQ(rar.error().Message(), "archive format is not supported: .rar");
  // Only the successful one is left.
  EXPECT_EQ(Lines(Sh("ls -A " + Quote(tmp)).second), (std::vector<std::string>{core::path::Base(*d)}));
}

TEST_F(ArchiveTest, CorruptGzipDataIsAnError) {
  std::string text;
  for (int i = 0; i < 20000; i++) text += "line " + std::to_string(i) + "\n";
  for (int i = 0; i < 9; i++) Write(src_ + "/p/f" + std::to_string(i), text);
  ASSERT_EQ(Sh("tar czf " + Quote(out_ + "/good.tgz") + " -C " + Quote(src_) + " p").first, 0);
  std::string good = Read(out_ + "/good.tgz");
  // One flipped byte in the trailer's checksum, and one in the compressed
  // data: gzip itself rejects both.
  std::string badCrc = good, badData = good;
  // The last 8 bytes of a gzip stream are the CRC-32 of the data followed by its length, so size -
  // 8 hits the checksum; the other flip lands in the deflate data.
  badCrc[badCrc.size() - 8] ^= 0x55;
  badData[badData.size() / 2] ^= 0x01;
  Write(out_ + "/crc.tgz", badCrc);
  Write(out_ + "/data.tgz", badData);
  for (const char* name : {"crc.tgz", "data.tgz"}) {
    std::string archive = out_ + "/" + name;
    EXPECT_NE(Sh("gzip -t " + Quote(archive)).first, 0) << name;
    // Runs with and without a progress callback, because with one the tar.gz is also counted while
    // it is extracted, and either reader must report the damage.
    for (bool progress : {false, true}) {
      std::string x = dir_ + "/x-" + name;
      vfs::ProgressCallback cb;
      if (progress) cb = [](CopyProgress) {};
      auto s = vfs::ExtractArchiveToDir(never_, archive, x, cb);
      ASSERT_FALSE(s) << name;
      EXPECT_TRUE(s.error().Message().starts_with("read " + archive + ": the compressed data is damaged"))
          << s.error().Message();
    }
    auto tmp = vfs::ExtractArchiveToTemp(archive);
    EXPECT_FALSE(tmp) << name;
  }
  // The sound one still extracts, every file intact.
  auto ok = vfs::ExtractArchiveToDir(never_, out_ + "/good.tgz", dir_ + "/x-good", nullptr);
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->Skipped, 0);
  for (int i = 0; i < 9; i++) EXPECT_EQ(Read(dir_ + "/x-good/p/f" + std::to_string(i)), text);
  // Several gzip members one after another are one stream.
  Write(out_ + "/one.tar", Read(out_ + "/good.tgz"));
  std::string tarData = Sh("gzip -dc " + Quote(out_ + "/good.tgz")).second;
  Write(out_ + "/raw.tar", tarData);
  // The raw tar is split at byte 100000, mid-entry. Each half is compressed on its own and
  // appended, giving a file of two gzip members.
  ASSERT_EQ(Sh("head -c 100000 " + Quote(out_ + "/raw.tar") + " | gzip > " + Quote(out_ + "/multi.tgz") +
               " && tail -c +100001 " + Quote(out_ + "/raw.tar") + " | gzip >> " + Quote(out_ + "/multi.tgz"))
                .first,
            0);
  auto multi = vfs::ExtractArchiveToDir(never_, out_ + "/multi.tgz", dir_ + "/x-multi", nullptr);
  ASSERT_TRUE(multi) << multi.error().Message();
  // Each file holds 208890 bytes of text, so f8 lies wholly past byte 100000, in the second
  // member; reading it shows the stream went on past the first member's end.
  EXPECT_EQ(Read(dir_ + "/x-multi/p/f8"), text);
}

TEST_F(ArchiveTest, EntriesUnderALinkedDirectoryAreReportedAsSkipped) {
  std::string outside = dir_ + "/outside";
  ASSERT_TRUE(core::MkdirAll(outside, 0755));
  std::string x = dir_ + "/x";
  ASSERT_TRUE(core::MkdirAll(x, 0755));
  ASSERT_EQ(symlink(outside.c_str(), (x + "/docs").c_str()), 0);
  TarBuilder t;
  t.add("./", '5');
  t.add("docs/", '5');
  t.add("docs/a.txt", '0', "a");
  t.add("docs/b.txt", '0', "b");
  t.add("readme", '0', "r");
  Write(out_ + "/docs.tar", t.finish());
  std::vector<CopyProgress> snaps;
  auto s = vfs::ExtractArchiveToDir(never_, out_ + "/docs.tar", x, [&](CopyProgress p) { snaps.push_back(p); });
  ASSERT_TRUE(s) << s.error().Message();
  // The docs/ directory entry and its two files are skipped because docs is a link, and the name
  // is reported without its trailing slash.
  EXPECT_EQ(s->Skipped, 3);
  EXPECT_EQ(s->FirstSkipped, "docs");
  EXPECT_EQ(s->Notice(), "Extracted with 3 entries skipped: docs");
  EXPECT_EQ(Read(x + "/readme"), "r");  // the rest is written
  EXPECT_FALSE(Exists(outside + "/a.txt"));
  EXPECT_TRUE(S_ISLNK(Mode(x + "/docs")));
  ASSERT_FALSE(snaps.empty());
  EXPECT_TRUE(snaps.back().TotalsKnown);
  // FilesTotal 3 counts docs/a.txt, docs/b.txt and readme; the two directory entries are not
  // files.
  EXPECT_EQ(snaps.back().FilesTotal, 3);
}

TEST_F(ArchiveTest, CancelInsideOneHugeTarGzMemberIsSeenAtOnce) {
  // A 16 GiB member made of 256 gzip members of 64 MiB of zeros each (a few
  // MiB on disk). Its name is refused, so nothing is written: all the time
  // goes to decompressing, which the extraction and the side count share.
  const uint64_t chunk = 64ull << 20, chunks = 256;
  ASSERT_EQ(Sh("head -c " + std::to_string(chunk) + " /dev/zero | gzip -1 > " + Quote(out_ + "/zeros.gz")).first, 0);
  TarBuilder head;
  // The header declares chunk * chunks bytes but writes none of them. The zero members appended
  // next supply that content, and tail, two zero blocks, ends the tar.
  head.add("../huge", '0', "", "", 0644, chunk * chunks);
  Write(out_ + "/head", head.out);
  Write(out_ + "/tail", std::string(1024, '\0'));
  ASSERT_EQ(Sh("gzip -c " + Quote(out_ + "/head") + " > " + Quote(out_ + "/huge.tgz")).first, 0);
  {
    std::string zeros = Read(out_ + "/zeros.gz");
    std::ofstream o(out_ + "/huge.tgz", std::ios::binary | std::ios::app);
    // Concatenated gzip members form one stream, so the gzipped header, 256 copies of the zeros
    // member and the gzipped tail read as a single tar.
    for (uint64_t i = 0; i < chunks; i++) o << zeros;
  }
  ASSERT_EQ(Sh("gzip -c " + Quote(out_ + "/tail") + " >> " + Quote(out_ + "/huge.tgz")).first, 0);

  // Runs both with and without a callback, since either way this member must be decompressed; the
  // cancel comes 300 ms in, from another thread.
  for (bool progress : {true, false}) {
    core::CancelSource cs;
    std::thread canceller([&] {
      usleep(300000);
      cs.Cancel();
    });
    auto t0 = std::chrono::steady_clock::now();
    vfs::ProgressCallback cb;
    if (progress) cb = [](CopyProgress) {};
    auto s = vfs::ExtractArchiveToDir(cs.Token(), out_ + "/huge.tgz", dir_ + "/x", cb);
    auto took = std::chrono::steady_clock::now() - t0;
    canceller.join();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), core::Cancelled());
    // A hang check, not a speed goal: reading the whole member takes many
    // seconds, a cancel seen inside it returns at once.
    EXPECT_LT(took, std::chrono::seconds(3)) << "progress=" << progress;
  }
}

TEST_F(ArchiveTest, ZipKeepsNamesThatAreNotUtf8) {
  // \xe9 on its own is not valid UTF-8 while the second name is, so the two are distinct files
  // with distinct bytes.
  const std::string latin1 = "caf\xe9.txt";
  const std::string utf8 = "caf\xc3\xa9.txt";
  Write(src_ + "/n/" + latin1, "latin1");
  Write(src_ + "/n/" + utf8, "utf8");
  ASSERT_TRUE(vfs::CreateArchive(never_, {src_ + "/n"}, out_ + "/n.zip", nullptr));
  std::string zip = Read(out_ + "/n.zip");
  EXPECT_EQ(zip.find("\xef\xbf\xbd"), std::string::npos);  // no U+FFFD stand-in
  // The general purpose flags of each local header: bit 11 says UTF-8.
  auto flagsOf = [&](const std::string& name) -> int {
    // The first match is in the local header, which precedes the central directory. That header
    // has a fixed 30 bytes before the name, starting with PK\x03\x04, and its flags sit
    // little-endian at offsets 6 and 7.
    size_t at = zip.find("n/" + name);
    if (at == std::string::npos || at < 30) return -1;
    size_t h = at - 30;
    if (zip.compare(h, 4, "PK\x03\x04") != 0) return -1;
    return static_cast<unsigned char>(zip[h + 6]) | (static_cast<unsigned char>(zip[h + 7]) << 8);
  };
  ASSERT_NE(flagsOf(latin1), -1);
  ASSERT_NE(flagsOf(utf8), -1);
  EXPECT_EQ(flagsOf(latin1) & 0x800, 0);
  EXPECT_NE(flagsOf(utf8) & 0x800, 0);
  EXPECT_EQ(Sh("unzip -tq " + Quote(out_ + "/n.zip")).first, 0);
  // Read back byte for byte.
  auto s = vfs::ExtractArchiveToDir(never_, out_ + "/n.zip", dir_ + "/x", nullptr);
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(Read(dir_ + "/x/n/" + latin1), "latin1");
  EXPECT_EQ(Read(dir_ + "/x/n/" + utf8), "utf8");
}

// An unpack over files the user has keeps each old file until its new one
// is complete: a damaged archive leaves the file it broke off in as it was.
TEST_F(ArchiveTest, ADamagedUnpackKeepsTheFilesThatWereThere) {
  TarBuilder t;
  t.add("a.txt", '0', "new a");
  t.add("b.txt", '0', std::string(100000, 'x'));
  std::string tar = t.finish();
  // 512 * 3 + 50000 keeps a's header, a's padded data block, b's header and half of b's 100000
  // bytes.
  Write(out_ + "/cut.tar", tar.substr(0, 512 * 3 + 50000));
  ZipBuilder z;
  z.add("a.txt", "new a", 0100644);
  z.add("b.txt", std::string(100000, 'x'), 0100644);
  std::string zip = z.finish();
  // The first run of 100 x's is the start of b's data, so + 5000 lands inside it.
  zip[zip.find(std::string(100, 'x')) + 5000] = 'y';  // the second entry's checksum fails
  Write(out_ + "/bad.zip", zip);
  for (const char* name : {"cut.tar", "bad.zip"}) {
    const std::string x = dir_ + "/x-" + name;
    Write(x + "/a.txt", "old a");
    Write(x + "/b.txt", "old b");
    auto s = vfs::ExtractArchiveToDir(never_, out_ + "/" + name, x, nullptr);
    ASSERT_FALSE(s) << name;
    EXPECT_EQ(Read(x + "/a.txt"), "new a") << name;  // complete before the damage
    EXPECT_EQ(Read(x + "/b.txt"), "old b") << name;
    // No temporary or half-written file is left beside the two originals.
    EXPECT_EQ(Lines(Sh("ls -A " + Quote(x)).second), (std::vector<std::string>{"a.txt", "b.txt"})) << name;
  }
}

// A header that fails its checksum loses an entry: never a clean unpack,
// neither into a directory nor for browsing.
TEST_F(ArchiveTest, ADamagedTarHeaderIsNotAnExtractedArchive) {
  TarBuilder t;
  t.add("one.txt", '0', "1");
  t.add("two.txt", '0', "2");
  t.add("three.txt", '0', "3");
  std::string tar = t.finish();
  // The first entry's header and its one data block fill bytes 0 to 1023, so the second header
  // starts at 1024, with its checksum field at offset 148.
  tar[1024 + 148] ^= 1;  // the second header's checksum
  Write(out_ + "/bad.tar", tar);
  // When the system tar is present, it confirms the header is bad by reporting that it skipped to
  // the next header.
  if (Sh("command -v tar").first == 0) {
    EXPECT_NE(Sh("tar -tf " + Quote(out_ + "/bad.tar") + " 2>&1 >/dev/null | grep -c 'Skipping to next header'")
                  .second,
              "0\n");
  }
  auto s = vfs::ExtractArchiveToDir(never_, out_ + "/bad.tar", dir_ + "/x", [](CopyProgress) {});
  EXPECT_FALSE(s);
  EXPECT_FALSE(vfs::ExtractArchiveToTemp(out_ + "/bad.tar"));

  // An entry without a name is left out and said so, not taken for ".".
  TarBuilder n;
  n.add("", '0', "nameless");
  n.add("ok.txt", '0', "ok");
  Write(out_ + "/nameless.tar", n.finish());
  auto r = vfs::ExtractArchiveToDir(never_, out_ + "/nameless.tar", dir_ + "/y", nullptr);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Skipped, 1);
  EXPECT_EQ(Read(dir_ + "/y/ok.txt"), "ok");
}

// A cancel throws the archive away as it is: the entry under way is not
// padded out to its declared size first (a huge file meant seconds of
// zeros). What the process wrote in all stays far below that size.
TEST_F(ArchiveTest, CancelledCreationWritesNoPadding) {
  constexpr off_t kSize = off_t{4} << 30;
  {
    core::UniqueFd f(open((src_ + "/huge").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(f.Valid());
    ASSERT_EQ(ftruncate(f.Get(), kSize), 0);  // a hole: cheap to read
  }
  // wchar in /proc/self/io counts the bytes this process passed to write calls on any file, so the
  // difference bounds what creation wrote.
  auto written = [] {
    std::string io = Read("/proc/self/io");
    size_t at = io.find("wchar: ");
    // 7 is the length of "wchar: ", and -1 means the field was not found.
    return at == std::string::npos ? int64_t{-1} : std::stoll(io.substr(at + 7));
  };
  for (const char* name : {"h.tar", "h.tar.gz"}) {
    core::CancelSource cs;
    int64_t before = written();
    ASSERT_GE(before, 0);
    auto s = vfs::CreateArchive(cs.Token(), {src_ + "/huge"}, out_ + "/" + name, [&](CopyProgress p) {
      // Cancels as soon as any data has been reported; from then on, the whole run must have
      // written less than 1 GiB of the 4 GiB entry.
      if (p.BytesDone > 0) cs.Cancel();
    });
    ASSERT_FALSE(s);
    EXPECT_TRUE(core::IsCancelled(s.error()));
    EXPECT_LT(written() - before, int64_t{1} << 30) << name;
    EXPECT_EQ(Lines(Sh("ls -A " + Quote(out_)).second), std::vector<std::string>{}) << name;
  }
}

// A zip entry whose local header names it otherwise than the central
// directory (what every listing shows) is damaged: it is not written under
// either name, and the unpack says so.
TEST_F(ArchiveTest, ZipEntryNamedTwoWaysIsReportedDamaged) {
  ZipBuilder z;
  z.add("orig/f0.bin", "zero", 0100644);
  z.add("orig/f1.bin", "one", 0100644);
  std::string zip = z.finish();
  // Both names are 11 bytes, so the swap keeps every offset and size. The first match is the local
  // header, which leaves the central name as it was.
  zip.replace(zip.find("orig/f0.bin"), 11, "orig/f0tbin");  // the local header comes first
  Write(out_ + "/two.zip", zip);
  auto r = vfs::ExtractArchiveToDir(never_, out_ + "/two.zip", dir_ + "/x", nullptr);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Skipped, 1);
  // The skipped entry is reported under its central-directory name.
  EXPECT_EQ(r->FirstSkipped, "orig/f0.bin");
  EXPECT_EQ(Lines(Sh("ls -A " + Quote(dir_ + "/x/orig")).second), std::vector<std::string>{"f1.bin"});
}

// Pipes, sockets and devices cannot go into an archive: they are left out
// and reported, as a copy reports what it could not recreate.
TEST_F(ArchiveTest, SpecialFilesLeftOutAreReported) {
  MakeProject();
  auto r = vfs::CreateArchive(never_, {src_ + "/proj"}, out_ + "/p.tar", nullptr);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Skipped, 1);
  EXPECT_EQ(r->FirstSkipped, src_ + "/proj/pipe");
  EXPECT_EQ(r->Notice(), "Archived with 1 entry skipped: " + src_ + "/proj/pipe");
  ASSERT_EQ(mkfifo((src_ + "/lone").c_str(), 0644), 0);
  // A FIFO named directly as a source, beside a regular file, is skipped the same way in a zip.
  r = vfs::CreateArchive(never_, {src_ + "/lone", src_ + "/proj/a.txt"}, out_ + "/q.zip", nullptr);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Skipped, 1);
}

}  // namespace

