// Opening an archive as a directory of the active pane.
#include <filesystem>

#include "fs/archive.h"
#include "ui/model.h"

namespace ui {

core::Status Model::enterArchive(const vfs::Entry& e) {
  BrowserPane& p = activePane();
  // Recorded before extracting, so even a failed opening can be stepped back from.
  p.PushHistory(p.Path);
  auto dir = vfs::ExtractArchiveToTemp(e.Path);
  if (!dir) return core::Fail(dir.error());

  const std::string before = p.Path;
  const int oldCursor = p.Cursor, oldOffset = p.Offset;
  p.PushArchive(ArchiveMount{e.Path, before, *dir, *dir});
  p.Path = *dir;
  p.Cursor = p.Offset = 0;
  if (auto st = reloadPane(p.ID, ""); !st) {
    // The mount must not outlive its tree, and the pane goes back to what it showed.
    std::error_code ec;
    std::filesystem::remove_all(*dir, ec);
    p.PopArchive();
    p.Path = before;
    p.Cursor = oldCursor;
    p.Offset = oldOffset;
    return st;
  }
  status = "Opened archive " + e.DisplayName();
  return {};
}

}  // namespace ui
