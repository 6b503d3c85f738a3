/*
 * Builds the application model and answers a few size questions. NewModel resolves the theme, home
 * directory and both start paths before making anything, and fails on the first error. Icon
 * detection runs alongside and is joined at the end. The panes are either listed at once, or only
 * checked to be readable, with listAtInit_ telling Init to list them on workers.
 */
#include "ui/model.h"

#include <algorithm>
#include <cstdlib>

#include "config/session.h"
#include "core/format.h"
#include "core/path.h"
#include "fs/scan.h"
#include "ui/draw/icons.h"

namespace ui {

core::Result<std::unique_ptr<Model>> NewModel(const std::string& configPath, const config::Config& cfg,
                                              tui::ColorProfile colors, FirstListing first) {
  // Asking fc-list is the slowest step of the start: it runs meanwhile.
  std::future<IconMode> iconMode = StartIconMode(cfg.UI.IconMode);
  auto pal = theme::Resolve(cfg.UI.Theme);
  if (!pal) return core::Fail(pal.error());
  auto home = core::localpath::HomeDir();
  if (!home) return core::Fail(core::Errorf("resolve home dir: %w", home.error()));
  auto leftPath = config::resolveStartPath(cfg.Startup.LeftPath, *home);
  if (!leftPath) return core::Fail(leftPath.error());
  auto rightPath = config::resolveStartPath(cfg.Startup.RightPath, *home);
  if (!rightPath) return core::Fail(rightPath.error());

  auto m = std::make_unique<Model>();
  m->cfg = cfg;
  m->configPath = configPath;
  m->colorProfile = colors;
  m->linuxConsole = IsLinuxConsole(getenv("TERM"));
  m->setPalette(*pal);
  m->keys = DefaultKeyMap();
  m->panes.left.ID = PaneID::Left;
  m->panes.right.ID = PaneID::Right;
  m->panes.left.Path = *leftPath;
  m->panes.right.Path = *rightPath;
  m->panes.active = PaneID::Left;
  m->status = "Ready";
  // A failed SSH setup does not stop the start: the status reports it and ssh stays empty.
  if (auto s = newSSHState(); s)
    m->ssh = std::move(*s);
  else
    m->status = "SSH init: " + s.error().Message();

  m->applySession();

  if (first == FirstListing::InBackground) {
    // A directory that cannot be opened still stops the start, with the
    // listing's own message; reading it all waits for Init.
    for (PaneID id : {PaneID::Left, PaneID::Right})
      if (auto h = vfs::ListDirHead(m->paneByID(id).Path, false, 0); !h) return core::Fail(h.error());
    // Init sees this flag and starts both listings on workers.
    m->listAtInit_ = true;
  } else {
    // Both panes start in the home directory by default: the right one shares
    // the left one's listing then.
    const BrowserPane* listed = nullptr;
    for (PaneID id : {PaneID::Left, PaneID::Right}) {
      BrowserPane& p = m->paneByID(id);
      if (auto st = m->reloadPane(id, p.LoadCursor(p.Path), listed); !st) return core::Fail(st.error());
      // The right pane gets the left one as justListed, so it can share that listing when both
      // show the same directory.
      listed = &p;
    }
  }

  IconMode icons = iconMode.get();
  m->nerdIcons = icons.nerd;
  // The icon notice shows only while no earlier step, such as a failed SSH setup, changed the
  // status.
  if (!icons.notice.empty() && m->status == "Ready") m->status = icons.notice;
  return m;
}

Cmd Model::Init() {
  // The panes were listed in NewModel already, so only the preview is left to load.
  if (!listAtInit_) return loadPreviewCmd();
  listAtInit_ = false;
  for (PaneID id : {PaneID::Left, PaneID::Right}) {
    BrowserPane& p = paneByID(id);
    // An empty okStatus leaves the status as it is when the listing succeeds.
    listPane(id, p.LoadCursor(p.Path), statusWhenListed(""));
  }
  // Starts the workers that listPane queued.
  return takeListingCmds();
}

void Model::setPalette(const theme::Palette& p) {
  palette = p;
  styles = ResolveStyles(p, colorProfile, linuxConsole);
}

int Model::bodyHeight() const { return ui::bodyHeight(height, cfg.UI.ShowFooter && !modes.viewMode()); }

LayoutWidths Model::layoutWidths() const {
  return ui::layoutWidths(width, cfg.UI.PaneGap, modes.infoMode(), panes.active == PaneID::Left);
}

// For example, a body of 20 rows pages by 14; a body of 8 rows still pages by 5.
int Model::pageStep() const { return std::max(bodyHeight() - 6, 5); }

}  // namespace ui
