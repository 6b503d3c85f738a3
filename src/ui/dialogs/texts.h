#pragma once
// Titles and notes that change while a dialog is open, and which panes hold local files.
#include <cstddef>
#include <string>

#include "ui/panes/pane.h"

namespace ui {

constexpr char kConfirmNote[] = "Enter / y to confirm, Esc / n to cancel";

// "Permanently delete selected entries?" / "Move selected entry to trash?"
std::string deleteDialogTitle(const std::string& deleteKind, size_t n);
// "Mode: trash  (D/d to change)" and the confirm line.
std::string deleteNote(const std::string& deleteKind);
// "Format: zip  (f to change)" ("F/f" once changed) and the confirm line.
std::string archiveDialogNote(const std::string& format, bool changed);

// A pane whose entries are not local files: a remote host, or the host list,
// whose "ssh://" paths must never be taken for local ones.
inline bool remoteSide(const BrowserPane& p) { return p.InRemote() || p.Path.starts_with("ssh://"); }

}  // namespace ui
