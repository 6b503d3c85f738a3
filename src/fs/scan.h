#pragma once
// Listing one local directory into sorted entries, and related look-ups.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.h"
#include "core/error.h"
#include "fs/entry.h"

namespace vfs {

// Lets the caller of a long listing watch it and stop it.
struct ListControl {
  core::CancelToken cancel;
  std::atomic<size_t> read{0};  // names read so far, updated every few hundred
};

// A sorted directory listing held compactly (44 bytes per entry plus
// its name), for very large directories: rows are turned into full Entry
// values only when asked for, so a pane can keep a million names cheaply and
// build just the rows it draws.
class Listing {
 public:
  Listing() = default;

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  // The directory as listed, cleaned ("." for the working directory).
  const std::string& Dir() const { return dir_; }

  // Row i as a full entry (identical to ListDir's i-th entry).
  Entry At(size_t i) const;
  std::string_view Name(size_t i) const { return {names_.data() + items_[i].nameOff, items_[i].nameLen}; }
  bool IsDir(size_t i) const { return items_[i].flags & kDir; }
  bool IsParent(size_t i) const { return items_[i].flags & kParent; }
  bool IsHidden(size_t i) const { return items_[i].flags & kHidden; }
  FileMode Mode(size_t i) const { return items_[i].mode; }
  int64_t Size(size_t i) const { return items_[i].size; }
  core::Timestamp ModifiedAt(size_t i) const { return {items_[i].mSec, items_[i].mNsec}; }
  bool CreatedKnown(size_t i) const { return items_[i].flags & kCreatedKnown; }
  // The zero timestamp when unknown.
  core::Timestamp CreatedAt(size_t i) const {
    return CreatedKnown(i) ? core::Timestamp{items_[i].cSec, items_[i].cNsec} : core::Timestamp{};
  }
  // Index of the first row whose lower-cased name equals key; 0 when none.
  size_t Find(std::string_view key) const;
  // Every row as an Entry.
  std::vector<Entry> Entries() const;

 private:
  friend core::Result<Listing> listDirRows(const std::string&, bool, bool, std::string_view, bool, ListControl*,
                                           size_t, bool);
  static constexpr uint8_t kDir = 1, kParent = 2, kHidden = 4, kCreatedKnown = 8;
  // Packed to 4-byte alignment: the padding an int64 would force costs
  // megabytes across a million rows.
  struct [[gnu::packed, gnu::aligned(4)]] Item {
    uint32_t nameOff;
    uint16_t nameLen;
    uint8_t flags;
    FileMode mode;
    uint32_t mNsec;
    uint32_t cNsec;
    int64_t size;
    int64_t mSec;
    int64_t cSec;
  };
  static_assert(sizeof(Item) == 44);
  std::string dir_;     // cleaned directory
  std::string prefix_;  // what goes before a name to make its path
  std::string parent_;  // path of the ".." row
  std::string names_;   // every name, back to back
  std::vector<Item> items_;
};

// The same listing as ListDir, held as a Listing. ctl, when given, counts
// the names read and can stop the listing ("cancelled").
core::Result<Listing> ListDirCompact(const std::string& path, bool showHidden, bool dirsFirst,
                                     std::string_view sortBy, bool reverse, ListControl* ctl = nullptr);

// The first `max` names of path in the order the directory gives them (the
// ".." row first), unsorted: what a huge directory shows while it is read.
core::Result<Listing> ListDirHead(const std::string& path, bool showHidden, size_t max);

core::Result<Listing> listDirRows(const std::string& path, bool showHidden, bool dirsFirst, std::string_view sortBy,
                                  bool reverse, ListControl* ctl, size_t maxNames, bool sort);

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
