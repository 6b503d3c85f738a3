// Key routing: dialogs first, then view, caret and filter modes, then browsing.
#include <type_traits>
#include <variant>

#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "ui/jobs/labels.h"
#include "ui/model.h"

namespace ui {

namespace {
std::string remoteTag(const BrowserPane& p) { return p.InRemote() ? " [REMOTE]" : ""; }
}  // namespace

Cmd Model::handleKey(const tui::KeyMsg& raw) {
  // Bindings are matched on the translated key; text inputs get what was typed.
  const tui::KeyMsg key = translateKeyMsg(raw);
  const std::string& k = key.name;
  if (k != "y") modes.setPendingY(false);
  jobs.holdStatus = false;  // a refusal was there to be read until now
  // Whatever else is going on, the screen can be redrawn from scratch.
  if (keys.Redraw.Matches(k) && !raw.paste) return Cmd::Repaint();

  if (modalKind() != ModalKind::None) return handleModalKey(key, raw);
  // "c" or "b" pressed as the job ended was meant for its progress dialog,
  // not for a new copy.
  if ((keys.ProgressCancel.Matches(k) || keys.Background.Matches(k)) && !raw.paste && jobs.JustClosedProgress()) {
    core::Log("[KEY] %s ignored: the progress dialog has just closed", k);
    return Cmd();
  }

  if (modes.viewMode()) return handleViewKey(key);                      // textview/view.cpp
  if (modes.cursorMode() && textPreview()) return handleCaretKey(key);    // textview/caret.cpp
  if (filter.Mode()) return handleFilterKey(key, raw);
  if (pathCopyKey(k)) return copyShownPath();                            // preview/info.cpp
  if (raw.paste) return Cmd();  // pasted text never fires a binding
  return handleBrowseKey(key);
}

Cmd Model::handleFilterKey(const tui::KeyMsg& key, const tui::KeyMsg& raw) {
  const std::string& k = key.name;
  if (k == "esc") {
    core::Log("[KEY] Filter: Esc — clear filter");
    filter.Clear();
    status = "Filter cleared";
    return Cmd();
  }
  if (k == "enter") {
    core::Log("[KEY] Filter: Enter — query=%s", filter.Query());
    filter.Accept();
    status = "Filter: " + filter.Query();
    return Cmd();
  }
  // Letters bound to moves ("j", "k") are typed into the query: a filter that
  // cannot take every letter could not find every name.
  if (!raw.paste && raw.text.empty()) {
    int delta = 0;
    if (keys.Up.Matches(k)) delta = -1;
    else if (keys.Down.Matches(k)) delta = 1;
    else if (keys.PageUp.Matches(k)) delta = -pageStep();
    else if (keys.PageDown.Matches(k)) delta = pageStep();
    if (delta != 0) {
      filter.MoveCursor(activePane(), delta, bodyHeight());
      panes.ClearHover();
      return loadPreviewCmd();
    }
  }
  const int was = activePane().Cursor;
  filter.Type(raw, activePane());
  // The preview follows the cursor to the entry the filter now shows.
  return activePane().Cursor != was ? loadPreviewCmd() : Cmd();
}

Cmd Model::handleBrowseKey(const tui::KeyMsg& key) {
  const std::string& k = key.name;
  BrowserPane& ap = activePane();

  if (keys.Filter.Matches(k)) {
    core::Log("[KEY] Filter toggle — pane=%s", panes.active);
    filter.Start(panes.active);
    status = "Filter: type to filter, Enter to confirm, Esc to clear";
    return Cmd();
  }
  if (keys.Quit.Matches(k)) return handleQuit();
  if (keys.Help.Matches(k)) {
    core::Log("[KEY] Help — open help modal");
    openHelpModal();
    return Cmd();
  }
  if (keys.Rename.Matches(k)) {
    core::Log("[KEY] Rename — active=%s", panes.active);
    return openRenameModal();
  }
  if (keys.Cancel.Matches(k)) return handleCancel();
  if (keys.View.Matches(k)) return handleView();
  if (keys.Caret.Matches(k)) {
    core::Log("[KEY] Caret mode toggle");
    return toggleCaretMode();
  }
  if (keys.Visual.Matches(k)) {
    if (!modes.cursorMode()) return Cmd();
    core::Log("[KEY] Visual mode toggle");
    return toggleVisualMode();
  }
  if (keys.Archive.Matches(k)) return handleArchive();
  if (keys.Info.Matches(k)) {
    core::Log("[KEY] Info toggle");
    return toggleInfo();
  }
  if (keys.SelectText.Matches(k)) {
    core::Log("[KEY] SelectText toggle");
    return toggleSelectMode();
  }
  if (keys.ToggleHidden.Matches(k)) {
    core::Log("[KEY] Toggle hidden files");
    return toggleHidden();
  }
  if (keys.CycleTheme.Matches(k)) {
    core::Log("[KEY] Cycle theme");
    openThemeSelector();
    return Cmd();
  }
  if (keys.CycleSort.Matches(k)) {
    core::Log("[KEY] Cycle sort");
    return cycleSort();
  }
  if (keys.Switch.Matches(k)) return handleSwitch();
  if (keys.Up.Matches(k)) {
    moveCursor(-1);
    return loadPreviewCmd();
  }
  if (keys.Down.Matches(k)) {
    moveCursor(1);
    return loadPreviewCmd();
  }
  if (keys.SelectUp.Matches(k)) {
    selectMoveCursor(-1);
    return loadPreviewCmd();
  }
  if (keys.SelectDown.Matches(k)) {
    selectMoveCursor(1);
    return loadPreviewCmd();
  }
  if (keys.PageUp.Matches(k)) {
    moveCursor(-pageStep());
    return loadPreviewCmd();
  }
  if (keys.PageDown.Matches(k)) {
    moveCursor(pageStep());
    return loadPreviewCmd();
  }
  if (keys.Home.Matches(k) || keys.End.Matches(k)) {
    moveCursorTo(keys.Home.Matches(k) ? 0 : -1);
    return loadPreviewCmd();
  }
  if (keys.Open.Matches(k)) return handleOpenSelected();
  if (keys.Back.Matches(k)) {
    core::Log("[KEY] Back (goParent) — pane=%s path=%s", panes.active, ap.Path);
    if (auto st = goParent(); !st) status = st.error().Message();
    return loadPreviewCmd();
  }
  if (keys.HistoryBack.Matches(k)) {
    core::Log("[KEY] HistoryBack — pane=%s", panes.active);
    return historyBack();
  }
  if (keys.HistoryForward.Matches(k)) {
    core::Log("[KEY] HistoryForward — pane=%s", panes.active);
    return historyForward();
  }
  if (keys.Refresh.Matches(k)) {
    core::Log("[KEY] Refresh all panes");
    return refreshAllPanes("Refreshed");
  }
  if (keys.DirSize.Matches(k)) return handleDirSize();
  if (keys.Copy.Matches(k)) {
    core::Log("[KEY] Copy (F5) — active=%s path=%s%s", panes.active, ap.Path, remoteTag(ap));
    return handleTransfer(0);
  }
  if (keys.Move.Matches(k)) {
    core::Log("[KEY] Move (F6) — active=%s path=%s%s", panes.active, ap.Path, remoteTag(ap));
    return handleTransfer(1);
  }
  if (keys.Mkdir.Matches(k)) {
    core::Log("[KEY] Mkdir (F7) — active=%s path=%s%s", panes.active, ap.Path, remoteTag(ap));
    return openMkdirModal();
  }
  if (keys.Delete.Matches(k)) return handleDelete();
  if (keys.Unpack.Matches(k)) return handleUnpack();
  if (keys.Mirror.Matches(k)) return handleMirrorPane();
  if (keys.SSH.Matches(k)) {
    core::Log("[KEY] SSH toggle — active=%s path=%s", panes.active, ap.Path);
    return handleSSHToggle();
  }
  return Cmd();
}

Cmd Model::handleCancel() {
  BrowserPane& ap = activePane();
  if (cancelArchiveOpen()) return Cmd();
  if (cancelListing()) return loadPreviewCmd();
  if (filter.AppliesTo(ap)) {
    core::Log("[KEY] Esc — clear filter (active=%s)", panes.active);
    clearFilter();
    status = "Filter cleared";
    return Cmd();
  }
  if (modes.infoMode()) return closeInfo();  // preview/info.cpp
  if (ap.HasMarks()) {
    core::Log("[KEY] Esc — clear selection (%d items)", static_cast<int>(ap.MarkedEntries().size()));
    ap.ClearMarks();
    status = "Selection cleared";
    return loadPreviewCmd();
  }
  return Cmd();
}

Cmd Model::handleSwitch() {
  PaneID was = panes.active;
  panes.Activate((was == "left") ? "right" : "left");
  core::Log("[KEY] Switch pane — was=%s now=%s", was, panes.active);
  status = "Active pane: " + core::AsciiUpper(panes.active);
  return loadPreviewCmd();
}

Cmd Model::handleQuit() {
  if (jobs.copy) {
    // A transfer sent to the background is easily forgotten: quitting would end it.
    core::Log("[KEY] Quit — a transfer is running: asking");
    ConfirmDialog d;
    d.title = "A transfer is running. Quit and cancel it?";
    d.body = core::Format("%s to %s", titleCase(operationVerb(jobs.copy->kind)), jobs.copy->targetDir);
    d.note = "confirm-actions";
    d.pending = PendingOperation{};
    d.pending->kind = fileop::Quit;
    dialog = std::move(d);
    return Cmd();
  }
  return quitNow();
}

Cmd Model::quitNow() {
  core::Log("[KEY] Quit — exiting application");
  jobs.CancelAll();  // their engines remove what they had started
  cancelAllListings();  // nobody waits for a listing to end
  if (ssh) ssh->CancelAttempts();  // no connection waits for a passphrase any more
  saveSession();
  cleanupArchiveMounts();
  cleanupImageOverlay();
  setRemoteImageTemp("");
  return Cmd::Quit();
}

Cmd Model::handleModalKey(const tui::KeyMsg& key, const tui::KeyMsg& raw) {
  const std::string& k = key.name;
  const bool closeKey = keys.Cancel.Matches(k) || k == "q";
  // One line per dialog: its keys go to the room that owns it.
  return std::visit(
      [&](auto& d) -> Cmd {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, HelpDialog>) {
          return handleHelpKey(d, key);
        } else if constexpr (std::is_same_v<D, SSHConnectDialog>) {
          return handleSSHDialogKey(d, key, raw);  // ssh/dialog.cpp
        } else if constexpr (std::is_same_v<D, HostKeyDialog>) {
          return handleHostKeyKey(d, key);
        } else if constexpr (std::is_same_v<D, PassphraseDialog>) {
          return handlePassphraseKey(d, key, raw);
        } else if constexpr (std::is_same_v<D, ThemeSelectDialog>) {
          return handleThemeSelectorKey(d, key);
        } else if constexpr (std::is_same_v<D, NoticeDialog>) {
          if (closeKey || keys.Confirm.Matches(k)) closeModal();
          return Cmd();
        } else if constexpr (std::is_base_of_v<InputDialog, D>) {
          return handleInputKey(d, key, raw);  // dialogs/keys.cpp
        } else if constexpr (std::is_same_v<D, ConfirmDialog>) {
          return handleConfirmKey(d, key);
        } else if constexpr (std::is_same_v<D, ArchiveDialog>) {
          return handleArchiveConfirmKey(d, key);
        } else if constexpr (std::is_same_v<D, CopyProgressDialog>) {
          return handleCopyProgressKey(key);
        } else if constexpr (std::is_same_v<D, ArchiveProgressDialog>) {
          return handleArchiveProgressKey(key);
        } else {
          return Cmd();
        }
      },
      dialog);
}

}  // namespace ui
