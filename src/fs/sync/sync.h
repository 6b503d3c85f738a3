#pragma once
// Comparing two trees and bringing them in step: the comparison, the plan of
// what a synchronisation would do, and the plan carried out as one job.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/cancel.h"
#include "core/error.h"
#include "core/syncside.h"
#include "fs/copy.h"

namespace vfs::sync {

enum class Rule { SizeTime, Content };

// Times within this many seconds are equal (FAT and zip keep 2-second times).
constexpr int64_t kTimeTolerance = 2;

struct CompareOptions {
  Rule rule = Rule::SizeTime;
  bool Recursive = false;
  int Workers = 4;  // threads hashing content
};

enum class Kind { OnlyLeft, OnlyRight, Differ };
enum class Why { None, Size, Time, Content, Type };
std::string WhyText(Why w);  // "size", "time", "content", "type"

struct Item {
  std::string Rel;
  Kind kind = Kind::Differ;
  Why why = Why::None;
  core::SyncEntry Left, Right;  // the missing side's is empty
};

struct Counts {
  int64_t OnlyLeft = 0, OnlyRight = 0, Differ = 0, Same = 0;
};

struct Comparison {
  // Differences in walk order: a directory comes before what lies below it.
  // In a recursive comparison everything below a one-sided directory is
  // listed too.
  std::vector<Item> Items;
  Counts counts;
  int64_t Rejected = 0;    // names a side would not take, left out
  std::string HashMethod;  // "" for the size-and-time rule
  // Paths whose names differ only in case from another name in the same
  // directory (on either side): one entry on a case-insensitive target.
  std::set<std::string> FoldClashes;
  // "Compare: 3 only left, 5 only right, 2 differ, 40 same"
  std::string Status() const;
};

// Stage "compare" while walking, "hash" while reading content.
using CompareProgress = std::function<void(const CopyProgress&)>;

core::Result<Comparison> Compare(core::SyncSide& left, core::SyncSide& right, const CompareOptions& opt,
                                 const core::CancelToken& ctx, const CompareProgress& progress = {});

enum class Direction { LeftToRight, RightToLeft, Both };

struct PlanOptions {
  Direction direction = Direction::LeftToRight;
  bool DeleteMissing = false;  // delete entries missing on the source
  CompareOptions compare{.rule = Rule::SizeTime, .Recursive = true};
};

enum class Side { Left, Right };

enum class Act { Copy, Replace, MakeDir, MakeLink, Delete };

struct Action {
  Act act = Act::Copy;
  Side from = Side::Left;  // the source; Delete: the side deleted on
  std::string Rel;
  core::SyncEntry Entry;   // the source entry (Delete: the entry removed)
  bool Newer = false;      // Replace: the entry replaced was newer than the source
  bool TypeChange = false; // Replace: what is there is of another type, removed first
};

struct Plan {
  std::vector<Action> Actions;
  std::vector<std::string> Conflicts;  // both ways: equal times, different content; skipped
  std::vector<std::string> CaseClashes;  // names that differ only in case on a case-insensitive target; skipped
  int64_t Rejected = 0;
  std::string HashMethod;
  Direction direction = Direction::LeftToRight;
  // "Copy 120 files (1.2 GB) →", "Replace 8 older", "Delete 3 on right",
  // "2 conflicts skipped" ...; one line per action that occurs.
  std::vector<std::string> Summary() const;
  // Files and bytes the copies and replacements write.
  TransferStats Totals() const;
};

core::Result<Plan> BuildPlan(core::SyncSide& left, core::SyncSide& right, const PlanOptions& opt,
                             const core::CancelToken& ctx, const CompareProgress& progress = {});

struct ApplyResult {
  int64_t Files = 0;    // files, links and directories written
  int64_t Deleted = 0;
};

// Carries the plan out. A cancel or a failure ends it between two files or
// inside one, whose old version then stays: no file is ever left partial.
core::Result<ApplyResult> ApplyPlan(core::SyncSide& left, core::SyncSide& right, const Plan& plan,
                                    const core::CancelToken& ctx, const ProgressCallback& progress = {});

}  // namespace vfs::sync
