// Key routing: dialogs first, then view, caret and filter modes, then browsing.
#include <type_traits>
#include <variant>

#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "ui/model.h"

namespace ui {

namespace {
std::string remoteTag(const BrowserPane& p) { return p.InRemote() ? " [REMOTE]" : ""; }
}  // namespace

// Each key goes through one ladder, and the first branch that takes it wins. The key is
// translated, all its actions are resolved once, and one-shot state is reset. Then come redraw,
// any open dialog, the just-closed progress guard, view, caret, filter and path-copy. Browsing
// comes last, so a key used in an earlier mode never reaches the browse bindings.
Cmd Model::handleKey(const tui::KeyMsg& raw) {
  // Bindings are matched on the translated key; text inputs get what was typed.
  const tui::KeyMsg key = translateKeyMsg(raw);
  // The translated name; it is only used for log lines here.
  const std::string& k = key.name;
  const Actions act = keys.Resolve(k);
  // The pending-y flag survives only a key that resolves to Yank; any other key clears it before
  // anything else runs.
  if (!act.has(Action::Yank)) modes.setPendingY(false);
  // Any key releases the held status, so the next status assignment is free to replace it.
  jobs.holdStatus = false;  // a refusal was there to be read until now
  // Whatever else is going on, the screen can be redrawn from scratch.
  if (act.has(Action::Redraw) && !raw.paste) return Cmd::Repaint();

  // While any dialog is open it gets every key, Quit and the movement keys included; nothing below
  // runs.
  if (modalKind() != ModalKind::None) return handleModalKey(act, raw);
  // "c" or "b" pressed as the job ended was meant for its progress dialog,
  // not for a new copy.
  if ((act.has(Action::ProgressCancel) || act.has(Action::Background)) && !raw.paste && jobs.JustClosedProgress()) {
    // The key is dropped entirely, so no status is set and no transfer dialog opens.
    core::Log("[KEY] %s ignored: the progress dialog has just closed", k);
    return Cmd();
  }

  // View mode takes keys before caret and filter, so a filter left running stays frozen while the
  // view is open.
  if (modes.viewMode()) return handleViewKey(act);                      // textview/view.cpp
  if (modes.cursorMode() && textPreview()) return handleCaretKey(act);    // textview/caret.cpp
  // The filter gets the raw key so that pasted text and typed characters reach its query
  // untranslated.
  if (filter.Mode()) return handleFilterKey(act, raw);
  if (pathCopyKey(act)) return copyShownPath();                          // preview/info.cpp
  // Only the browse bindings are shielded from paste here; the dialog and filter branches above
  // still see pasted keys.
  if (raw.paste) return Cmd();  // pasted text never fires a binding
  return handleBrowseKey(act);
}

// Esc clears the filter and Enter keeps the query; movement keys move only when they carry no
// text. Everything else edits the query through filter.Type.
Cmd Model::handleFilterKey(Actions act, const tui::KeyMsg& raw) {
  if (act.has(Action::Dismiss)) {
    core::Log("[KEY] Filter: Esc — clear filter");
    filter.Clear();
    status = "Filter cleared";
    return Cmd();
  }
  if (act.has(Action::Accept)) {
    core::Log("[KEY] Filter: Enter — query=%s", filter.Query());
    filter.Accept();
    status = "Filter: " + filter.Query();
    return Cmd();
  }
  // Letters bound to moves ("j", "k") are typed into the query: a filter that
  // cannot take every letter could not find every name.
  if (!raw.paste && raw.text.empty()) {
    // With pageStep() returning 20, PageDown gives delta 20 and PageUp gives -20; Up and Down move
    // one row.
    int delta = 0;
    if (act.has(Action::Up)) delta = -1;
    else if (act.has(Action::Down)) delta = 1;
    else if (act.has(Action::PageUp)) delta = -pageStep();
    else if (act.has(Action::PageDown)) delta = pageStep();
    if (delta != 0) {
      // The move is within the filtered view, bounded by the body height.
      filter.MoveCursor(activePane(), delta, bodyHeight());
      panes.ClearHover();
      return loadPreviewCmd();
    }
  }
  // Typing can change which entry the cursor sits on; the preview reloads only when the cursor
  // index actually changed.
  const int was = activePane().Cursor;
  filter.Type(raw, activePane());
  // The preview follows the cursor to the entry the filter now shows.
  return activePane().Cursor != was ? loadPreviewCmd() : Cmd();
}

// When one key resolves to several actions, the earliest test decides. Filter beats Quit, and Up
// beats Down. Keys that match nothing return an empty Cmd.
Cmd Model::handleBrowseKey(Actions act) {
  BrowserPane& ap = activePane();

  if (act.has(Action::Filter)) {
    core::Log("[KEY] Filter toggle — pane=%s", paneName(panes.active));
    filter.Start(panes.active);
    status = "Filter: type to filter, Enter to confirm, Esc to clear";
    return Cmd();
  }
  if (act.has(Action::Quit)) return handleQuit();
  if (act.has(Action::Help)) {
    core::Log("[KEY] Help — open help modal");
    openHelpModal();
    return Cmd();
  }
  if (act.has(Action::Rename)) {
    core::Log("[KEY] Rename — active=%s", paneName(panes.active));
    return openRenameModal();
  }
  if (act.has(Action::Cancel)) return handleCancel();
  if (act.has(Action::View)) return handleView();
  if (act.has(Action::Caret)) {
    core::Log("[KEY] Caret mode toggle");
    return toggleCaretMode();
  }
  if (act.has(Action::Visual)) {
    // Outside caret (cursor) mode the Visual key does nothing and is not logged.
    if (!modes.cursorMode()) return Cmd();
    core::Log("[KEY] Visual mode toggle");
    return toggleVisualMode();
  }
  if (act.has(Action::Archive)) return handleArchive();
  if (act.has(Action::Info)) {
    core::Log("[KEY] Info toggle");
    return toggleInfo();
  }
  if (act.has(Action::SelectText)) {
    core::Log("[KEY] SelectText toggle");
    return toggleSelectMode();
  }
  if (act.has(Action::ToggleHidden)) {
    core::Log("[KEY] Toggle hidden files");
    return toggleHidden();
  }
  if (act.has(Action::CycleTheme)) {
    core::Log("[KEY] Cycle theme");
    openThemeSelector();
    return Cmd();
  }
  if (act.has(Action::CycleSort)) {
    core::Log("[KEY] Cycle sort");
    return cycleSort();
  }
  if (act.has(Action::Switch)) return handleSwitch();
  if (act.has(Action::Up)) {
    moveCursor(-1);
    return loadPreviewCmd();
  }
  if (act.has(Action::Down)) {
    moveCursor(1);
    return loadPreviewCmd();
  }
  if (act.has(Action::SelectUp)) {
    selectMoveCursor(-1);
    return loadPreviewCmd();
  }
  if (act.has(Action::SelectDown)) {
    selectMoveCursor(1);
    return loadPreviewCmd();
  }
  if (act.has(Action::PageUp)) {
    moveCursor(-pageStep());
    return loadPreviewCmd();
  }
  if (act.has(Action::PageDown)) {
    moveCursor(pageStep());
    return loadPreviewCmd();
  }
  if (act.has(Action::Home) || act.has(Action::End)) {
    // Home passes 0 and End passes -1 to moveCursorTo.
    moveCursorTo(act.has(Action::Home) ? 0 : -1);
    return loadPreviewCmd();
  }
  if (act.has(Action::Open)) return handleOpenSelected();
  if (act.has(Action::Back)) {
    core::Log("[KEY] Back (goParent) — pane=%s path=%s", paneName(panes.active), ap.Path);
    // A failed goParent only reports its error in the status; the preview is reloaded either way.
    if (auto st = goParent(); !st) status = st.error().Message();
    return loadPreviewCmd();
  }
  if (act.has(Action::HistoryBack)) {
    core::Log("[KEY] HistoryBack — pane=%s", paneName(panes.active));
    return historyBack();
  }
  if (act.has(Action::HistoryForward)) {
    core::Log("[KEY] HistoryForward — pane=%s", paneName(panes.active));
    return historyForward();
  }
  if (act.has(Action::Refresh)) {
    core::Log("[KEY] Refresh all panes");
    return refreshAllPanes("Refreshed");
  }
  if (act.has(Action::DirSize)) return handleDirSize();
  if (act.has(Action::Copy)) {
    core::Log("[KEY] Copy (F5) — active=%s path=%s%s", paneName(panes.active), ap.Path, remoteTag(ap));
    return handleTransfer(FileOp::Copy);
  }
  if (act.has(Action::Move)) {
    core::Log("[KEY] Move (F6) — active=%s path=%s%s", paneName(panes.active), ap.Path, remoteTag(ap));
    return handleTransfer(FileOp::Move);
  }
  if (act.has(Action::Mkdir)) {
    core::Log("[KEY] Mkdir (F7) — active=%s path=%s%s", paneName(panes.active), ap.Path, remoteTag(ap));
    return openMkdirModal();
  }
  if (act.has(Action::Delete)) return handleDelete();
  if (act.has(Action::Unpack)) return handleUnpack();
  if (act.has(Action::Mirror)) return handleMirrorPane();
  if (act.has(Action::SSH)) {
    core::Log("[KEY] SSH toggle — active=%s path=%s", paneName(panes.active), ap.Path);
    return handleSSHToggle();
  }
  return Cmd();
}

// Esc peels off one layer per press, in this order: archive opening, running listing, filter, info
// pane, marks. The first that applies is undone and the rest wait for the next press.
Cmd Model::handleCancel() {
  BrowserPane& ap = activePane();
  if (cancelArchiveOpen()) return Cmd();
  // cancelListing puts the pane back as it was, so the preview must follow the restored cursor.
  if (cancelListing()) return loadPreviewCmd();
  if (filter.AppliesTo(ap)) {
    core::Log("[KEY] Esc — clear filter (active=%s)", paneName(panes.active));
    clearFilter();
    status = "Filter cleared";
    return Cmd();
  }
  if (modes.infoMode()) return closeInfo();  // preview/info.cpp
  if (ap.HasMarks()) {
    // The count is read before ClearMarks, which empties the list.
    core::Log("[KEY] Esc — clear selection (%d items)", static_cast<int>(ap.MarkedEntries().size()));
    ap.ClearMarks();
    status = "Selection cleared";
    return loadPreviewCmd();
  }
  return Cmd();
}

Cmd Model::handleSwitch() {
  const PaneID was = panes.active;
  panes.Activate(otherPane(was));
  core::Log("[KEY] Switch pane — was=%s now=%s", paneName(was), paneName(panes.active));
  // The status names the new pane in capitals, e.g. "Active pane: RIGHT".
  status = "Active pane: " + core::AsciiUpper(paneName(panes.active));
  return loadPreviewCmd();
}

// Quitting with a copy job in jobs.copy asks first through a ConfirmDialog; with none it quits at
// once through quitNow.
Cmd Model::handleQuit() {
  if (const auto& job = jobs.copy.job) {
    // A transfer sent to the background is easily forgotten: quitting would end it.
    core::Log("[KEY] Quit — a transfer is running: asking");
    ConfirmDialog d;
    d.title = "A transfer is running. Quit and cancel it?";
    d.body = core::Format("%s to %s", jobWords(job->kind).what, job->target);
    d.note = "confirm-actions";
    d.pending = PendingOperation{};
    // The pending operation's kind, FileOp::Quit, tells the confirm handling which operation a yes
    // carries out.
    d.pending->kind = FileOp::Quit;
    dialog = std::move(d);
    return Cmd();
  }
  return quitNow();
}

// The steps run in sequence: jobs and listings are cancelled first, then pending SSH attempts are
// stopped. The session is saved before the archive mounts and image overlay are cleaned up. Only
// then is the quit command returned.
Cmd Model::quitNow() {
  core::Log("[KEY] Quit — exiting application");
  jobs.CancelAll();  // their engines remove what they had started
  cancelAllListings();  // nobody waits for a listing to end
  if (ssh) ssh->CancelAttempts();  // no connection waits for a passphrase any more
  saveSession();
  cleanupArchiveMounts();
  cleanupImageOverlay();
  preview.setRemoteImageTemp("");
  return Cmd::Quit();
}

// The key goes to the handler of the dialog type currently held in the variant. closeKey is used
// only by the notice dialog, which has no handler of its own.
Cmd Model::handleModalKey(Actions act, const tui::KeyMsg& raw) {
  const bool closeKey = act.has(Action::Cancel) || act.has(Action::Close);
  // One line per dialog: its keys go to the room that owns it.
  return std::visit(
      [&](auto& d) -> Cmd {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, HelpDialog>) {
          return handleHelpKey(d, act);
        } else if constexpr (std::is_same_v<D, SSHConnectDialog>) {
          return handleSSHDialogKey(d, act, raw);  // ssh/dialog.cpp
        } else if constexpr (std::is_same_v<D, HostKeyDialog>) {
          return handleHostKeyKey(d, act);
        } else if constexpr (std::is_same_v<D, PassphraseDialog>) {
          return handlePassphraseKey(d, act, raw);
        } else if constexpr (std::is_same_v<D, ThemeSelectDialog>) {
          return handleThemeSelectorKey(d, act);
        } else if constexpr (std::is_same_v<D, NoticeDialog>) {
          // A notice closes on Cancel, Close or Confirm; any other key is swallowed and leaves it
          // open.
          if (closeKey || act.has(Action::Confirm)) closeModal();
          return Cmd();
        } else if constexpr (std::is_base_of_v<InputDialog, D>) {
          // Every type derived from InputDialog lands here, so the tests after this one see only
          // types that do not derive from it.
          return handleInputKey(d, act, raw);  // dialogs/keys.cpp
        } else if constexpr (std::is_same_v<D, ConfirmDialog>) {
          return handleConfirmKey(d, act);
        } else if constexpr (std::is_same_v<D, ArchiveDialog>) {
          return handleArchiveConfirmKey(d, act);
        } else if constexpr (std::is_same_v<D, ProgressDialog>) {
          return handleProgressKey(d, act);
        } else {
          // A dialog type with no branch swallows every key, so it cannot be closed from the
          // keyboard here.
          return Cmd();
        }
      },
      dialog);
}

}  // namespace ui
