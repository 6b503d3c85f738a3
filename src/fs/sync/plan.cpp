/*
 * Turns a comparison into a plan of actions. BuildPlan refuses a read-only side it would write to,
 * runs a recursive comparison and asks each written side whether it folds case. Planner then walks
 * the items in order, picking a source for each one from the direction or, both ways, from
 * modification times. It records conflicts and case clashes instead of acting on them. The set
 * gone_ marks paths whose subtrees get no actions, which works only because a directory's item
 * comes before its children. Totals and Summary count the finished plan for progress and for
 * display.
 */
#include <set>

#include "core/format.h"
#include "core/path.h"
#include "fs/entry.h"
#include "fs/sync/sync.h"

namespace vfs::sync {

using core::Fail;
using core::SyncType;

namespace {

// Checks the ancestors of rel, not rel itself: for "a/b/c" it tests "a/b" and then "a", stopping
// when Dir yields "", "." or "/".
bool below(const std::set<std::string>& roots, const std::string& rel) {
  for (std::string p = core::path::Dir(rel); !p.empty() && p != "." && p != "/"; p = core::path::Dir(p))
    if (roots.contains(p)) return true;
  return false;
}

const char* arrow(Side from) { return from == Side::Left ? "→" : "←"; }

// Other entries never get here, because both callers return before calling this for them.
Act createAct(const core::SyncEntry& e) {
  if (e.Type == SyncType::Dir) return Act::MakeDir;
  if (e.Type == SyncType::Link) return Act::MakeLink;
  return Act::Copy;
}

class Planner {
 public:
  // fold_[0] is the left side and fold_[1] the right; each stays false unless that side is
  // written.
  Planner(const Comparison& c, const PlanOptions& o, bool foldL, bool foldR) : c_(c), opt_(o) {
    fold_[0] = foldL;
    fold_[1] = foldR;
  }

  Plan run() {
    Plan p;
    p.direction = opt_.direction;
    p.Rejected = c_.Rejected;
    p.HashMethod = c_.HashMethod;
    for (const Item& it : c_.Items) {
      // Skips anything below a conflict, a deleted entry, a skipped clash or a directory replaced
      // by another type.
      if (below(gone_, it.Rel)) continue;
      const core::SyncEntry& l = it.Left;
      const core::SyncEntry& r = it.Right;
      switch (it.kind) {
        case Kind::OnlyLeft:
          oneSided(p, it, Side::Left, l);
          break;
        case Kind::OnlyRight:
          oneSided(p, it, Side::Right, r);
          break;
        case Kind::Differ: {
          Side from;
          if (opt_.direction == Direction::Both) {
            // Both ways, the newer side wins only by more than kTimeTolerance: left 100 against
            // right 97 picks Left, while 100 against 98 is a conflict.
            if (l.ModTime.sec - r.ModTime.sec > kTimeTolerance) from = Side::Left;
            else if (r.ModTime.sec - l.ModTime.sec > kTimeTolerance) from = Side::Right;
            else {
              p.Conflicts.push_back(it.Rel);
              // Marking the conflict keeps its children from being planned on their own.
              gone_.insert(it.Rel);
              break;
            }
          } else {
            // One way, the source is fixed whatever the times are.
            from = opt_.direction == Direction::LeftToRight ? Side::Left : Side::Right;
          }
          const core::SyncEntry& src = from == Side::Left ? l : r;
          const core::SyncEntry& dst = from == Side::Left ? r : l;
          if (src.Type == SyncType::Other) break;  // a pipe or device is not copied, so nothing is replaced by it
          if (skipClash(p, it.Rel, from)) break;
          Action a{.act = Act::Replace, .from = from, .Rel = it.Rel, .Entry = src};
          // Both ways the source is always the newer one, so this can be true only in a one-way
          // plan.
          a.Newer = dst.ModTime.sec - src.ModTime.sec > kTimeTolerance;
          a.TypeChange = it.why == Why::Type;
          // What was below a replaced directory goes with it; what is below
          // the source's directory comes as one-sided entries.
          if (a.TypeChange && dst.Type == SyncType::Dir) gone_.insert(it.Rel);
          p.Actions.push_back(std::move(a));
          break;
        }
      }
    }
    return p;
  }

 private:
  void oneSided(Plan& p, const Item& it, Side side, const core::SyncEntry& e) {
    if (e.Type == SyncType::Other) return;
    // Both ways, every one-sided entry is copied across; one way, only entries on the source side
    // are. With LeftToRight, an entry only on the right is not a source and may be deleted.
    const bool isSource = opt_.direction == Direction::Both ||
                          (opt_.direction == Direction::LeftToRight) == (side == Side::Left);
    if (isSource) {
      if (skipClash(p, it.Rel, side)) {
        // Children of a skipped clash would have no parent to go into, so they are dropped too.
        gone_.insert(it.Rel);
        return;
      }
      p.Actions.push_back({.act = createAct(e), .from = side, .Rel = it.Rel, .Entry = e});
    } else if (opt_.DeleteMissing) {
      // For a Delete, from is the side deleted on; gone_ keeps the children from getting deletes
      // of their own.
      p.Actions.push_back({.act = Act::Delete, .from = side, .Rel = it.Rel, .Entry = e});
      gone_.insert(it.Rel);
    }
  }

  // A name that differs only in case from another one in its directory is
  // not written to a case-insensitive target: it would merge with the other.
  bool skipClash(Plan& p, const std::string& rel, Side from) {
    // The target is the side opposite the source.
    const bool targetFolds = fold_[from == Side::Left ? 1 : 0];
    if (!targetFolds || !c_.FoldClashes.contains(rel)) return false;
    p.CaseClashes.push_back(rel);
    return true;
  }

  const Comparison& c_;
  const PlanOptions& opt_;
  bool fold_[2];
  std::set<std::string> gone_;  // entries whose subtrees need no action
};

}  // namespace

// Counts copies, links and file replacements with the source entry's size; deletes, new
// directories and directory replacements write no bytes.
TransferStats Plan::Totals() const {
  TransferStats t;
  for (const auto& a : Actions) {
    if (a.act == Act::Delete || a.act == Act::MakeDir) continue;
    if (a.act == Act::Replace && a.Entry.Type == SyncType::Dir) continue;
    t.FilesTotal++;
    t.BytesTotal += a.Entry.Size;
  }
  return t;
}

std::vector<std::string> Plan::Summary() const {
  struct Tally {
    int64_t copies = 0, bytes = 0, dirs = 0, older = 0, newer = 0, deletes = 0;
  } by[2];
  for (const auto& a : Actions) {
    // Tallies by source side, with index 0 for left and 1 for right.
    Tally& t = by[a.from == Side::Left ? 0 : 1];
    switch (a.act) {
      case Act::Copy:
      case Act::MakeLink:
        t.copies++;
        t.bytes += a.Entry.Size;
        break;
      case Act::MakeDir: t.dirs++; break;
      case Act::Replace: (a.Newer ? t.newer : t.older)++; break;
      case Act::Delete: t.deletes++; break;
    }
  }
  std::vector<std::string> out;
  const bool both = direction == Direction::Both;
  for (Side s : {Side::Left, Side::Right}) {
    const Tally& t = by[s == Side::Left ? 0 : 1];
    // Copy and create lines always carry the arrow; replace lines carry it only in a both-way
    // plan, where the direction is otherwise unclear.
    const std::string tail = both ? std::string(" ") + arrow(s) : "";
    if (t.copies)
      out.push_back(core::Format("Copy %d %s (%s) %s", t.copies, t.copies == 1 ? "file" : "files", HumanSize(t.bytes),
                                 arrow(s)));
    if (t.dirs)
      out.push_back(core::Format("Create %d %s %s", t.dirs, t.dirs == 1 ? "directory" : "directories", arrow(s)));
    if (t.older) out.push_back(core::Format("Replace %d older%s", t.older, tail));
    if (t.newer) out.push_back(core::Format("Replace %d newer%s", t.newer, tail));
  }
  // Deletes come after all copy and replace lines for both sides.
  for (Side s : {Side::Left, Side::Right}) {
    const Tally& t = by[s == Side::Left ? 0 : 1];
    if (t.deletes) out.push_back(core::Format("Delete %d on %s", t.deletes, s == Side::Left ? "left" : "right"));
  }
  if (!Conflicts.empty())
    out.push_back(core::Format("Skip %d %s", Conflicts.size(), Conflicts.size() == 1 ? "conflict" : "conflicts"));
  if (!CaseClashes.empty())
    out.push_back(core::Format("Skip %d %s that differ only in case", CaseClashes.size(),
                               CaseClashes.size() == 1 ? "name" : "names"));
  if (out.empty()) out.push_back("Nothing to do");
  return out;
}

core::Result<Plan> BuildPlan(core::SyncSide& left, core::SyncSide& right, const PlanOptions& opt,
                             const core::CancelToken& ctx, const CompareProgress& progress) {
  // LeftToRight writes only the right side, RightToLeft only the left, and Both writes both.
  const bool writesLeft = opt.direction != Direction::LeftToRight;
  const bool writesRight = opt.direction != Direction::RightToLeft;
  // This check runs before Compare, so no hashing is spent on a plan that cannot run.
  for (auto [writes, side] : {std::pair{writesLeft, &left}, std::pair{writesRight, &right}})
    if (writes && side->ReadOnly())
      return Fail(core::Errorf("%s is read-only: an archive can only be the source", side->Root()));
  CompareOptions co = opt.compare;
  // Forced on, because the planner needs everything below a one-sided directory to be listed.
  co.Recursive = true;
  auto cmp = Compare(left, right, co, ctx, progress);
  if (!cmp) return Fail(cmp.error());
  // Case folding is asked only of sides that will be written; skipClash looks only at the target
  // side's entry.
  bool foldL = false, foldR = false;
  if (writesLeft) {
    auto f = left.CaseInsensitive();
    if (!f) return Fail(f.error());
    foldL = *f;
  }
  if (writesRight) {
    auto f = right.CaseInsensitive();
    if (!f) return Fail(f.error());
    foldR = *f;
  }
  return Planner(*cmp, opt, foldL, foldR).run();
}

}  // namespace vfs::sync
