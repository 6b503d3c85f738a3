// Reading listings into the panes and moving their cursors.
#include "core/log.h"
#include "core/text.h"
#include "fs/scan.h"
#include "ui/model.h"

namespace ui {

// When the other pane has just listed the same path from a compact listing, that listing is shared
// instead of reading the directory again. Otherwise the directory is read with the browser
// settings. On a read error the pane's rows are left unchanged. The preserve name is lower-cased
// here, as SetEntries expects.
core::Status Model::reloadPane(const PaneID& id, const std::string& preserve, const BrowserPane* justListed) {
  BrowserPane& p = paneByID(id);
  // The pane must not reuse its own listing, and only compact listings can be shared this way.
  if (justListed && justListed != &p && justListed->Path == p.Path && justListed->Entries.SharedListing()) {
    auto shared = justListed->Entries.SharedListing();
    size_t n = shared->size();
    p.SetEntries(EntryList(std::move(shared)), core::ToLower(preserve));
    core::Log("[PANEL] reloadPane: id=%s path=%s entries=%d preserve=%s", paneName(id), p.Path, n, preserve);
    return {};
  }
  auto entries = vfs::ListDirCompact(p.Path, cfg.Browser.ShowHidden, cfg.Browser.DirsFirst, cfg.Browser.Sort.By,
                                     cfg.Browser.Sort.Reverse);
  if (!entries) {
    core::Log("[ERROR] reloadPane: id=%s path=%s err=%v", paneName(id), p.Path, entries.error());
    return core::Fail(entries.error());
  }
  size_t n = entries->size();
  p.SetEntries(EntryList(std::move(*entries)), core::ToLower(preserve));
  core::Log("[PANEL] reloadPane: id=%s path=%s entries=%d preserve=%s", paneName(id), p.Path, n, preserve);
  return {};
}

// Panes on the host list are redrawn directly; the others are listed, with a shared Outcome
// counting the listings still pending.
Cmd Model::refreshAllPanes(const std::string& statusText) {
  core::Log("[PANEL] refreshAllPanes");
  // The status names the refresh once both panes have their rows; the first
  // failure's text stays instead.
  struct Outcome {
    int left = 0;
    bool failed = false;
  };
  auto out = std::make_shared<Outcome>();
  std::vector<PaneID> listed;
  for (PaneID id : {PaneID::Left, PaneID::Right}) {
    BrowserPane& p = paneByID(id);
    if (auto e = p.Selected(); e && !e->Name.empty()) p.SaveCursor(p.Path, e->Name);
    if (p.Path == "ssh://" && !p.InRemote()) {
      showHostList(p);
      continue;
    }
    listed.push_back(id);
  }
  // With two panes listed, the count starts at 2. The status text appears only when the second
  // listing ends and neither has failed; the first failure's message stays.
  out->left = static_cast<int>(listed.size());
  for (const PaneID& id : listed) {
    BrowserPane& p = paneByID(id);
    listPane(id, p.LoadCursor(p.Path), [out, statusText](Model& m, BrowserPane& p, const core::Status& st) -> Cmd {
      --out->left;
      if (!st) {
        core::Log("[REFRESH] pane=%s path=%s err=%v", paneName(p.ID), p.Path, st.error());
        if (!out->failed) m.status = st.error().Message();
        out->failed = true;
      } else if (out->left == 0 && !out->failed) {
        m.status = statusText;
      }
      // Only the active pane's completion reloads the preview.
      return p.ID == m.panes.active ? m.loadPreviewCmd() : Cmd();
    });
  }
  // When both panes show the host list, nothing is pending, so the status and preview are set at
  // once.
  if (listed.empty()) {
    status = statusText;
    return loadPreviewCmd();
  }
  return Cmd();
}

void Model::moveCursor(int delta) {
  if (filter.AppliesTo(activePane()))
    filter.MoveCursor(activePane(), delta, bodyHeight());
  else
    activePane().Move(delta, bodyHeight());
  panes.ClearHover();
}

// Only the sign of row matters: negative means the last row, otherwise the first. When the filter
// applies, these are the first and last rows it lets through.
void Model::moveCursorTo(int row) {
  BrowserPane& p = activePane();
  if (p.Entries.empty()) return;
  if (filter.AppliesTo(p)) {
    const std::vector<int>& rows = filter.Rows(p);
    if (rows.empty()) return;
    p.Cursor = row < 0 ? rows.back() : rows.front();
  } else {
    p.Cursor = row < 0 ? p.Count() - 1 : 0;
  }
  p.EnsureVisible(bodyHeight());
  panes.ClearHover();
}

void Model::selectMoveCursor(int delta) {
  BrowserPane& p = activePane();
  // The current row is toggled before the move, so repeated presses mark consecutive rows. The
  // ".." row is never marked.
  if (auto e = p.Selected(); e && !e->IsParent) p.ToggleMarked(e->Path);
  moveCursor(delta);
}

// Marks take precedence over the cursor row. Marked paths outside the current listing are not
// returned.
std::vector<std::string> Model::operationSources() const {
  const BrowserPane& p = activePane();
  std::vector<std::string> out;
  if (p.HasMarks()) {
    for (const auto& e : p.MarkedEntries()) out.push_back(e.Path);
    return out;
  }
  if (auto e = p.Selected(); e && !e->IsParent) out.push_back(e->Path);
  return out;
}

}  // namespace ui
