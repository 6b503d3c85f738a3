#pragma once
// Permissions and owners of local entries: reading them for a dialog and
// applying a change to many entries (and what lies below them). A symbolic
// link is never followed: its owner is changed on the link itself, and a
// mode is never applied through it.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/cancel.h"
#include "core/error.h"
#include "core/attrs.h"

namespace vfs {

// What a dialog shows of one entry (not following a link).
struct EntryAttrs {
  uint32_t Mode = 0;  // type and permission bits, as st_mode
  uint32_t Uid = 0;
  uint32_t Gid = 0;
  std::string User;   // the name, or the number when it has none
  std::string Group;
};
core::Result<EntryAttrs> ReadAttrs(const std::string& path);

// The modes of several entries together; an entry that cannot be examined fails it.
core::Result<core::ModeSummary> SummarizeModes(const std::vector<std::string>& paths);

// Owner and group by name or number; an empty one is kept. Unknown names
// fail with "unknown user %q" / "unknown group %q".
core::Result<core::OwnerChange> LookupOwner(const std::string& user, const std::string& group);
std::string UserName(uint32_t uid);
std::string GroupName(uint32_t gid);

// Applies the change to each path and, for directories, to the entries
// below them that change.Apply reaches (walked with an explicit stack, never
// through a link). Every entry is tried: failures ("chmod <path>: operation
// not permitted") are counted and the first kept. A link counts only when
// its owner was changed. onEntry (when given) hears the running count of
// entries done. A cancel stops between two entries (Tally::Cancelled).
core::Tally ApplyAttrs(const std::vector<std::string>& paths, const core::AttrChange& change,
                     const core::CancelToken& ctx = {}, const std::function<void(int64_t done)>& onEntry = {});

}  // namespace vfs
