// Comparing two trees, planning a synchronisation and carrying it out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "fs/archive.h"
#include "fs/copy.h"
#include "fs/sync/localside.h"
#include "fs/sync/sync.h"
#include "fs_fixture.h"

namespace vfs::sync {
namespace {

using fstest::Exists;
using fstest::Read;

// Base modification time in whole seconds since the epoch. Cases offset it by a few seconds, so
// the size-and-time rule sees a fixed order of ages and never depends on the wall clock.
constexpr int64_t T0 = 1700000000;

// Stamps path with sec as both its access and modification time, and fails the current test when
// utimensat fails. AT_SYMLINK_NOFOLLOW gives a link its own times rather than its target's.
void SetTime(const std::string& path, int64_t sec) {
  // Nanoseconds are zero, so two files stamped with the same second are exactly the same age.
  struct timespec ts[2] = {{sec, 0}, {sec, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class SyncTest : public ::testing::Test {
 protected:
  // Every test starts with an empty left tree and an empty right tree under its own temporary
  // base. The assertions stop the test before it touches a tree that could not be made.
  void SetUp() override {
    base_ = fstest::MakeTempDir("duet-sync");
    ASSERT_FALSE(base_.empty());
    left_ = base_ + "/left";
    right_ = base_ + "/right";
    ASSERT_EQ(mkdir(left_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(right_.c_str(), 0755), 0);
  }
  void TearDown() override { removeAll(base_, true); }

 public:
  // A file with content and modification time.
  void file(const std::string& root, const std::string& rel, const std::string& data, int64_t t = T0) {
    // The write comes first because writing would reset the modification time that is set just
    // after it.
    fstest::Write(root + "/" + rel, data);
    SetTime(root + "/" + rel, t);
  }
  void dir(const std::string& root, const std::string& rel) {
    ASSERT_TRUE(core::MkdirAll(root + "/" + rel, 0755));
  }
  void link(const std::string& root, const std::string& rel, const std::string& target) {
    ASSERT_EQ(symlink(target.c_str(), (root + "/" + rel).c_str()), 0);
  }

 protected:
  // Both trees emptied, for a test that runs several rounds.
  void reset() {
    // Both trees are removed and made again empty, so each round of a looping test starts from the
    // state SetUp left. The mkdir results are not checked here.
    removeAll(left_);
    removeAll(right_);
    mkdir(left_.c_str(), 0755);
    mkdir(right_.c_str(), 0755);
  }

  Comparison compare(Rule rule, bool recursive = true) {
    LocalSide l(left_), r(right_);
    auto c = Compare(l, r, {.rule = rule, .Recursive = recursive}, {});
    // On failure the error text is logged and an empty Comparison comes back, so the caller's own
    // checks fail instead of reading an unset result.
    EXPECT_TRUE(c) << (c ? "" : c.error().Message());
    return c ? *c : Comparison{};
  }

  Plan plan(const PlanOptions& o) {
    LocalSide l(left_), r(right_);
    auto p = BuildPlan(l, r, o, {});
    EXPECT_TRUE(p) << (p ? "" : p.error().Message());
    return p ? *p : Plan{};
  }

  // left_ and right_ are base_ + "/left" and base_ + "/right". Tests pass them as the roots given
  // to file, dir and link.
  std::string base_, left_, right_;
};

// One line per action and conflict, in a form a table can hold.
std::vector<std::string> Lines(const Plan& p) {
  std::vector<std::string> out;
  // Actions come first in plan order, then conflicts, then case clashes, so every expected table
  // lists them in that order.
  for (const auto& a : p.Actions) {
    // The Act value indexes this array, so entry i has to name the Act whose underlying value is
    // i.
    static const char* names[] = {"copy", "replace", "mkdir", "link", "delete"};
    std::string arrow = a.from == Side::Left ? ">" : "<";
    // A deletion names the side it removes from instead of an arrow: a right-side delete of d
    // reads "delete right d". Any other action reads like "copy > d/e/f".
    if (a.act == Act::Delete) arrow = a.from == Side::Left ? "left" : "right";
    out.push_back(std::string(names[static_cast<int>(a.act)]) + " " + arrow + " " + a.Rel);
  }
  for (const auto& c : p.Conflicts) out.push_back("conflict " + c);
  for (const auto& c : p.CaseClashes) out.push_back("case " + c);
  return out;
}

// One table row. name becomes the suffix of the test name, setup fills the two trees, opt goes to
// BuildPlan, and want is the expected output of Lines.
struct PlanCase {
  const char* name;
  std::function<void(SyncTest&, const std::string& l, const std::string& r)> setup;
  PlanOptions opt;
  std::vector<std::string> want;
};

// Zero-initialised options plan from left to right by size and time. An entry found only on the
// right stays, as the OnlyRightKept row shows.
constexpr PlanOptions L2R{};
constexpr PlanOptions R2L{.direction = Direction::RightToLeft};
constexpr PlanOptions Both{.direction = Direction::Both};
// Left to right, and entries present only on the right are deleted there.
constexpr PlanOptions L2RDelete{.DeleteMissing = true};
// The content rule compares bytes. Files of equal size and time but different data therefore
// differ, and equal data with different times counts as the same.
constexpr PlanOptions L2RContent{.compare = {.rule = Rule::Content}};
// Both directions under the content rule: a content difference has no newer side, so it becomes a
// conflict.
constexpr PlanOptions BothContent{.direction = Direction::Both, .compare = {.rule = Rule::Content}};

class SyncPlanTest : public SyncTest, public ::testing::WithParamInterface<PlanCase> {};

TEST_P(SyncPlanTest, PairOfTreesGivesPlan) {
  const PlanCase& c = GetParam();
  c.setup(*this, left_, right_);
  EXPECT_EQ(Lines(plan(c.opt)), c.want);
}

using S = SyncTest;
// The rows pin down the planner's rules. Parents are made before their contents. A directory
// missing on the left is deleted as one entry. One way always replaces, even a newer target. Equal
// times with other sizes conflict both ways. Size-and-time ignores equal-sized changes. A pipe
// never replaces a file. A link is copied as a link whatever its target. Times within two seconds
// are equal: T0 + 2 and T0 - 2 match T0, while T0 + 3 is newer.
const PlanCase kPlanCases[] = {
    {"OnlyLeft", [](S& t, auto l, auto) { t.file(l, "a", "x"); }, L2R, {"copy > a"}},
    {"OnlyLeftTree", [](S& t, auto l, auto) { t.file(l, "d/e/f", "x"); }, L2R,
     {"mkdir > d", "mkdir > d/e", "copy > d/e/f"}},
    {"OnlyRightKept", [](S& t, auto, auto r) { t.file(r, "a", "x"); }, L2R, {}},
    {"OnlyRightDeleted", [](S& t, auto, auto r) { t.file(r, "d/a", "x"); t.file(r, "d/b", "x"); }, L2RDelete,
     {"delete right d"}},
    {"OnlyRightCopiedBack", [](S& t, auto, auto r) { t.file(r, "a", "x"); }, R2L, {"copy < a"}},
    {"OnlyRightBothWays", [](S& t, auto, auto r) { t.file(r, "a", "x"); }, Both, {"copy < a"}},
    {"LeftNewer", [](S& t, auto l, auto r) { t.file(l, "a", "new", T0 + 10); t.file(r, "a", "old"); }, Both,
     {"replace > a"}},
    {"LeftOlder", [](S& t, auto l, auto r) { t.file(l, "a", "old"); t.file(r, "a", "new", T0 + 10); }, Both,
     {"replace < a"}},
    {"OneWayReplacesNewer", [](S& t, auto l, auto r) { t.file(l, "a", "old"); t.file(r, "a", "new", T0 + 10); },
     L2R, {"replace > a"}},
    {"SameTimeOtherSizeConflicts", [](S& t, auto l, auto r) { t.file(l, "a", "one"); t.file(r, "a", "three"); },
     Both, {"conflict a"}},
    {"SameTimeOtherSizeOneWay", [](S& t, auto l, auto r) { t.file(l, "a", "one"); t.file(r, "a", "three"); }, L2R,
     {"replace > a"}},
    {"SameSizeOtherContentBySizeTime", [](S& t, auto l, auto r) { t.file(l, "a", "abc"); t.file(r, "a", "xyz"); },
     L2R, {}},
    {"SameSizeOtherContentByContent", [](S& t, auto l, auto r) { t.file(l, "a", "abc"); t.file(r, "a", "xyz"); },
     L2RContent, {"replace > a"}},
    {"SameContentByContent", [](S& t, auto l, auto r) { t.file(l, "a", "abc", T0 + 50); t.file(r, "a", "abc"); },
     L2RContent, {}},
    {"ContentConflictBothWays", [](S& t, auto l, auto r) { t.file(l, "a", "abc"); t.file(r, "a", "xyz"); },
     BothContent, {"conflict a"}},
    {"FileReplacesDirectory",
     [](S& t, auto l, auto r) { t.file(l, "x", "f", T0 + 10); t.file(r, "x/inner", "i"); }, L2RDelete,
     {"replace > x"}},
    {"DirectoryReplacesFile", [](S& t, auto l, auto r) { t.file(l, "x/inner", "i"); t.file(r, "x", "f"); }, L2R,
     {"replace > x", "copy > x/inner"}},
    {"NewerFileWinsOverDirectory",
     [](S& t, auto l, auto r) { t.file(l, "x/inner", "i"); SetTime(l + "/x", T0); t.file(r, "x", "f", T0 + 10); },
     Both, {"replace < x"}},
    {"LinkCopiedAsLink", [](S& t, auto l, auto) { t.link(l, "ln", "../../outside"); }, L2R, {"link > ln"}},
    {"LinkTargetChanged",
     [](S& t, auto l, auto r) { t.link(l, "ln", "a"); t.link(r, "ln", "b"); }, L2R, {"replace > ln"}},
    {"SameLink", [](S& t, auto l, auto r) { t.link(l, "ln", "a"); t.link(r, "ln", "a"); }, L2R, {}},
    {"PipeNeverReplacesAFile",
     [](S& t, auto l, auto r) { ASSERT_EQ(mkfifo((l + "/p").c_str(), 0644), 0); t.file(r, "p", "data"); }, L2RDelete,
     {}},
    {"WithinTwoSeconds", [](S& t, auto l, auto r) { t.file(l, "a", "x", T0 + 2); t.file(r, "a", "x"); }, L2R, {}},
    {"BeyondTwoSeconds", [](S& t, auto l, auto r) { t.file(l, "a", "x", T0 + 3); t.file(r, "a", "x"); }, L2R,
     {"replace > a"}},
    {"BothWaysWithinTwoSecondsIsSame", [](S& t, auto l, auto r) { t.file(l, "a", "x", T0 - 2); t.file(r, "a", "x"); },
     Both, {}},
};

// Each instance is named after its row, for example
// Table/SyncPlanTest.PairOfTreesGivesPlan/LeftNewer, so row names must be unique and valid in a
// test name.
INSTANTIATE_TEST_SUITE_P(Table, SyncPlanTest, ::testing::ValuesIn(kPlanCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SyncTest, FlatCompareCountsAndStatus) {
  file(left_, "only-l", "x");
  file(right_, "only-r", "x");
  file(left_, "differ", "aa");
  file(right_, "differ", "b");
  file(left_, "same", "s");
  file(right_, "same", "s");
  file(left_, "d/deep", "x");  // a flat comparison does not look inside
  dir(right_, "d");
  auto c = compare(Rule::SizeTime, false);
  // The counts work out as follows. only-l is on the left only and only-r on the right only.
  // "differ" has sizes 2 and 1 at the same time. Two entries are the same: "same" and directory d,
  // whose contents a flat run does not compare.
  EXPECT_EQ(c.Status(), "Compare: 1 only left, 1 only right, 1 differ, 2 same");
  // Items holds only the three entries that are not the same, with "differ" first.
  ASSERT_EQ(c.Items.size(), 3u);
  EXPECT_EQ(c.Items[0].Rel, "differ");
  EXPECT_EQ(c.Items[0].why, Why::Size);
}

TEST_F(SyncTest, SummaryTexts) {
  // a is 1536 bytes and b is 1 byte, giving 1537 bytes, which the summary shows as 1.5 KB.
  file(left_, "a", std::string(1536, 'x'));
  file(left_, "b", "y");
  file(left_, "old", "n", T0 + 10);
  file(right_, "old", "o");
  file(right_, "gone", "g");
  // One way with deletion: a and b are copied, "old" (left newer by 10 s) is replaced, and "gone"
  // is deleted on the right.
  EXPECT_EQ(plan(L2RDelete).Summary(),
            (std::vector<std::string>{"Copy 2 files (1.5 KB) →", "Replace 1 older", "Delete 1 on right"}));
  // Both ways nothing is deleted. "gone" is copied leftwards instead (1 byte), and each copy or
  // replace line carries its arrow.
  EXPECT_EQ(plan(Both).Summary(), (std::vector<std::string>{"Copy 2 files (1.5 KB) →", "Replace 1 older →",
                                                            "Copy 1 file (1 B) ←"}));
}

TEST_F(SyncTest, LargeFilesDifferingAtTheEndByContent) {
  // 17 << 20 is 17 MiB (17,825,792 bytes), and only the last byte differs. Sizes and times are
  // equal, so the comparison has to read both files to their end.
  std::string big(17 << 20, 'q');
  file(left_, "big", big);
  big.back() = 'r';
  file(right_, "big", big);
  auto c = compare(Rule::Content);
  ASSERT_EQ(c.Items.size(), 1u);
  EXPECT_EQ(c.Items[0].why, Why::Content);
  EXPECT_EQ(c.HashMethod, "XXH3-128");
}

// A tree with every kind of difference.
void MixedTrees(SyncTest& t, const std::string& l, const std::string& r) {
  // One pair of each kind: only left, a deep tree only left, only right, left newer by 100 s,
  // right newer by 100 s, same size and time with other bytes, a file against a directory, and a
  // link against a regular file.
  t.file(l, "only-l", "left only");
  t.file(l, "tree/a/b", "deep");
  t.file(r, "only-r", "right only");
  t.file(l, "newer", "new text", T0 + 100);
  t.file(r, "newer", "old");
  t.file(l, "older", "o");
  t.file(r, "older", "newer right", T0 + 100);
  t.file(l, "content", "abc");
  t.file(r, "content", "xyz");
  t.file(l, "type", "now a file");
  t.file(r, "type/inner", "was a dir");
  t.link(l, "ln", "/etc/passwd");
  t.file(r, "ln", "not a link");
}

TEST_F(SyncTest, AppliedPlanLeavesEqualTrees) {
  for (Rule rule : {Rule::SizeTime, Rule::Content}) {
    SCOPED_TRACE(rule == Rule::Content ? "content" : "size and time");
    reset();
    MixedTrees(*this, left_, right_);
    LocalSide l(left_), r(right_);
    // One way with deletion, so afterwards the right tree must equal the left whatever the times
    // were.
    PlanOptions o{.DeleteMissing = true, .compare = {.rule = rule}};
    auto p = BuildPlan(l, r, o, {});
    ASSERT_TRUE(p) << p.error().Message();
    int64_t reports = 0;
    CopyProgress last;
    // Every progress report is counted and the last one kept. That last report must show done
    // equal to total for both files and bytes.
    auto res = ApplyPlan(l, r, *p, {}, [&](CopyProgress pr) {
      reports++;
      last = pr;
    });
    ASSERT_TRUE(res) << res.error().Message();
    EXPECT_GT(reports, 0);
    EXPECT_EQ(last.FilesDone, last.FilesTotal);
    EXPECT_EQ(last.BytesDone, last.BytesTotal);
    auto again = Compare(l, r, {.rule = rule, .Recursive = true}, {});
    ASSERT_TRUE(again);
    // A second comparison under the same rule must find nothing. Under size and time, the
    // equal-sized "content" pair counts as the same from the start.
    EXPECT_TRUE(again->Items.empty()) << again->Status() << " first: " << again->Items[0].Rel;
    // One way replaces the right copy even though it was 100 s newer.
    EXPECT_EQ(Read(right_ + "/older"), "o");
    char buf[64] = {};
    ASSERT_GT(readlink((right_ + "/ln").c_str(), buf, sizeof buf - 1), 0);  // a link, not a copy of its target
    EXPECT_STREQ(buf, "/etc/passwd");
    EXPECT_FALSE(Exists(right_ + "/only-r"));
  }
}

TEST_F(SyncTest, BothWaysMeetsInTheMiddle) {
  // Both ways and no deletion: each newer file wins on its side, and an entry on one side only is
  // copied to the other.
  MixedTrees(*this, left_, right_);
  LocalSide l(left_), r(right_);
  auto p = BuildPlan(l, r, Both, {});
  ASSERT_TRUE(p);
  ASSERT_TRUE(ApplyPlan(l, r, *p, {}));
  EXPECT_EQ(Read(left_ + "/older"), "newer right");
  EXPECT_EQ(Read(right_ + "/newer"), "new text");
  EXPECT_EQ(Read(left_ + "/only-r"), "right only");
  // Default compare options. The differences that remain are the conflicts the plan left alone.
  auto again = Compare(l, r, {.Recursive = true}, {});
  ASSERT_TRUE(again);
  // Only the conflicts of equal times stay: the content pair, the type pair and the link.
  EXPECT_EQ(again->counts.Differ, static_cast<int64_t>(p->Conflicts.size()));
}

// A source that cancels the job as its k-th file starts to be copied.
class CancellingSide : public LocalSide {
 public:
  // Counts GetFile calls and cancels cs when the count reaches k, before that copy begins, so that
  // file starts with the token already cancelled. With k equal to 0 it never cancels, since the
  // first count is 1.
  CancellingSide(std::string root, core::CancelSource& cs, int k) : LocalSide(std::move(root)), cs_(cs), k_(k) {}
  core::Status GetFile(const std::string& rel, const std::string& dst, const core::CancelToken& ctx,
                       const core::SyncBytesFunc& onBytes) override {
    // ++n_ is atomic, so exactly one of the concurrent calls sees the value k.
    if (++n_ == k_) cs_.Cancel();
    return LocalSide::GetFile(rel, dst, ctx, onBytes);
  }

 private:
  core::CancelSource& cs_;
  int k_;
  std::atomic<int> n_{0};  // files are copied on several threads
};

// Every file of the target is whole: its old content, its new one, or absent;
// and no temporary is left beside it. Cancels between files (from the
// progress report) and inside one.
TEST_F(SyncTest, CancelAtAnyPointLeavesNoPartialFile) {
  // 3 MiB of old data and 5 MiB of new. A part-written or mixed file has a length that matches
  // neither, so the equality checks catch it.
  const std::string oldData(3 << 20, 'o');
  const std::string newData(5 << 20, 'n');
  struct Point {
    int report, file;
  };
  // Four files are copied at a time: from the third report on, the rest may
  // all be under way already, and a cancel then comes too late to show.
  for (Point at : {Point{1, 0}, Point{2, 0}, Point{3, 0}, Point{0, 1}, Point{0, 4}, Point{0, 6}}) {
    // report cancels from the n-th progress callback and file cancels as the n-th file starts. A
    // value of 0 switches that trigger off, because both counters start at 1.
    SCOPED_TRACE(::testing::Message() << "report " << at.report << " file " << at.file);
    reset();
    // Six left files are 100 s newer. f0, f2 and f4 also have older copies on the right, so the
    // plan holds three copies and three replacements.
    for (int i = 0; i < 6; i++) {
      file(left_, "f" + std::to_string(i), newData, T0 + 100);
      if (i % 2 == 0) file(right_, "f" + std::to_string(i), oldData);
    }
    core::CancelSource cs;
    CancellingSide l(left_, cs, at.file);
    LocalSide r(right_);
    auto p = BuildPlan(l, r, L2R, {});
    ASSERT_TRUE(p);
    int calls = 0;
    auto res = ApplyPlan(l, r, *p, cs.Token(), [&](CopyProgress) {
      if (++calls == at.report) cs.Cancel();
    });
    ASSERT_FALSE(res);
    EXPECT_TRUE(core::IsCancelled(res.error())) << res.error().Message();
    for (int i = 0; i < 6; i++) {
      const std::string f = right_ + "/f" + std::to_string(i);
      if (!Exists(f)) continue;
      const std::string got = Read(f);
      // f1, f3 and f5 had no old version, so for them only the whole new data or no file at all is
      // allowed.
      EXPECT_TRUE(got == newData || (i % 2 == 0 && got == oldData)) << f << " has " << got.size() << " bytes";
    }
    auto c = Compare(l, r, {.Recursive = true}, {});
    ASSERT_TRUE(c);
    // A temporary left behind would appear as a right-only item and fail here.
    for (const auto& it : c->Items) EXPECT_EQ(it.Rel.find(".duet-tmp-"), std::string::npos) << it.Rel;
  }
}

// A local side that reports itself case-insensitive, so the clash check runs on a disk that is in
// fact case-sensitive.
class CaseFoldingSide : public LocalSide {
 public:
  using LocalSide::LocalSide;
  core::Result<bool> CaseInsensitive() override { return true; }
};

TEST_F(SyncTest, NamesDifferingOnlyInCaseAreReportedOnCaseInsensitiveTarget) {
  file(left_, "Readme", "1");
  file(left_, "README", "2");
  file(left_, "plain", "3");
  file(right_, "Notes", "4");
  file(left_, "notes", "5");
  LocalSide l(left_);
  CaseFoldingSide r(right_);
  auto p = BuildPlan(l, r, L2R, {});
  ASSERT_TRUE(p);
  // README and Readme clash with each other, and notes clashes with the existing Notes on the
  // right. Each clashing source name is listed, in byte order, and none is copied, which leaves
  // only plain.
  EXPECT_EQ(Lines(*p), (std::vector<std::string>{"copy > plain", "case README", "case Readme", "case notes"}));
  LocalSide plainRight(right_);  // a case-sensitive target takes them all
  auto q = BuildPlan(l, plainRight, L2R, {});
  ASSERT_TRUE(q);
  EXPECT_EQ(q->CaseClashes.size(), 0u);
}

TEST_F(SyncTest, ArchiveIsOnlyASource) {
  file(left_, "src/a.txt", "alpha");
  file(left_, "src/sub/b.txt", "beta");
  const std::string zip = base_ + "/t.zip";
  ASSERT_TRUE(CreateArchive({}, {left_ + "/src"}, zip, nullptr));
  auto arch = ArchiveSide::Open(zip);
  ASSERT_TRUE(arch) << arch.error().Message();
  LocalSide r(right_);
  // With the archive as target, BuildPlan is refused before any plan is made, and the read-only
  // message names the archive's path.
  auto refused = BuildPlan(r, **arch, L2R, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), zip + " is read-only: an archive can only be the source");
  // As the source it plans with the content rule, and the copy lands under right/src. Afterwards a
  // recursive comparison finds nothing left to do.
  auto p = BuildPlan(**arch, r, L2RContent, {});
  ASSERT_TRUE(p) << p.error().Message();
  ASSERT_TRUE(ApplyPlan(**arch, r, *p, {}));
  EXPECT_EQ(Read(right_ + "/src/sub/b.txt"), "beta");
  auto again = Compare(**arch, r, {.Recursive = true}, {});
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->Items.empty()) << again->Status();
}

}  // namespace
}  // namespace vfs::sync
