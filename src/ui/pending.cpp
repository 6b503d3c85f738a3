// Work that later rooms take over: each of these moves into its room's
// files when that room arrives. Until then the user is told it is missing.
#include "ui/model.h"

namespace ui {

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

}  // namespace ui
