/*
 * Rows come from either a compact shared listing or a shared vector of full entries, with computed
 * directory sizes laid over them by row index. BrowserPane keeps its cursor and scroll offset in
 * range whenever its listing is replaced, and keeps marks (by full path) pruned to the current
 * listing. It also remembers a cursor name per directory and keeps back and forward path stacks.
 * Stacks of archive and remote mounts decide what DisplayPath shows. Name lookups compare
 * case-insensitively, with a byte-wise path that avoids allocating for ASCII names.
 */
#include "ui/panes/pane.h"

#include <algorithm>

#include "core/path.h"
#include "core/text.h"

namespace ui {

namespace {

// A byte of 0x80 or above means a multi-byte UTF-8 character may be present, and byte-wise
// lowering would not handle it.
bool isAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Adding 32 maps 'A' (65) to 'a' (97); every other byte passes through unchanged.
unsigned char asciiLower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Case-insensitive equality against an already lower-cased key, without
// allocating for plain ASCII names (listings can hold a million entries).
bool matchesKey(std::string_view name, const std::string& key, bool keyAscii) {
  // Lowering ASCII keeps the byte count, so a length mismatch already rules out a match. Non-ASCII
  // names fall back to an allocating ToLower.
  if (keyAscii && isAscii(name)) {
    if (name.size() != key.size()) return false;
    for (size_t i = 0; i < key.size(); ++i)
      if (asciiLower(static_cast<unsigned char>(name[i])) != static_cast<unsigned char>(key[i])) return false;
    return true;
  }
  return core::ToLower(name) == key;
}

}  // namespace

std::string_view paneName(PaneID id) { return id == PaneID::Left ? "left" : "right"; }

vfs::Entry EntryList::At(int i) const {
  // listing_ takes priority over vec_. The index is not checked; callers keep it in 0..size()-1.
  vfs::Entry e = listing_ ? listing_->At(static_cast<size_t>(i)) : (*vec_)[static_cast<size_t>(i)];
  // Most listings carry no computed sizes, so the hash lookup is skipped for them.
  if (!sizes_.empty())
    if (auto it = sizes_.find(i); it != sizes_.end()) {
      e.Size = it->second;
      e.DirSizeKnown = true;
    }
  return e;
}

std::string_view EntryList::Name(int i) const {
  return listing_ ? listing_->Name(static_cast<size_t>(i)) : std::string_view((*vec_)[static_cast<size_t>(i)].Name);
}

bool EntryList::IsParent(int i) const {
  return listing_ ? listing_->IsParent(static_cast<size_t>(i)) : (*vec_)[static_cast<size_t>(i)].IsParent;
}

bool EntryList::IsDir(int i) const {
  return listing_ ? listing_->IsDir(static_cast<size_t>(i)) : (*vec_)[static_cast<size_t>(i)].IsDir;
}

void EntryList::SetSize(int i, int64_t size) { sizes_[i] = size; }

// A linear scan where the first match wins. Whether the key is ASCII is worked out once, not once
// per row.
int findByMatchKey(const EntryList& entries, const std::string& key) {
  const bool keyAscii = isAscii(key);
  for (int i = 0; i < entries.size(); ++i)
    if (matchesKey(entries.Name(i), key, keyAscii)) return i;
  return -1;
}

std::optional<vfs::Entry> BrowserPane::Selected() const {
  if (Entries.empty() || Cursor < 0 || Cursor >= Count()) return std::nullopt;
  return Entries.At(Cursor);
}

void BrowserPane::SetEntries(EntryList entries, const std::string& preserve) {
  // The counter is shared by every pane, so each call yields a new value. A cache keyed on pane
  // and generation therefore notices a replaced listing even when the size is the same.
  static uint64_t nextGeneration = 0;
  Entries = std::move(entries);
  Generation = ++nextGeneration;
  // Run after the new rows are in place, so marks whose paths are not in the new listing are
  // dropped.
  PruneMarks();
  if (Entries.empty()) {
    Cursor = 0;
    Offset = 0;
    return;
  }
  if (!preserve.empty()) {
    // A name that is not found gives -1, which becomes row 0. The offset is reset whenever the
    // cursor index changes.
    int idx = std::max(findByMatchKey(Entries, preserve), 0);
    if (idx != Cursor) Offset = 0;
    Cursor = idx;
  }
  // If the cursor was at 40 and the new listing has 10 rows, it moves to 9, and the offset is
  // pulled down to 9 if it was larger.
  Cursor = std::clamp(Cursor, 0, Count() - 1);
  if (Cursor < Offset) Offset = Cursor;
  Offset = std::max(Offset, 0);
}

void BrowserPane::Move(int delta, int height) {
  if (Entries.empty()) {
    Cursor = 0;
    return;
  }
  long c = static_cast<long>(Cursor) + delta;
  // Clamped at both ends: from row 3, a move of -10 lands on row 0.
  Cursor = static_cast<int>(std::clamp<long>(c, 0, Count() - 1));
  EnsureVisible(height);
}

void BrowserPane::EnsureVisible(int height) {
  // The usable rows are the height minus 4, with the height floored at 8. At height 20 that is 16
  // rows, so a cursor at 30 with offset 10 moves the offset to 15.
  int visible = std::max(height, 8) - 4;
  if (Cursor < Offset) Offset = Cursor;
  if (Cursor >= Offset + visible) Offset = Cursor - visible + 1;
  if (Offset < 0) Offset = 0;
}

void BrowserPane::ToggleMarked(const std::string& path) {
  // Empty or whitespace-only paths are never marked.
  if (core::TrimSpace(path).empty()) return;
  auto it = Marked.find(path);
  if (it != Marked.end())
    Marked.erase(it);
  else
    Marked.insert(path);
}

void BrowserPane::PruneMarks() {
  if (Marked.empty()) return;
  std::unordered_set<std::string> keep;
  // Only marks whose path is an entry of the current listing are kept.
  for (const auto& e : MarkedEntries()) keep.insert(e.Path);
  Marked.swap(keep);
}

std::vector<vfs::Entry> BrowserPane::MarkedEntries() const {
  std::vector<vfs::Entry> out;
  if (Marked.empty()) return out;
  // Only names that are marked under some path can match: skip building
  // entries for the rest of a large listing.
  std::unordered_set<std::string_view> names;
  // The part after the last '/' is used. A path with no '/' gives npos, and npos + 1 wraps to 0,
  // so the whole string is used.
  for (const auto& m : Marked) names.insert(std::string_view(m).substr(m.rfind('/') + 1));
  for (int i = 0; i < Entries.size(); ++i) {
    // The ".." row is never marked. Rows whose name matches no mark are skipped before an entry is
    // built; equal names in other directories fail the path check below.
    if (Entries.IsParent(i) || !names.count(Entries.Name(i))) continue;
    vfs::Entry e = Entries.At(i);
    if (Marked.count(e.Path)) out.push_back(std::move(e));
  }
  return out;
}

void BrowserPane::SaveCursor(const std::string& dirPath, const std::string& name) {
  // An empty directory or name is not stored, so LoadCursor never returns a saved empty name.
  if (dirPath.empty() || name.empty()) return;
  cursorMemory[dirPath] = name;
}

std::string BrowserPane::LoadCursor(const std::string& dirPath) const {
  auto it = cursorMemory.find(dirPath);
  return it == cursorMemory.end() ? std::string() : it->second;
}

void BrowserPane::PushHistory(const std::string& path) {
  dirHistory.push_back(path);
  dirFuture.clear();
}

void BrowserPane::TrimHistory(int depth) {
  // A negative depth, or one at or beyond the current size, leaves the back stack untouched; the
  // forward stack is emptied in every case.
  if (depth >= 0 && static_cast<size_t>(depth) < dirHistory.size()) dirHistory.resize(static_cast<size_t>(depth));
  dirFuture.clear();
}

std::string BrowserPane::PopHistory() {
  // An empty stack gives an empty string; the navigation code checks HasHistory or HasFuture
  // first.
  if (dirHistory.empty()) return {};
  std::string p = std::move(dirHistory.back());
  dirHistory.pop_back();
  return p;
}

std::string BrowserPane::PopFuture() {
  if (dirFuture.empty()) return {};
  std::string p = std::move(dirFuture.back());
  dirFuture.pop_back();
  return p;
}

ArchiveMount BrowserPane::PopArchive() {
  if (Archive.empty()) return {};
  ArchiveMount m = std::move(Archive.back());
  Archive.pop_back();
  return m;
}

// The swap leaves the pane with no archive mounts and hands them all to the caller.
std::vector<ArchiveMount> BrowserPane::ClearArchives() {
  std::vector<ArchiveMount> out;
  out.swap(Archive);
  return out;
}

RemoteMount BrowserPane::PopRemote() {
  if (Remote.empty()) return {};
  RemoteMount m = std::move(Remote.back());
  Remote.pop_back();
  return m;
}

std::vector<RemoteMount> BrowserPane::ClearRemotes() {
  std::vector<RemoteMount> out;
  out.swap(Remote);
  return out;
}

// A remote mount shows as "host:" followed by the path, and an archive as "file::" or
// "file::/sub/dir". If Rel fails, the plain path is shown.
std::string BrowserPane::DisplayPath() const {
  if (const RemoteMount* rm = CurrentRemote()) {
    // Connection glyphs are fixed whatever the icon mode.
    std::string glyph = rm->Connected ? "\U000F05A9" : "\U000F092D";
    // Where the pane is now; the mount's own path is where it was opened.
    if (Path.empty() || Path == "/") return glyph + " " + rm->HostName + ":";
    return glyph + " " + rm->HostName + ":" + Path;
  }
  if (const ArchiveMount* am = CurrentArchive()) {
    auto rel = core::path::Rel(am->RootPath, Path);
    if (!rel) return Path;
    std::string r = *rel == "." ? std::string() : *rel;
    if (r.empty()) return am->SourcePath + "::";
    return am->SourcePath + "::/" + r;
  }
  return Path;
}

// Uses the same bounds as Selected but reads only the name, without building a full entry.
std::string selectedName(const BrowserPane& p) {
  if (p.Entries.empty() || p.Cursor < 0 || p.Cursor >= p.Count()) return {};
  return std::string(p.Entries.Name(p.Cursor));
}

}  // namespace ui
