#include "ui/model.h"

#include <algorithm>

#include "config/session.h"
#include "core/log.h"
#include "core/path.h"
#include "core/text.h"
#include "fs/scan.h"
#include "ui/icons.h"

namespace ui {

namespace {
template <class... Ts>
struct overloaded : Ts... {
  using Ts::operator()...;
};
}  // namespace

core::Result<std::unique_ptr<Model>> NewModel(const std::string& configPath, const config::Config& cfg) {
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
  m->palette = *pal;
  m->keys = DefaultKeyMap();
  m->left.ID = "left";
  m->right.ID = "right";
  m->left.Path = *leftPath;
  m->right.Path = *rightPath;
  m->active = "left";
  m->status = "Ready";
  m->yankFlashLine = -1;

  IconMode icons = resolveIconMode(cfg.UI.IconMode);
  m->nerdIcons = icons.nerd;
  if (!icons.notice.empty()) m->status = icons.notice;

  m->filterInput.SetPlaceholder("filter by name…");
  m->filterInput.SetCharLimit(64);
  m->filterInput.SetWidth(40);

  m->applySession();

  // Both panes start in the home directory by default: the right one shares
  // the left one's listing then.
  const BrowserPane* listed = nullptr;
  for (const PaneID& id : {PaneID("left"), PaneID("right")}) {
    BrowserPane& p = m->paneByID(id);
    if (auto st = m->reloadPane(id, p.LoadCursor(p.Path), listed); !st) return core::Fail(st.error());
    listed = &p;
  }
  return m;
}

Cmd Model::Init() { return loadPreviewCmd(); }

Cmd Model::Update(Msg msg) {
  return std::visit(
      overloaded{
          [&](tui::KeyMsg& k) { return handleKey(k); },
          [&](tui::MouseMsg& mm) { return handleMouse(mm); },
          [&](tui::WindowSizeMsg& ws) {
            core::Log("[EVENT] WindowSizeMsg: %dx%d", ws.width, ws.height);
            width = ws.width;
            height = ws.height;
            return Cmd();
          },
          [&](dismissNoticeMsg&) {
            if (modal.kind == ModalKind::Notice) closeModal();
            return Cmd();
          },
          [&](dismissYankFlashMsg&) {
            yankFlashLine = -1;
            return Cmd();
          },
      },
      msg);
}

int Model::bodyHeight() const {
  int b = height;
  if (cfg.UI.ShowFooter && !viewMode) b -= 1;
  return std::max(b, 8);
}

LayoutWidths Model::layoutWidths() const {
  int u = std::max(width - cfg.UI.PaneGap, 60);
  int l = u / 2, r = u - l;
  LayoutWidths w;
  if (!infoMode) {
    w.left = l;
    w.right = r;
  } else if (active == "left") {
    w.left = l;
    w.preview = r;
  } else {
    w.preview = l;
    w.right = r;
  }
  return w;
}

int Model::pageStep() const { return std::max(bodyHeight() - 6, 5); }

core::Status Model::reloadPane(const PaneID& id, const std::string& preserve, const BrowserPane* justListed) {
  BrowserPane& p = paneByID(id);
  if (justListed && justListed != &p && justListed->Path == p.Path && justListed->Entries.SharedListing()) {
    auto shared = justListed->Entries.SharedListing();
    size_t n = shared->size();
    p.SetEntries(EntryList(std::move(shared)), core::ToLower(preserve));
    core::Log("[PANEL] reloadPane: id=%s path=%s entries=%d preserve=%s", id, p.Path, n, preserve);
    return {};
  }
  auto entries = vfs::ListDirCompact(p.Path, cfg.Browser.ShowHidden, cfg.Browser.DirsFirst, cfg.Browser.Sort.By,
                                     cfg.Browser.Sort.Reverse);
  if (!entries) {
    core::Log("[ERROR] reloadPane: id=%s path=%s err=%v", id, p.Path, entries.error());
    return core::Fail(entries.error());
  }
  size_t n = entries->size();
  p.SetEntries(EntryList(std::move(*entries)), core::ToLower(preserve));
  core::Log("[PANEL] reloadPane: id=%s path=%s entries=%d preserve=%s", id, p.Path, n, preserve);
  return {};
}

Cmd Model::refreshAllPanes(const std::string& statusText) {
  core::Log("[PANEL] refreshAllPanes");
  const BrowserPane* listed = nullptr;
  for (const PaneID& id : {PaneID("left"), PaneID("right")}) {
    BrowserPane& p = paneByID(id);
    if (auto e = p.Selected(); e && !e->Name.empty()) p.SaveCursor(p.Path, e->Name);
    std::string preserve = p.LoadCursor(p.Path);
    core::Status st;
    if (p.InRemote()) {
      // Remote listings come with SSH mode; until then the pane keeps what it shows.
      st = core::Fail(core::Error("remote listing is not available yet"));
    } else {
      st = reloadPane(id, preserve, listed);
      listed = &p;
    }
    if (!st) {
      core::Log("[REFRESH] pane=%s path=%s err=%v", id, p.Path, st.error());
      status = st.error().Message();
      return Cmd();
    }
  }
  status = statusText;
  return loadPreviewCmd();
}

void Model::moveCursor(int delta) {
  if (!filterQuery.empty() && filterPaneID == active)
    moveFilteredCursor(delta);
  else
    activePane().Move(delta, bodyHeight());
  hover = {};
}

void Model::selectMoveCursor(int delta) {
  BrowserPane& p = activePane();
  if (auto e = p.Selected(); e && !e->IsParent) p.ToggleMarked(e->Path);
  moveCursor(delta);
  hover = {};
}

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

// ---- filter ----

const Model::FilterCache& Model::filterRows(const BrowserPane& p) const {
  FilterCache& c = filterCache_;
  if (c.pane == &p && c.size == p.Entries.size() &&
      c.generation == p.Generation && c.query == filterQuery)
    return c;
  c.pane = &p;
  c.size = p.Entries.size();
  c.generation = p.Generation;
  c.query = filterQuery;
  c.rows.clear();
  c.count = 0;
  std::string q = core::ToLower(filterQuery);
  const bool parentCounts = core::Contains("..", q);
  std::string shown;
  for (int i = 0; i < p.Entries.size(); ++i) {
    if (p.Entries.IsParent(i)) {
      c.rows.push_back(i);
      if (parentCounts) ++c.count;
      continue;
    }
    // The displayed name: directories carry a trailing "/".
    shown.assign(p.Entries.Name(i));
    if (p.Entries.IsDir(i)) shown.push_back('/');
    if (core::Contains(core::ToLower(shown), q)) {
      c.rows.push_back(i);
      ++c.count;
    }
  }
  return c;
}

void Model::moveFilteredCursor(int delta) {
  BrowserPane& p = activePane();
  if (filterQuery.empty() || p.Entries.empty()) {
    p.Move(delta, bodyHeight());
    return;
  }
  if (delta == 0) return;
  // The cached matching rows answer "does row i stop the move" without
  // re-reading names, so a move over a huge filtered listing stays cheap.
  const std::vector<int>& rows = filterRows(p).rows;
  auto stops = [&](long i) { return std::binary_search(rows.begin(), rows.end(), static_cast<int>(i)); };
  for (long i = static_cast<long>(p.Cursor) + delta; i >= 0 && i < p.Count(); i += delta) {
    if (stops(i)) {
      p.Cursor = static_cast<int>(i);
      p.EnsureVisible(bodyHeight());
      hover = {};
      return;
    }
  }
}

void Model::snapFilterCursor() {
  BrowserPane& p = activePane();
  if (filterQuery.empty() || p.Entries.empty()) return;
  const std::vector<int>& rows = filterRows(p).rows;
  if (rows.empty()) return;
  auto it = std::lower_bound(rows.begin(), rows.end(), p.Cursor);
  if (it != rows.end() && *it == p.Cursor) return;
  if (it != rows.end()) {
    p.Cursor = *it;  // the next stop below
    return;
  }
  p.Cursor = rows.back();  // else the nearest one above
}

PaneView Model::filteredView(const BrowserPane& p) const {
  PaneView v;
  v.pane = &p;
  v.cursor = p.Cursor;
  v.offset = p.Offset;
  if (filterQuery.empty()) return v;
  const FilterCache& c = filterRows(p);
  v.rows = &c.rows;
  auto it = std::lower_bound(c.rows.begin(), c.rows.end(), p.Cursor);
  v.cursor = (it != c.rows.end() && *it == p.Cursor) ? static_cast<int>(it - c.rows.begin()) : 0;
  int visible = bodyHeight() - 4;
  v.offset = v.cursor < visible ? 0 : v.cursor - visible + 1;
  return v;
}

int Model::filteredCount(const BrowserPane& p) const {
  if (filterQuery.empty()) return p.Count();
  return filterRows(p).count;
}

void Model::clearFilter() {
  filterQuery.clear();
  filterInput.SetValue("");
  filterInput.Blur();
  filterMode = false;
  filterPaneID.clear();
}

// ---- seams: each later part of the program replaces one of these ----

void Model::notAvailable(const std::string& what) { status = what + " is not available yet"; }

Cmd Model::loadPreviewCmd() {
  // Previews arrive with the preview pane; until then there is nothing to load.
  return Cmd();
}
Cmd Model::handleTransfer(int kind) {
  notAvailable(kind == 1 ? "Move" : "Copy");
  return Cmd();
}
Cmd Model::handleDelete() {
  notAvailable("Delete");
  return Cmd();
}
Cmd Model::handleArchive() {
  notAvailable("Archive");
  return Cmd();
}
Cmd Model::handleUnpack() {
  notAvailable("Unpack");
  return Cmd();
}
Cmd Model::openMkdirModal() {
  notAvailable("Create directory");
  return Cmd();
}
Cmd Model::openRenameModal() {
  notAvailable("Rename");
  return Cmd();
}
Cmd Model::toggleInfo() {
  notAvailable("Info pane");
  return Cmd();
}
Cmd Model::handleView() {
  notAvailable("View mode");
  return Cmd();
}
Cmd Model::toggleCaretMode() {
  notAvailable("Caret mode");
  return Cmd();
}
Cmd Model::toggleVisualMode() {
  notAvailable("Visual mode");
  return Cmd();
}
Cmd Model::toggleSelectMode() {
  notAvailable("Text selection mode");
  return Cmd();
}
Cmd Model::handleDirSize() {
  notAvailable("Directory size");
  return Cmd();
}
Cmd Model::handleSSHToggle() {
  notAvailable("SSH mode");
  return Cmd();
}
Cmd Model::handleRemoteOpen(const vfs::Entry&) {
  notAvailable("SSH connect");
  return Cmd();
}
Cmd Model::openInEditor(const vfs::Entry&) {
  notAvailable("Editor");
  return Cmd();
}
Cmd Model::runExecutable(const vfs::Entry&) {
  notAvailable("Running programs");
  return Cmd();
}
Cmd Model::openExternal(const vfs::Entry&) {
  notAvailable("Opening files");
  return Cmd();
}
Cmd Model::handleMouse(const tui::MouseMsg&) {
  // Mouse handling comes later; a click must not change anything meanwhile.
  return Cmd();
}

void Model::closeModal() {
  modal = modalState{};
}

}  // namespace ui
