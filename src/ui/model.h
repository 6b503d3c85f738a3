#pragma once
// The application model: the whole interface state, the message dispatch and
// the screen it draws.
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/config.h"
#include "core/error.h"
#include "theme/theme.h"
#include "tui/cmd.h"
#include "tui/events.h"
#include "tui/layout.h"
#include "tui/model.h"
#include "tui/textinput.h"
#include "tui/viewport.h"
#include "ui/keymap.h"
#include "ui/pane.h"

namespace ui {

// Closes a notice when it is still the open dialog.
struct dismissNoticeMsg {};
// Ends the highlight of a copied preview line.
struct dismissYankFlashMsg {};

using Msg = std::variant<tui::KeyMsg, tui::MouseMsg, tui::WindowSizeMsg, dismissNoticeMsg,
                         dismissYankFlashMsg>;
using Cmd = tui::Cmd<Msg>;

enum class ModalKind {
  None = 0,
  Mkdir = 1,
  Rename = 2,
  Confirm = 3,
  CopyProgress = 4,
  Notice = 5,
  Help = 6,
  Archive = 7,
  ArchiveProgress = 8,
  SSH = 9,
  ThemeSelect = 10,
};

struct modalState {
  ModalKind kind = ModalKind::None;
  std::string title;
  std::string body;  // lines separated by "\n"
  std::string note;  // "confirm-actions" stands for "Enter to confirm, Esc to cancel"
  tui::TextInput input;
};

struct themeSelectorState {
  std::vector<std::string> names;
  int cursor = 0;
  std::string original;
};

struct hoverState {
  PaneID pane;
  int index = 0;
  bool ok = false;
};

// What a pane draws: the whole listing, or the rows the filter lets through.
struct PaneView {
  const BrowserPane* pane = nullptr;
  const std::vector<int>* rows = nullptr;  // indices into pane->Entries; null: all of them
  int cursor = 0;
  int offset = 0;
  int Count() const { return rows ? static_cast<int>(rows->size()) : pane->Count(); }
  vfs::Entry At(int i) const { return pane->Entries.At(rows ? (*rows)[i] : i); }
};

struct LayoutWidths {
  int left = 0, right = 0, preview = 0;
};

class Model : public tui::Model<Msg> {
 public:
  Cmd Init() override;
  Cmd Update(Msg msg) override;
  tui::Block View() override;

  // ---- state ----
  config::Config cfg;
  std::string configPath;
  theme::Palette palette;
  KeyMap keys;
  bool nerdIcons = true;
  int width = 0, height = 0;
  BrowserPane left, right;
  PaneID active = "left";
  bool infoMode = false;
  bool selectMode = false;
  bool cursorMode = false;
  int cursorLine = 0, cursorCol = 0;
  bool visualMode = false;
  int visualAnchor = 0, visualAnchorCol = 0;
  bool viewMode = false;
  bool viewPrevInfo = false;
  tui::Viewport previewModel;
  bool filterMode = false;
  std::string filterQuery;
  tui::TextInput filterInput;
  PaneID filterPaneID;
  modalState modal;
  std::string status = "Ready";
  bool busy = false;
  hoverState hover;
  bool pendingY = false;
  int yankFlashLine = -1;
  std::string copyPath;
  std::string archiveFormat;
  std::string deleteKind;
  std::string preSSHPath;
  std::optional<themeSelectorState> themeSelector;

  // ---- sizes ----
  int bodyHeight() const;
  LayoutWidths layoutWidths() const;

  // ---- panes ----
  BrowserPane& paneByID(const PaneID& id) { return id == "left" ? left : right; }
  BrowserPane& activePane() { return paneByID(active); }
  BrowserPane& passivePane() { return active == "left" ? right : left; }
  const BrowserPane& activePane() const { return active == "left" ? left : right; }
  // justListed: a pane reloaded a moment ago; when it shows the same
  // directory its listing is shared instead of read a second time.
  core::Status reloadPane(const PaneID& id, const std::string& preserve, const BrowserPane* justListed = nullptr);
  Cmd refreshAllPanes(const std::string& statusText);
  void moveCursor(int delta);
  void selectMoveCursor(int delta);
  std::vector<std::string> operationSources() const;
  int pageStep() const;

  // ---- filter ----
  void moveFilteredCursor(int delta);
  void snapFilterCursor();
  PaneView filteredView(const BrowserPane& p) const;
  int filteredCount(const BrowserPane& p) const;
  void clearFilter();

  // ---- navigation ----
  Cmd handleOpenSelected();
  core::Status enterSelected();
  core::Status goParent();
  Cmd historyBack();
  Cmd historyForward();
  core::Status enterArchive(const vfs::Entry& e);
  void cleanupArchiveMounts();
  Cmd handleMirrorPane();

  // ---- session ----
  void applySession();
  void saveSession();

  // ---- footer, help, themes, toggles ----
  void openHelpModal();
  void openThemeSelector();
  void finalizeTheme(const std::string& name);
  Cmd toggleHidden();
  Cmd cycleSort();

  // ---- work that later parts of the program take over ----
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

 private:
  friend core::Result<std::unique_ptr<Model>> NewModel(const std::string& configPath,
                                                       const config::Config& cfg);
  Cmd handleKey(const tui::KeyMsg& raw);
  Cmd handleModalKey(const tui::KeyMsg& key, const tui::KeyMsg& raw);
  Cmd handleFilterKey(const tui::KeyMsg& key, const tui::KeyMsg& raw);
  Cmd handleBrowseKey(const tui::KeyMsg& key);
  Cmd handleThemeSelectorKey(const tui::KeyMsg& key);
  Cmd handleCancel();
  Cmd handleSwitch();
  Cmd handleQuit();
  void closeModal();
  void notAvailable(const std::string& what);

  // The filter's matching rows, cached: a query over a huge listing must not
  // be re-run for every frame.
  struct FilterCache {
    const BrowserPane* pane = nullptr;
    int size = 0;
    uint64_t generation = 0;
    std::string query;
    std::vector<int> rows;
    int count = 0;
  };
  mutable FilterCache filterCache_;
  const FilterCache& filterRows(const BrowserPane& p) const;
};

core::Result<std::unique_ptr<Model>> NewModel(const std::string& configPath, const config::Config& cfg);

}  // namespace ui
