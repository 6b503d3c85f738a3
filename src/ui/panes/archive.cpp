// Showing an extracted archive as a directory of a pane (the extraction runs
// as a job, jobs/open.cpp).
#include <filesystem>

#include "core/path.h"
#include "ui/model.h"

namespace ui {

core::Status Model::mountArchive(BrowserPane& p, const std::string& archivePath, const std::string& dir) {
  const std::string before = p.Path;
  const int oldCursor = p.Cursor, oldOffset = p.Offset;
  p.PushArchive(ArchiveMount{archivePath, before, dir, dir});
  p.Path = dir;
  p.Cursor = p.Offset = 0;
  if (auto st = reloadPane(p.ID, ""); !st) {
    // The mount must not outlive its tree, and the pane goes back to what it showed.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    p.PopArchive();
    p.Path = before;
    p.Cursor = oldCursor;
    p.Offset = oldOffset;
    return st;
  }
  status = "Opened archive " + core::path::Base(archivePath);
  return {};
}

}  // namespace ui
