// Showing an extracted archive as a directory of a pane (the extraction runs
// as a job, jobs/open.cpp).
#include "core/path.h"
#include "ui/model.h"

namespace ui {

core::Status Model::mountArchive(BrowserPane& p, const std::string& archivePath, const std::string& dir) {
  BrowserPane before = p;
  const std::string was = p.Path;
  const int oldCursor = p.Cursor, oldOffset = p.Offset;
  p.PushArchive(ArchiveMount{archivePath, was, dir, dir});
  p.Path = dir;
  p.Cursor = p.Offset = 0;
  listPane(
      p.ID, "",
      [archivePath, dir, was, oldCursor, oldOffset](Model& m, BrowserPane& p, const core::Status& st) -> Cmd {
        if (!st) {
          // The mount must not outlive its tree, and the pane goes back to what it showed.
          m.listing.RemoveTree(dir);
          p.PopArchive();
          p.Path = was;
          p.Cursor = oldCursor;
          p.Offset = oldOffset;
          m.status = st.error().Message();
          return Cmd();
        }
        m.status = "Opened archive " + core::path::Base(archivePath);
        return m.loadPreviewCmd();
      },
      std::move(before));
  return {};
}

}  // namespace ui
