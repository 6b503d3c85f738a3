#pragma once
// The application model: the owner of every room's state, with the three
// entry points the runtime calls. The handlers live in the rooms' files;
// update.cpp says which one takes which message.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "core/error.h"
#include "theme/theme.h"
#include "tui/model.h"
#include "ui/dialog.h"
#include "ui/draw/styles.h"
#include "ui/keys/keymap.h"
#include "ui/layout.h"
#include "ui/modes.h"
#include "ui/msg.h"
#include "ui/panes/filter.h"
#include "ui/panes/panes.h"

namespace ui {

class Model : public tui::Model<Msg> {
 public:
  Cmd Init() override;
  Cmd Update(Msg msg) override;
  tui::Block View() override { return std::as_const(*this).View(); }
  tui::Block View() const;

  // ---- shared by every room ----
  config::Config cfg;
  std::string configPath;
  theme::Palette palette;
  Styles styles;  // the palette resolved for drawing; setPalette keeps the two in step
  KeyMap keys;
  bool nerdIcons = true;
  int width = 0, height = 0;
  std::string status = "Ready";  // the last outcome any handler reported
  bool busy = false;

  // ---- the rooms' state ----
  Panes panes;
  Filter filter;
  Modes modes;
  Dialog dialog;

  // ---- the usual names ----
  BrowserPane& left() { return panes.left; }
  BrowserPane& right() { return panes.right; }
  const BrowserPane& left() const { return panes.left; }
  const BrowserPane& right() const { return panes.right; }
  const PaneID& active() const { return panes.active; }
  BrowserPane& paneByID(const PaneID& id) { return panes.byID(id); }
  BrowserPane& activePane() { return panes.activePane(); }
  const BrowserPane& activePane() const { return panes.activePane(); }
  BrowserPane& passivePane() { return panes.passivePane(); }
  bool infoMode() const { return modes.infoMode(); }
  bool selectMode() const { return modes.selectMode(); }
  bool cursorMode() const { return modes.cursorMode(); }
  bool visualMode() const { return modes.visualMode(); }
  bool viewMode() const { return modes.viewMode(); }
  bool filterMode() const { return filter.mode; }
  const std::string& filterQuery() const { return filter.query; }
  ModalKind modalKind() const { return ui::modalKind(dialog); }
  const ThemeSelectDialog* themeSelector() const { return std::get_if<ThemeSelectDialog>(&dialog); }

  // ---- sizes ----
  int bodyHeight() const;
  LayoutWidths layoutWidths() const;
  int pageStep() const;
  void setPalette(const theme::Palette& p);

  // ---- panes (panes/panes.cpp) ----
  // justListed: a pane reloaded a moment ago; when it shows the same
  // directory its listing is shared instead of read a second time.
  core::Status reloadPane(const PaneID& id, const std::string& preserve, const BrowserPane* justListed = nullptr);
  Cmd refreshAllPanes(const std::string& statusText);
  void moveCursor(int delta);
  // To the first shown entry (0) or the last one (-1).
  void moveCursorTo(int row);
  void selectMoveCursor(int delta);
  std::vector<std::string> operationSources() const;
  int filteredCount(const BrowserPane& p) const { return filter.Count(p); }
  void clearFilter() { filter.Clear(); }

  // ---- navigation (panes/navigation.cpp, panes/archive.cpp) ----
  Cmd handleOpenSelected();
  core::Status enterSelected();
  core::Status goParent();
  Cmd historyBack();
  Cmd historyForward();
  core::Status enterArchive(const vfs::Entry& e);
  void cleanupArchiveMounts();
  Cmd handleMirrorPane();

  // ---- session (panes/session.cpp) ----
  void applySession();
  void saveSession();

  // ---- help, theme selector, toggles (chrome/) ----
  void openHelpModal();
  void openThemeSelector();
  void finalizeTheme(const std::string& name);
  Cmd toggleHidden();
  Cmd cycleSort();

  // ---- work that later rooms take over (pending.cpp) ----
  Cmd loadPreviewCmd();
  Cmd handleTransfer(int kind);
  Cmd handleDelete();
  Cmd handleArchive();
  Cmd handleUnpack();
  Cmd openMkdirModal();
  Cmd openRenameModal();
  Cmd toggleInfo();
  Cmd handleView();
  Cmd toggleCaretMode();
  Cmd toggleVisualMode();
  Cmd toggleSelectMode();
  Cmd handleDirSize();
  Cmd handleSSHToggle();
  Cmd handleRemoteOpen(const vfs::Entry& e);
  Cmd openInEditor(const vfs::Entry& e);
  Cmd runExecutable(const vfs::Entry& e);
  Cmd openExternal(const vfs::Entry& e);
  Cmd handleMouse(const tui::MouseMsg& m);

  // ---- message handlers named in update.cpp ----
  Cmd handleWindowSize(const tui::WindowSizeMsg& m);
  Cmd handleKey(const tui::KeyMsg& raw);
  Cmd handleDismissNotice(const dismissNoticeMsg&);
  Cmd handleDismissYankFlash(const dismissYankFlashMsg&);

 private:
  friend core::Result<std::unique_ptr<Model>> NewModel(const std::string& configPath,
                                                       const config::Config& cfg);
  // keys/routing.cpp
  Cmd handleModalKey(const tui::KeyMsg& key, const tui::KeyMsg& raw);
  Cmd handleFilterKey(const tui::KeyMsg& key, const tui::KeyMsg& raw);
  Cmd handleBrowseKey(const tui::KeyMsg& key);
  Cmd handleCancel();
  Cmd handleSwitch();
  Cmd handleQuit();
  // chrome/
  Cmd handleHelpKey(HelpDialog& d, const tui::KeyMsg& key);
  Cmd handleThemeSelectorKey(ThemeSelectDialog& d, const tui::KeyMsg& key);
  void closeModal() { dialog = std::monostate{}; }
  void notAvailable(const std::string& what);
  // Keeps the stored scroll offsets equal to the ones drawn.
  void syncScroll();
};

core::Result<std::unique_ptr<Model>> NewModel(const std::string& configPath, const config::Config& cfg);

}  // namespace ui
