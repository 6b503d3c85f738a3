#pragma once
// Listing one local directory into sorted entries, and related look-ups.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.h"
#include "core/error.h"
#include "fs/entry.h"

namespace vfs {

// Lists `path` ("" means ".") without following links: a ".." entry first
// unless the directory is its own parent, hidden names only with showHidden,
// sorted by sortBy ("name", "size", "created", "modified", "extension"; any
// other word sorts by name). Fails only when the directory cannot be read:
// "read dir <path>: <cause>".
core::Result<std::vector<Entry>> ListDir(const std::string& path, bool showHidden, bool dirsFirst,
                                         std::string_view sortBy, bool reverse);

// Sorts entries in place with ListDir's order, keeping the given order of
// entries that compare equal (for listings that come from elsewhere).
void SortEntries(std::vector<Entry>& entries, bool dirsFirst, std::string_view sortBy, bool reverse);

// The sort key's comparison alone (no parent or directory grouping, no
// reversal): negative when a goes first.
int compareEntries(std::string_view sortBy, const Entry& a, const Entry& b);
// -1 when a is later, 0 when equal, 1 otherwise.
int cmpTimeDesc(const core::Timestamp& a, const core::Timestamp& b);
int cmpInt64(int64_t a, int64_t b);

// Birth time of path (links followed), else its own status-change time;
// nullopt when neither is known.
std::optional<core::Timestamp> statBirthTime(const std::string& path);

// Sum of the apparent sizes of everything below path that is not a
// directory, links not followed. The first error stops the walk.
core::Result<int64_t> DirectorySize(const std::string& path, const core::CancelToken& cancel = {});

// Index of the first entry whose lower-cased name equals key; 0 when none does.
size_t FindSelected(const std::vector<Entry>& entries, std::string_view key);

}  // namespace vfs
