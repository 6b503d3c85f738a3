#pragma once
// Renaming many entries of one directory at once from a list of new names
// (one a line, as the user edited them): checking the list, and carrying it
// out so that swaps and cycles lose nothing and a failure undoes the run.
// The renames themselves are the caller's (local or remote).
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.h"
#include "core/error.h"

namespace core {

struct RenamePair {
  std::string From;
  std::string To;
  bool operator==(const RenamePair&) const = default;
};

// Names that cannot be edited one a line (they hold a line break) are
// refused before anything is written: "Cannot rename %q: the name holds a
// line break" for the first of them.
Status CheckEditableNames(const std::vector<std::string>& names);

// The names one a line, each ended by "\n".
std::string JoinNameLines(const std::vector<std::string>& names);
// The lines of an edited text: the last line's "\n" is optional, and when
// every line ends in "\r" (an editor that wrote CRLF) those are dropped.
std::vector<std::string> SplitNameLines(std::string_view text);

// The renames that the edited lines ask for, in list order; unchanged lines
// are left out. dirNames is every name in the directory (the entries being
// renamed included). Refused: another number of lines ("Expected 12 names,
// found 11"), an empty line ("Line 3 is empty"), a line that cannot be a name
// ("Line 3: \"..\" cannot be a name" for ".", ".." and names holding "/"),
// a name given twice ("Lines 2 and 5 both give \"x\""), and a name taken by
// an entry not being renamed ("Line 4: \"x\" already exists").
Result<std::vector<RenamePair>> PlanRename(const std::vector<std::string>& oldNames,
                                           const std::vector<std::string>& lines,
                                           const std::vector<std::string>& dirNames);

// Renames one name to another in the directory; must never replace an entry.
using RenameFn = std::function<Status(const std::string& from, const std::string& to)>;
// A fresh name in the directory that nothing has, for parking an entry.
using TempNameFn = std::function<std::string()>;

// Carries out a plan: a rename waits until its new name has been freed, and
// a cycle (a->b, b->a) parks one entry under a temporary name. When a rename
// fails (or ctx is cancelled between two), what this run renamed is put back
// in reverse order and the failure is returned; an entry that could not be
// put back is named in the error ("; not put back: <now> (was <before>)").
Status ApplyRenamePlan(const std::vector<RenamePair>& plan, const RenameFn& rename, const TempNameFn& tempName,
                       const CancelToken& ctx = {});

}  // namespace core
