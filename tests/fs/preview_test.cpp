/*
 * Checks how vfs::BuildPreview turns a listed entry into a preview. It covers kind detection from
 * file content, text highlighting with tab expansion and byte limits, error previews, directory
 * listings with their row layout and limits, icons, and the split between a partly coloured first
 * build and a later FinishPreview. The PreviewTest fixture gives each test its own temporary
 * directory and builds entries through a real vfs::ListDir call, so every preview starts from the
 * same Entry fields a pane would hold. Some tests call helpers such as buildDirectoryPreview,
 * previewIcon and hasControls directly to check row text and byte scanning.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/text.h"
#include "fs/preview.h"
#include "fs/scan.h"

namespace fs = std::filesystem;

namespace {

// A byte string literal with its embedded zero bytes.
template <size_t N>
std::string bytes(const char (&s)[N]) {
  // N counts the literal's terminating zero, so N - 1 drops only that terminator and keeps every
  // embedded zero byte; building from a plain const char* would stop at the first zero.
  return std::string(s, N - 1);
}

class PreviewTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep concurrent test processes and different tests from
    // sharing one directory.
    dir_ = fs::temp_directory_path() / ("duet-preview-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clearing first removes leftovers from an earlier run that stopped before TearDown.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& data) {
    auto p = dir_ / name;
    // Creating the parents lets names like "list/a.txt" put files into subdirectories.
    fs::create_directories(p.parent_path());
    // Binary mode writes the bytes unchanged, and the temporary stream is flushed and closed at
    // the end of the statement, before any preview reads the file.
    std::ofstream(p, std::ios::binary) << data;
    return p.string();
  }

  // The entry as a pane would hold it: from a real listing.
  vfs::Entry entry(const std::string& name, const fs::path& in = {}) {
    const fs::path d = in.empty() ? dir_ : in;
    // Hidden files are shown so that any written name can be found; on a miss the test is marked
    // failed and a default Entry comes back.
    auto listed = vfs::ListDir(d.string(), true, true, "name", false);
    EXPECT_TRUE(listed);
    for (const auto& e : *listed) {
      if (e.Name == name) return e;
    }
    ADD_FAILURE() << "no entry " << name;
    return {};
  }

  fs::path dir_;
};

TEST(IsBinarySample, ZeroBytesAndControlShare) {
  auto withControls = [](int n) {
    std::string s(100, 'a');
    // Control bytes go at every ninth position of a 100-byte sample, so ten of them stay text
    // while eleven make it binary, which puts the threshold between ten and eleven per hundred
    // bytes.
    for (int i = 0; i < n; ++i) s[i * 9] = static_cast<char>(1 + i % 8);
    return s;
  };
  EXPECT_FALSE(vfs::IsBinarySample(""));
  // A single zero byte on its own is enough to make a sample binary.
  EXPECT_TRUE(vfs::IsBinarySample(std::string(1, '\0')));
  EXPECT_TRUE(vfs::IsBinarySample(bytes("plain text\0more")));
  EXPECT_FALSE(vfs::IsBinarySample(withControls(10)));
  EXPECT_TRUE(vfs::IsBinarySample(withControls(11)));
  // Tab, line feed, vertical tab, form feed, return and bytes above 31 never count.
  EXPECT_FALSE(vfs::IsBinarySample("\t\n\v\f\r\t\n\v\f\r"));
  EXPECT_FALSE(vfs::IsBinarySample("\x7f\x80\xff\xc3\xa4"));
  // Two escape bytes make up the whole sample, so control bytes count even in a very short input.
  EXPECT_TRUE(vfs::IsBinarySample("\x1b\x1b"));
}

TEST_F(PreviewTest, FileKinds) {
  const std::string pngBytes = [] {
    // 1x1 PNG: signature and IHDR with a valid CRC.
    return bytes(
        "\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00\x00\x1f\x15\xc4\x89"
        "\x00\x00\x00\x0aIDATx\x9c\x63\x00\x01\x00\x00\x05\x00\x01\x0d\x0a\x2d\xb4\x00\x00\x00\x00IEND\xae\x42\x60\x82");
  }();
  struct Case {
    std::string name, data;
    vfs::PreviewKind kind;
  } cases[] = {
      {"empty.txt", "", vfs::PreviewKind::Text},
      {"zero.txt", bytes("some text\0more text"), vfs::PreviewKind::Binary},
      {"notes.txt", pngBytes, vfs::PreviewKind::Image},
      {"pic.bmp", bytes("BM\x3a\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\x18\0") +
                      std::string(28, '\0'),
       vfs::PreviewKind::Binary},
      {"pic.webp", bytes("RIFF\x1a\0\0\0WEBPVP8L\x0d\0\0\0\x2f\0\0\0\x10\x07\x10\x11\x11\x88\x88\xfe\x07\0"),
       vfs::PreviewKind::Binary},
      {"logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"><rect/></svg>\n",
       vfs::PreviewKind::Text},
  };
  // The PNG bytes are stored under a .txt name and still come out as Image, so detection reads
  // content rather than the extension; of these samples, the BMP and WebP ones come out as Binary.
  for (const auto& c : cases) {
    write(c.name, c.data);
    auto p = vfs::BuildPreview(entry(c.name), vfs::PreviewOptions{});
    EXPECT_EQ(p.Kind, c.kind) << c.name;
    EXPECT_EQ(p.Title, c.name);
    EXPECT_TRUE(p.Entries.empty());
  }

  auto empty = vfs::BuildPreview(entry("empty.txt"), {});
  EXPECT_EQ(empty.Body, "");
  EXPECT_EQ(empty.PlainBody, "");

  auto bin = vfs::BuildPreview(entry("zero.txt"), {});
  // Binary previews carry a fixed message, and PlainBody mirrors Body.
  EXPECT_EQ(bin.Body, "Binary file detected.\n\nSafe inline preview is disabled for this file type.");
  EXPECT_EQ(bin.PlainBody, bin.Body);

  auto img = vfs::BuildPreview(entry("notes.txt"), {});
  EXPECT_EQ(img.Metadata.ImageFormat, "png");
  EXPECT_EQ(img.Metadata.ImageSize, "1x1");
  // An image leaves both bodies empty; only the metadata format and size are filled in.
  EXPECT_EQ(img.Body, "");
  EXPECT_EQ(img.PlainBody, "");

  auto svg = vfs::BuildPreview(entry("logo.svg"), {});
  // SVG is handled as highlighted text: Body holds 24-bit foreground colour escapes, while
  // PlainBody keeps the source byte for byte.
  EXPECT_NE(svg.Body.find("\x1b[38;2;"), std::string::npos);
  EXPECT_EQ(svg.PlainBody, cases[5].data);
}

TEST_F(PreviewTest, TextTabsMetadataAndLimit) {
  write("main.cpp", "int main() {\n\treturn 0;\n}\n");
  write("plain.txt", "a\tb\n");
  ::chmod((dir_ / "plain.txt").c_str(), 0644);

  auto code = vfs::BuildPreview(entry("main.cpp"), {});
  EXPECT_EQ(code.Kind, vfs::PreviewKind::Text);
  // A tab expands to four spaces in PlainBody, and the coloured Body holds no tab either.
  EXPECT_EQ(code.PlainBody, "int main() {\n    return 0;\n}\n");
  EXPECT_EQ(code.Body.find('\t'), std::string::npos);
  EXPECT_NE(code.Body.find("\x1b["), std::string::npos);

  const vfs::Entry e = entry("plain.txt");
  auto plain = vfs::BuildPreview(e, {});
  EXPECT_EQ(plain.PlainBody, "a    b\n");
  // A .txt file gets no colour, so Body equals PlainBody.
  EXPECT_EQ(plain.Body, "a    b\n");
  const vfs::Metadata& m = plain.Metadata;
  EXPECT_EQ(m.Path, (dir_ / "plain.txt").string());
  EXPECT_EQ(m.Kind, "txt");
  // Size is the file's byte count, 4 for "a\tb\n", not the length after tab expansion.
  EXPECT_EQ(m.Size, 4);
  EXPECT_TRUE(m.SizeKnown);
  EXPECT_EQ(m.Permissions, "-rw-r--r--");
  EXPECT_EQ(m.ModifiedAt, vfs::ShortTime(e.ModifiedAt));
  // CreatedAt falls back to "n/a" when the listing could not learn a creation time.
  EXPECT_EQ(m.CreatedAt, e.CreatedKnown ? vfs::ShortTime(e.CreatedAt) : "n/a");
  EXPECT_EQ(m.Extension, "txt");

  // Cut at the limit without any mark.
  write("long.txt", std::string(1000, 'x'));
  vfs::PreviewOptions small;
  small.MaxPreviewBytes = 10;
  auto cut = vfs::BuildPreview(entry("long.txt"), small);
  // The 1000-byte file keeps exactly its first ten bytes, and Body stays plain because a .txt is
  // not coloured.
  EXPECT_EQ(cut.PlainBody, std::string(10, 'x'));
  EXPECT_EQ(cut.Body, cut.PlainBody);
}

TEST_F(PreviewTest, FailuresBecomeErrorPreviews) {
  write("gone.txt", "x");
  // The entry is taken while the file exists, so the preview is handed a path that no longer
  // opens.
  vfs::Entry gone = entry("gone.txt");
  fs::remove(dir_ / "gone.txt");
  auto p = vfs::BuildPreview(gone, {});
  EXPECT_EQ(p.Kind, vfs::PreviewKind::Error);
  // The error body names the failing step, "open", then the path and the system error text.
  EXPECT_EQ(p.Body, "Could not open file:\n\nopen " + gone.Path + ": no such file or directory");
  EXPECT_EQ(p.PlainBody, p.Body);

  // A link to a directory is not a directory entry: it opens but cannot be read.
  fs::create_directory(dir_ / "realdir");
  fs::create_directory_symlink(dir_ / "realdir", dir_ / "linkdir");
  auto link = vfs::BuildPreview(entry("linkdir"), {});
  EXPECT_EQ(link.Kind, vfs::PreviewKind::Error);
  EXPECT_EQ(link.Body, "Could not read preview:\n\nread " + (dir_ / "linkdir").string() + ": is a directory");

  // Root ignores permission bits and would read the file, so the denied case runs only for other
  // users.
  if (::geteuid() != 0) {
    write("secret.txt", "x");
    ::chmod((dir_ / "secret.txt").c_str(), 0);
    auto denied = vfs::BuildPreview(entry("secret.txt"), {});
    EXPECT_EQ(denied.Kind, vfs::PreviewKind::Error);
    EXPECT_NE(denied.Body.find("permission denied"), std::string::npos);
  }
}

TEST_F(PreviewTest, NamedPipeDoesNotBlock) {
  // No writer ever opens the pipe, so opening or reading it in blocking mode would hang the test;
  // instead the preview comes back as empty text.
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  auto p = vfs::BuildPreview(entry("pipe"), {});
  EXPECT_EQ(p.Kind, vfs::PreviewKind::Text);
  EXPECT_EQ(p.PlainBody, "");
}

TEST_F(PreviewTest, DirectoryListingRowsAndLimit) {
  write("list/a.txt", "hello");
  write("list/äöü.txt", "");
  write("list/" + std::string(40, 'n') + ".md", "");
  fs::create_directory(dir_ / "list" / "sub");
  const fs::path list = dir_ / "list";

  vfs::PreviewOptions opt;
  opt.DirectoryPreviewLimit = 10;
  // A limit of 10 is above the five entries, so all four rows appear.
  auto p = vfs::BuildPreview(entry("list"), opt);
  EXPECT_EQ(p.Kind, vfs::PreviewKind::Directory);
  // The title gets a trailing slash, and ".." stays in Entries but gets no row in Body.
  EXPECT_EQ(p.Title, "list/");
  EXPECT_EQ(p.PlainBody, p.Body);
  ASSERT_EQ(p.Entries.size(), 5u);
  EXPECT_TRUE(p.Entries[0].IsParent);

  auto rows = core::Split(p.Body, "\n");
  ASSERT_EQ(rows.size(), 4u);
  const auto t = [&](const char* name) { return vfs::ShortTime(entry(name, list).ModifiedAt); };
  // Names are padded to 36 columns ("sub/" is 4 characters plus 32 spaces). A 12-column size field
  // follows, left blank for a directory, and then the modification time.
  EXPECT_EQ(rows[0], "[D] sub/" + std::string(32, ' ') + " " + std::string(12, ' ') + " " + t("sub"));
  // "a.txt" is 5 characters plus 31 spaces, and its size reads "5 B" right-aligned in the 12
  // columns.
  EXPECT_EQ(rows[1], "[T] a.txt" + std::string(31, ' ') + " " + "         5 B" + " " + t("a.txt"));
  // Long names are not cut.
  EXPECT_EQ(rows[2], "[T] " + std::string(40, 'n') + ".md " + "         0 B " + t((std::string(40, 'n') + ".md").c_str()));
  // Padding counts characters, not bytes.
  EXPECT_EQ(rows[3], "[T] äöü.txt" + std::string(29, ' ') + " " + "         0 B" + " " + t("äöü.txt"));

  opt.HumanReadableSize = false;
  opt.UseNerdIcons = true;
  // Without human-readable sizes the unit is dropped, and with Nerd icons the "[T]" tag becomes a
  // single glyph followed by a space.
  auto raw = vfs::buildDirectoryPreview(list.string(), opt);
  EXPECT_EQ(core::Split(raw.Text, "\n")[1], "\U000F0219 a.txt" + std::string(31, ' ') + "            5 " + t("a.txt"));

  struct {
    int limit;
    size_t rows;
    bool mark;
  } limits[] = {{2, 3, true}, {4, 5, true}, {5, 4, false}};
  for (auto l : limits) {
    opt.DirectoryPreviewLimit = l.limit;
    auto d = vfs::buildDirectoryPreview(list.string(), opt);
    auto r = core::Split(d.Text, "\n");
    EXPECT_EQ(r.size(), l.rows) << l.limit;
    EXPECT_EQ(r.back() == "…", l.mark) << l.limit;
    // In every case Entries keeps all five entries, so only the text is cut.
    EXPECT_EQ(d.Entries.size(), 5u);
  }
}

TEST_F(PreviewTest, EmptyParentAndUnreadableDirectories) {
  fs::create_directories(dir_ / "outer" / "empty");
  // Listing "outer" makes this the entry for the "empty" directory itself.
  auto empty = vfs::BuildPreview(entry("empty", dir_ / "outer"), {});
  EXPECT_EQ(empty.Kind, vfs::PreviewKind::Directory);
  EXPECT_EQ(empty.Body, "");
  ASSERT_EQ(empty.Entries.size(), 1u);
  // An empty directory still lists its ".." entry but shows no rows.
  EXPECT_EQ(empty.Entries[0].Name, "..");

  // ".." under the cursor previews the parent directory.
  vfs::Entry parent = entry("..", dir_ / "outer" / "empty");
  // The entry is ".." itself, and Metadata.Path holds the resolved parent rather than a path
  // ending in "..".
  auto up = vfs::BuildPreview(parent, {});
  EXPECT_EQ(up.Title, "..");
  EXPECT_EQ(up.Kind, vfs::PreviewKind::Directory);
  EXPECT_EQ(up.Metadata.Kind, "parent");
  EXPECT_EQ(up.Metadata.Path, (dir_ / "outer").string());
  EXPECT_NE(up.Body.find("empty/"), std::string::npos);

  vfs::Entry sized = entry("outer");
  // Setting DirSizeKnown makes the metadata report the entry's Size; a plain listing leaves the
  // size unknown.
  sized.Size = 1234;
  sized.DirSizeKnown = true;
  auto withSize = vfs::BuildPreview(sized, {});
  EXPECT_EQ(withSize.Metadata.Size, 1234);
  EXPECT_TRUE(withSize.Metadata.SizeKnown);
  EXPECT_FALSE(vfs::BuildPreview(entry("outer"), {}).Metadata.SizeKnown);

  vfs::Entry missing = entry("outer");
  // The entry outlives its directory, so the listing fails inside BuildPreview.
  fs::remove_all(dir_ / "outer");
  auto failed = vfs::BuildPreview(missing, {});
  EXPECT_EQ(failed.Kind, vfs::PreviewKind::Directory);
  // rfind from position 0 checks that the body starts with the message and leaves the system error
  // text after it unchecked; the kind stays Directory, with no entries.
  EXPECT_EQ(failed.Body.rfind("Could not list directory:\n\nread dir " + missing.Path + ": ", 0), 0u) << failed.Body;
  EXPECT_TRUE(failed.Entries.empty());
}

TEST(PreviewIcon, ByCategory) {
  struct Case {
    vfs::Entry e;
    const char* nerd;
    const char* ascii;
  };
  // Entries are built in memory without touching disk, and the mode defaults to 0644, so only
  // "run" at 0755 counts as executable.
  auto file = [](const char* name, vfs::FileMode mode = 0644) {
    vfs::Entry e;
    e.Name = name;
    e.Extension = vfs::ext(name);
    e.Mode = mode;
    return e;
  };
  vfs::Entry dir;
  dir.Name = "d";
  dir.IsDir = true;
  // Each case pairs an entry with its Nerd Font glyph and its ASCII tag; "a.pdf" and the
  // extensionless "blob" share the same fallback.
  const Case cases[] = {
      {file("a.go"), "\U000F0219", "[T]"},  {file("a.png"), "\U000F02E9", "[I]"},
      {file("a.toml"), "\uE615", "[C]"},    {file("a.zip"), "\uF410", "[A]"},
      {dir, "\uF07B", "[D]"},               {file("run", 0755), "\U000F018D", "[X]"},
      {file("a.pdf"), "\U000F0214", "[F]"}, {file("blob"), "\U000F0214", "[F]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vfs::previewIcon(true, c.e), c.nerd) << c.e.Name;
    EXPECT_EQ(vfs::previewIcon(false, c.e), c.ascii) << c.e.Name;
  }
}

}  // namespace

namespace {

TEST_F(PreviewTest, ALongTextShowsItsTopFirstAndFinishesToTheWholeBuild) {
  std::string code;
  for (int i = 0; i < 200; ++i) code += "int v" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  write("long.cpp", code);
  const vfs::Entry e = entry("long.cpp");
  vfs::PreviewOptions o;
  const vfs::Preview whole = vfs::BuildPreview(e, o);
  ASSERT_FALSE(whole.Unfinished);
  // Ten highlight lines on a 200-line file leave the build unfinished: the first ten Body lines
  // equal the whole build, and the rest stay plain.
  o.HighlightLines = 10;
  vfs::Preview p = vfs::BuildPreview(e, o);
  ASSERT_TRUE(p.Unfinished);
  EXPECT_EQ(p.PlainBody, whole.PlainBody);
  const auto lines = core::Split(p.Body, "\n"), wholeLines = core::Split(whole.Body, "\n");
  ASSERT_EQ(lines.size(), wholeLines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i < 10)
      EXPECT_EQ(lines[i], wholeLines[i]) << i;
    else
      EXPECT_EQ(lines[i], core::Split(p.PlainBody, "\n")[i]) << i;  // plain until finished
  }
  // A cancelled finish leaves it as it was; a finish gives the whole build's text.
  core::CancelSource gone;
  gone.Cancel();
  // An already cancelled token makes FinishPreview return false and leave the preview untouched,
  // while an empty token lets it finish.
  EXPECT_FALSE(vfs::FinishPreview(p, o.ThemeName, gone.Token()));
  EXPECT_TRUE(p.Unfinished);
  EXPECT_TRUE(vfs::FinishPreview(p, o.ThemeName, {}));
  EXPECT_FALSE(p.Unfinished);
  EXPECT_EQ(p.Body, whole.Body);

  // Short enough to be all top, or nothing to colour: finished at once.
  const std::pair<const char*, std::string> finished[] = {{"short.cpp", "int a;\nint b;\n"},
                                                          {"long.unknownext", code}};
  // A two-line file fits within the ten top lines and an unknown extension has nothing to colour,
  // so neither is left unfinished.
  for (const auto& [name, data] : finished) {
    write(name, data);
    vfs::Preview q = vfs::BuildPreview(entry(name), o);
    EXPECT_FALSE(q.Unfinished) << name;
  }
}

TEST_F(PreviewTest, AGlanceReadsTheTopLinesUncolouredAndSlowWorkAsksFirst) {
  std::string code;
  for (int i = 0; i < 5000; ++i) code += "int v" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  write("long.cpp", code);
  vfs::PreviewOptions o;
  o.HighlightLines = 12;
  // Glance reads only the first HighlightLines lines, uncoloured, so the 5000-line file yields
  // exactly 12 lines that start its text; the hook counts any request for slow work.
  o.Glance = true;
  int asked = 0;
  o.BeforeSlowWork = [&] {
    ++asked;
    return true;
  };
  const vfs::Preview g = vfs::BuildPreview(entry("long.cpp"), o);
  EXPECT_EQ(g.Kind, vfs::PreviewKind::Text);
  EXPECT_TRUE(g.Unfinished);
  EXPECT_EQ(g.Body, g.PlainBody);
  EXPECT_EQ(core::Split(g.PlainBody, "\n").size(), 12u);
  EXPECT_TRUE(code.starts_with(g.PlainBody));
  EXPECT_EQ(asked, 0);  // reading a text is not slow work

  // A directory's listing and an outside tool ask first; a refusal with the
  // build's token set abandons it as cancelled.
  fs::create_directory(dir_ / "sub");
  write("doc.pdf", "%PDF-1.4\n");
  // The hook cancels the same source whose token the build holds, then refuses; each build must
  // call it once and return an error that core::IsCancelled recognises.
  for (const char* name : {"sub", "doc.pdf"}) {
    core::CancelSource cancel;
    asked = 0;
    o.BeforeSlowWork = [&] {
      ++asked;
      cancel.Cancel();
      return false;
    };
    auto built = vfs::BuildPreviewContext(cancel.Token(), entry(name), o);
    EXPECT_EQ(asked, 1) << name;
    ASSERT_FALSE(built) << name;
    EXPECT_TRUE(core::IsCancelled(built.error())) << name;
  }
}

TEST(PreviewControls, FoundWhereverTheyStand) {
  // Each control or odd byte at every place around two 8-byte words.
  const std::string odd[] = {"\x1b", "\x01", "\x7f", "\r", "\xc2\x9b", "\xff"};
  for (const std::string& o : odd) {
    // Seventeen filler bytes make two 8-byte words plus one more, so inserting at every offset
    // from 0 to 17 puts each odd byte at the start, middle and end of a word and in the tail.
    for (size_t at = 0; at <= 17; ++at) {
      std::string s(17, 'a');
      s.insert(at, o);
      EXPECT_TRUE(vfs::hasControls(s)) << at << " " << static_cast<int>(static_cast<unsigned char>(o[0]));
    }
  }
  // Text that only looks odd: tab, line ends, printable edges and other scripts.
  const std::string fine[] = {std::string(40, ' ') + "~\t\n", "x\r\ny\r\n", "caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80 plain",
                              std::string(64, 'z'), ""};
  // A lone "\r" counts as a control, but "\r\n" line ends do not; tabs, the printable "~",
  // multi-byte UTF-8 and the empty string all pass.
  for (const std::string& f : fine) EXPECT_FALSE(vfs::hasControls(f)) << f;
}

}  // namespace
