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
#include "ui/jobs/jobs.h"
#include "ui/draw/styles.h"
#include "ui/keys/keymap.h"
#include "ui/live/listing.h"
#include "ui/live/live.h"
#include "ui/layout.h"
#include "ui/modes.h"
#include "ui/mouse/mouse.h"
#include "ui/overlay/overlay.h"
#include "ui/overlay/sync.h"
#include "ui/msg.h"
#include "ui/panes/filter.h"
#include "ui/panes/panes.h"
#include "ui/preview/preview.h"
#include "ui/textview/textview.h"

namespace ui {

// Now: the panes are listed before NewModel returns. InBackground: only
// checked to be readable; Init starts their listings.
enum class FirstListing { Now, InBackground };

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
  tui::ColorProfile colorProfile = tui::ColorProfile::TrueColor;  // the terminal's colour depth
  bool linuxConsole = false;  // eight background colours only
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
  PreviewState preview;
  ExternalState external;
  MouseState mouse;
  // Shared by copies of the model: there is one terminal to draw on.
  std::shared_ptr<imageOverlayManager> overlay = std::make_shared<imageOverlayManager>("duet-preview");
  JobsState jobs;
  LiveState live;
  ListingState listing;
  std::shared_ptr<sshState> ssh;  // none when the host store could not be opened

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
  bool filterMode() const { return filter.Mode(); }
  const std::string& filterQuery() const { return filter.Query(); }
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

  // ---- file-operation requests and their dialogs (dialogs/) ----
  Cmd handleTransfer(FileOp kind);
  Cmd handleDelete();
  // The delete dialog again, in permanent mode, for what could not be
  // trashed; why: the trash's refusal, shown in it.
  void offerPermanentDelete(std::vector<std::string> left, const std::string& why);
  Cmd handleArchive();
  Cmd handleUnpack();
  Cmd openMkdirModal();
  Cmd openRenameModal();

  // ---- jobs (jobs/) ----
  // Starts job j in its lane with the lane's next id: its progress dialog
  // (none for opening an archive), and work on a worker thread.
  Cmd startJob(Job j, JobWork work);
  Cmd startCopyJob(JobKind kind, std::vector<std::string> sources, std::string targetDir, bool overwrite,
                   vfs::TransferStats stats);
  Cmd startArchiveJob(std::vector<std::string> sources, std::string targetDir, const std::string& format,
                      int64_t filesTotal, int64_t bytesTotal);
  Cmd startExtractJob(std::string source, std::string targetDir);
  Cmd startDeleteJob(JobKind kind, std::vector<std::string> sources);  // Trash or Delete
  // Opens an archive in the active pane once its tree is extracted in the background.
  Cmd startArchiveOpenJob(const vfs::Entry& e);
  // Quits, cancelling every job (handleQuit asks first while a transfer runs).
  Cmd quitNow();
  // Mounts an extracted tree in the pane; on a failed listing the pane goes back.
  core::Status mountArchive(BrowserPane& p, const std::string& archivePath, const std::string& dir);
  // Esc while an archive is being opened stops it; false when none is.
  bool cancelArchiveOpen();

  // ---- outside programs (external/) ----
  Cmd handleEdit();
  Cmd handleExecute(const vfs::Entry& e);
  Cmd handleOpenExternal();
  Cmd fetchRemoteCopy(const vfs::Entry& e, bool forEditor);
  Cmd finishRemoteEdit(const RemoteEdit& re, const std::optional<core::Error>& err);

  // ---- picture overlay (overlay/) ----
  void stopImageOverlay();
  // At quit: the picture goes and nothing starts it again.
  void cleanupImageOverlay();
  // After every update: show, move or hide the picture to match the screen;
  // gives the decode and the look at the image program that it needs.
  Cmd syncImageOverlay();
  Cmd handleOverlayDecoded(const overlayDecodedMsg& m);
  Cmd handleOverlayPoll(const overlayPollMsg& m);
  std::optional<overlayRect> pictureRect(const Layout& L, const ShownPicture& pic) const;
  // A picture that cannot be drawn is told about in its place.
  void drawUnshownPicture(tui::Block& screen, const Layout& L) const;

 private:
  void selectByMouse(const MouseHit& hit);
  // Info mode off with the text modes inside it (preview/info.cpp); true
  // when text selection was on, so the mouse must come back.
  bool setInfoOff();

 public:

  // ---- SSH mode (ssh/) and remote operations (jobs/remote_*.cpp) ----
  Cmd handleSSHToggle();
  Cmd exitSSHMode();
  // Open on an entry of the host list or of a remote pane.
  Cmd handleRemoteOpen(const vfs::Entry& e);
  Cmd handleSSHConnectHost(const vfs::Entry& e);
  Cmd connectSSHHost(const remote::SSHHost& h);
  core::Status reloadRemotePane(const PaneID& id, const std::string& keep);
  Cmd enterRemoteDir(const vfs::Entry& e);
  // goParent in a remote pane: the parent directory, or the host list from "/".
  core::Status goParentRemote();
  Cmd mirrorRemotePane();
  void showHostList(BrowserPane& p);
  bool closeRemoteMounts(BrowserPane& p);
  void listConnectedHost(BrowserPane& p, const std::string& name, const std::string& shown,
                         std::shared_ptr<const BrowserPane> before);
  Cmd handleSSHOpenAddHost();
  Cmd handleSSHAddHostConfirm();
  Cmd handleSSHHostDelete();
  Cmd executeSSHHostDelete(const std::string& name);
  Cmd remoteDeleteCmd(std::vector<std::string> sources, std::shared_ptr<remote::SSHClient> client);
  Cmd remoteMkdirCmd(const std::string& dir, const std::string& name);
  Cmd remoteRenameCmd(const std::string& src, const std::string& name);
  Cmd handleSSHConnect(const sshConnectMsg& m);
  Cmd handleSSHAddHostResult(const sshAddHostResultMsg& m);
  Cmd handleSSHPassphrase(const sshPassphraseMsg& m);
  Cmd handleSSHDialogKey(SSHConnectDialog& d, Actions act, const tui::KeyMsg& raw);
  Cmd handleHostKeyKey(HostKeyDialog& d, Actions act);
  Cmd handlePassphraseKey(PassphraseDialog& d, Actions act, const tui::KeyMsg& raw);

  // ---- the preview and info mode (preview/) ----
  Cmd loadPreviewCmd();
  void applyPreview(const vfs::Preview& p);
  void syncPreviewContent();
  void resizePreview();
  Cmd toggleInfo();
  // The Cancel binding with info mode on.
  Cmd closeInfo();
  Cmd handleDirSize();
  void applyDirSize(const std::string& path, int64_t size);
  // Whether key k copies the info pane's path now.
  bool pathCopyKey(Actions act) const;
  Cmd copyShownPath();
  // The picture the preview shows, if any (overlay/sync.h).
  std::optional<ShownPicture> shownPicture() const;
  void scrollPreview(int lines);
  const std::string& copyPathText() const { return preview.copyPath(); }
  const vfs::Preview& previewData() const { return preview.data(); }
  const tui::Viewport& previewModel() const { return preview.viewport(); }
  const std::string& remoteImageTemp() const { return preview.remoteImageTemp(); }
  void drawPreview(tui::Buffer& screen, const Layout& L) const;

  // ---- view mode, text selection, caret and copying (textview/) ----
  Cmd handleView();
  Cmd exitViewMode();
  Cmd handleViewKey(Actions act);
  Cmd toggleSelectMode();
  Cmd toggleCaretMode();
  void exitCaretMode(const std::string& status);
  Cmd toggleVisualMode();
  void exitVisualMode(const std::string& status);
  Cmd handleCaretKey(Actions act);
  void moveTextCursorLine(int delta);
  void moveTextCursorCol(int delta);
  void moveTextCursorWordForward();
  void moveTextCursorWordBackward();
  void ensureTextCursorVisible();
  std::string renderTextCursorContent() const;
  TextRange visualSelectionBounds() const;
  Cmd yankVisualSelection();
  Cmd yankCursorLine();
  Cmd dismissYankFlashCmd();
  std::vector<std::string> previewPlainLines() const;
  std::vector<std::string> previewRenderedLines() const;
  int lineRuneCount(int line) const;
  // Where each drawn row of preview line i starts, in characters, when the text wraps.
  std::vector<int> caretRowStarts(const std::vector<std::string>& plain, int line) const;
  int topPreviewLine(const std::vector<std::string>& plain) const;
  bool textPreview() const;

  // ---- mouse (mouse/) ----
  Cmd handleMouse(const tui::MouseMsg& m);
  MouseHit mouseTarget(int x, int y) const;
  bool mouseOverPreview(int x, int y) const;
  bool mouseOverPathLine(int x, int y) const;
  const hoverState& hover() const { return panes.hover(); }

  // ---- message handlers named in update.cpp ----
  Cmd handleWindowSize(const tui::WindowSizeMsg& m);
  Cmd handleTaskError(const tui::TaskErrorMsg& m);
  Cmd handleKey(const tui::KeyMsg& raw);
  Cmd handleDismissNotice(const dismissNoticeMsg&);
  Cmd handleDismissYankFlash(const dismissYankFlashMsg&);
  Cmd handlePreview(const previewMsg& m);         // preview/load.cpp
  Cmd handlePreviewWait(const previewWaitMsg& m);  // preview/load.cpp
  Cmd handleDirSizeMsg(const dirSizeMsg& m);      // preview/info.cpp
  Cmd handleExternalOpen(const externalOpenMsg& m);
  // The editor or an executable ended (the opMsg kinds of outside programs).
  Cmd handleProgramClosed(const opMsg& m);
  Cmd handleRemoteFetch(const remoteFetchMsg& m);
  Cmd handleRemoteUpload(const remoteUploadMsg& m);
  Cmd handleArchivePlan(const archivePlanMsg& m);
  Cmd handleUnpackPlan(const unpackPlanMsg& m);
  Cmd handleJobProgress(const jobProgressMsg& m);  // jobs/end.cpp
  Cmd handleJobDone(const jobDoneMsg& m);          // jobs/end.cpp
  Cmd handleOp(const opMsg& m);
  Cmd handleLiveTick(const liveTickMsg& m);  // live/live.cpp

  // ---- pane listings on a worker (live/listing.cpp) ----
  // Lists the pane's Path (locally or through its host) on a worker; until
  // it ends the pane keeps its rows. `done` runs once the rows are applied
  // (or the listing failed). before: what Esc puts back, when the caller
  // changed the pane already (the pane as it is when not given).
  void listPane(const PaneID& id, std::string preserve, ListingDone done = {},
                std::optional<BrowserPane> before = std::nullopt);
  bool paneLoading(const PaneID& id) const { return listing.of(id).seq != 0; }
  // Forgets the pane's running listing, if any (its worker is told to stop).
  void stopListing(const PaneID& id);
  // Esc: the active pane's listing (else the other's) stops and the pane
  // goes back to what it showed; false when nothing is being listed.
  bool cancelListing();
  void cancelAllListings();
  // "Loading… N entries" while the pane's listing runs long, else "".
  std::string loadingText(const PaneID& id) const;
  Cmd takeListingCmds();
  Cmd handlePaneListed(const paneListedMsg& m);
  Cmd handleListingSlow(const listingSlowMsg& m);
  Cmd handleListingTick(const listingTickMsg& m);

  // ---- shown directories kept current (live/) ----
  // After every update: watch what the panes show now.
  Cmd syncWatches();
  // Re-lists a pane whose directory changed, keeping its cursor's name and row.
  void autoReloadPane(BrowserPane& p);

 private:
  friend core::Result<std::unique_ptr<Model>> NewModel(const std::string& configPath, const config::Config& cfg,
                                                       tui::ColorProfile colors, FirstListing first);
  bool listAtInit_ = false;
  // keys/routing.cpp
  Cmd handleModalKey(Actions act, const tui::KeyMsg& raw);
  Cmd handleFilterKey(Actions act, const tui::KeyMsg& raw);
  Cmd handleBrowseKey(Actions act);
  Cmd handleCancel();
  Cmd handleSwitch();
  Cmd handleQuit();
  // chrome/
  Cmd handleHelpKey(HelpDialog& d, Actions act);
  Cmd handleThemeSelectorKey(ThemeSelectDialog& d, Actions act);
  // dialogs/keys.cpp
  Cmd handleInputKey(InputDialog& d, Actions act, const tui::KeyMsg& raw);
  Cmd handleConfirmKey(ConfirmDialog& d, Actions act);
  Cmd handleArchiveConfirmKey(ArchiveDialog& d, Actions act);
  Cmd handleProgressKey(const ProgressDialog& d, Actions act);
  Cmd confirmPending(const PendingOperation& op, const std::string& deleteKind);
  // jobs/remote_copy.cpp, jobs/remote_ops.cpp
  Cmd startRemoteCopyJob(const PendingOperation& op);
  Cmd startRemoteDeleteCmd(const PendingOperation& op);
  // dialogs/remote.cpp
  Cmd refuseRemote(const std::string& what);
  Cmd refuseArchiveRemote(const std::string& what);
  // jobs/end.cpp
  // Both panes re-listed after a job; a pane whose directory is gone moves to
  // its nearest existing parent.
  // after, when given, runs on each pane once its rows are in.
  void reloadPanesAfterJob(const std::string& preserve, std::function<void(Model&, BrowserPane&)> after = {});
  void openNotice(std::string title, std::string body, std::string note);
  // The ends of each lane's jobs, once their record left the lane;
  // progressOpen: their progress dialog is the open one.
  Cmd endTransfer(const Job& job, const jobDoneMsg& m, bool progressOpen);
  Cmd endArchiveLane(const Job& job, const jobDoneMsg& m, bool progressOpen);
  Cmd endArchiveOpen(const Job& job, const jobDoneMsg& m);  // jobs/open.cpp
  void closeModal() { dialog = std::monostate{}; }
  // A job's end closes its progress dialog.
  void closeProgress() {
    closeModal();
    jobs.progressClosedAt = jobs.Now();
  }
  // A request refused while a job runs: the status says so until the next key.
  void refuseBusy(const std::string& text);
  // Whether a job of kind k must wait for its lane's running job (refused then).
  bool laneBusy(JobKind k);
  // Keeps the stored scroll offsets equal to the ones drawn.
  void syncScroll();
  // live/listing.cpp
  void startListingWorker(const PaneID& id);
  // Archive trees and connections in these mounts that neither pane holds now are let go.
  void releaseMounts(const std::vector<ArchiveMount>& archives, const std::vector<RemoteMount>& remotes);
  Cmd finishListing(const PaneID& id, ListedRows& rows);
};

// colors: the depth the terminal shows; drawing picks its fallbacks for it.
core::Result<std::unique_ptr<Model>> NewModel(const std::string& configPath, const config::Config& cfg,
                                              tui::ColorProfile colors = tui::DetectColorProfile(),
                                              FirstListing first = FirstListing::Now);

}  // namespace ui
