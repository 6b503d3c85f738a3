#pragma once
// One browser pane: a directory, its listing, cursor, marks, history and the
// mounts that make archives and remote hosts look like directories.
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fs/entry.h"
#include "fs/scan.h"
#include "ui/panes/pane_id.h"

namespace remote {
class SSHClient;
}

namespace ui {

struct ArchiveMount {
  std::string SourcePath;  // the archive file
  std::string ParentPath;  // the directory the pane showed when it was opened
  std::string RootPath;    // root of the extracted tree
  std::string TempDir;     // removed when the archive is closed
};

struct RemoteMount {
  std::string HostName;
  std::string RemotePath;
  std::shared_ptr<remote::SSHClient> Client;  // shared by a mirrored pane
  bool Connected = false;
  // The pane's history depth when the host was mounted: what lies beyond is
  // the host's paths, which mean nothing once it is left.
  int HistoryDepth = 0;
};

// A pane's listing: a compact local listing (a million entries cost tens of
// megabytes, and full entries are built only for the rows in use), or plain
// entries for listings that come from elsewhere.
class EntryList {
 public:
  EntryList() = default;
  EntryList(std::vector<vfs::Entry> entries)  // NOLINT: implicit on purpose
      : vec_(std::make_shared<const std::vector<vfs::Entry>>(std::move(entries))) {}
  EntryList(std::initializer_list<vfs::Entry> entries)
      : vec_(std::make_shared<const std::vector<vfs::Entry>>(entries)) {}
  explicit EntryList(vfs::Listing listing)
      : listing_(std::make_shared<const vfs::Listing>(std::move(listing))) {}
  explicit EntryList(std::shared_ptr<const vfs::Listing> listing) : listing_(std::move(listing)) {}

  int size() const { return static_cast<int>(listing_ ? listing_->size() : vec_ ? vec_->size() : 0); }
  bool empty() const { return size() == 0; }
  vfs::Entry At(int i) const;
  std::string_view Name(int i) const;
  bool IsParent(int i) const;
  bool IsDir(int i) const;
  // The compact listing behind the rows, if any; another pane showing the
  // same directory can hold it too.
  const std::shared_ptr<const vfs::Listing>& SharedListing() const { return listing_; }
  // Replaces the size shown for row i (a computed directory size).
  void SetSize(int i, int64_t size);

 private:
  // Shared, so that copying a pane (to put it back after a cancelled
  // listing) costs nothing.
  std::shared_ptr<const std::vector<vfs::Entry>> vec_;
  std::shared_ptr<const vfs::Listing> listing_;
  std::unordered_map<int, int64_t> sizes_;
};

class BrowserPane {
 public:
  PaneID ID = PaneID::Left;
  std::string Path;
  EntryList Entries;
  int Cursor = 0;
  int Offset = 0;
  std::unordered_set<std::string> Marked;  // empty means nothing is marked
  std::vector<ArchiveMount> Archive;
  std::vector<RemoteMount> Remote;
  std::vector<std::string> dirHistory;
  std::vector<std::string> dirFuture;
  std::map<std::string, std::string> cursorMemory;
  std::string preSSHPath;  // the local path when the host list was entered here
  // Changes whenever Entries is replaced; lets views cache work per listing.
  uint64_t Generation = 0;

  // The cursor entry, if there is one.
  std::optional<vfs::Entry> Selected() const;
  int Count() const { return Entries.size(); }

  // preserve: a lower-cased name to put the cursor on, or empty to keep the index.
  void SetEntries(EntryList entries, const std::string& preserve);
  void Move(int delta, int height);
  void EnsureVisible(int height);

  void ToggleMarked(const std::string& path);
  bool IsMarked(const std::string& path) const { return !Marked.empty() && Marked.count(path) > 0; }
  bool HasMarks() const { return !Marked.empty(); }
  void ClearMarks() { Marked.clear(); }
  void PruneMarks();
  std::vector<vfs::Entry> MarkedEntries() const;

  void SaveCursor(const std::string& dirPath, const std::string& name);
  std::string LoadCursor(const std::string& dirPath) const;

  void PushHistory(const std::string& path);
  std::string PopHistory();
  void PushFuture(const std::string& path) { dirFuture.push_back(path); }
  std::string PopFuture();
  bool HasHistory() const { return !dirHistory.empty(); }
  int HistoryDepth() const { return static_cast<int>(dirHistory.size()); }
  bool HasFuture() const { return !dirFuture.empty(); }
  int FutureDepth() const { return static_cast<int>(dirFuture.size()); }
  // Back to `depth` entries at most, and nothing forward.
  void TrimHistory(int depth);

  void PushArchive(ArchiveMount m) { Archive.push_back(std::move(m)); }
  ArchiveMount PopArchive();
  const ArchiveMount* CurrentArchive() const { return Archive.empty() ? nullptr : &Archive.back(); }
  bool InArchive() const { return !Archive.empty(); }
  std::vector<ArchiveMount> ClearArchives();

  void PushRemote(RemoteMount m) { Remote.push_back(std::move(m)); }
  RemoteMount PopRemote();
  const RemoteMount* CurrentRemote() const { return Remote.empty() ? nullptr : &Remote.back(); }
  RemoteMount* CurrentRemote() { return Remote.empty() ? nullptr : &Remote.back(); }
  bool InRemote() const { return !Remote.empty(); }
  // Forgets the mounts without closing their connections.
  std::vector<RemoteMount> ClearRemotes();

  // The header text before it is shortened for display.
  std::string DisplayPath() const;
};

// Index of the first entry whose lower-cased name equals key (already lower-cased), or -1.
int findByMatchKey(const EntryList& entries, const std::string& key);

std::string selectedName(const BrowserPane& p);

}  // namespace ui

namespace ui {

// What a pane draws: the whole listing, or the rows the filter lets through;
// positions (cursor, offset, At) count rows of the view.
struct PaneView {
  const BrowserPane* pane = nullptr;
  const std::vector<int>* rows = nullptr;  // indices into pane->Entries; null: all of them
  int cursor = 0;
  int offset = 0;  // first row drawn
  int Count() const { return rows ? static_cast<int>(rows->size()) : pane->Count(); }
  int EntryIndex(int i) const { return rows ? (*rows)[static_cast<size_t>(i)] : i; }
  vfs::Entry At(int i) const { return pane->Entries.At(EntryIndex(i)); }
};

}  // namespace ui
