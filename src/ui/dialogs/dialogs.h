#pragma once
// The dialogs of file operations: confirmations holding the request they
// confirm, the two text inputs, and the progress dialogs of running jobs.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "fs/copy.h"
#include "tui/textinput.h"
#include "ui/jobs/kinds.h"
#include "ui/modal_kind.h"

namespace remote {
class SSHClient;
}

namespace ui {

// A request waiting for its confirmation; it owns its sources.
struct PendingOperation {
  FileOp kind = FileOp::Copy;
  std::vector<std::string> sourcePaths;
  std::string targetDir;
  bool overwrite = false;
  int existingTargets = 0;
  vfs::TransferStats stats;
  bool srcRemote = false;  // the active pane showed a remote host
  bool dstRemote = false;  // the other pane did
  // The connections of those hosts, held until the job or command has run.
  std::shared_ptr<remote::SSHClient> srcClient, dstClient;
};

// The text lines every generic dialog draws.
struct DialogText {
  std::string title;
  std::string body;  // lines separated by "\n"
  std::string note;  // "confirm-actions" stands for "Enter to confirm, Esc to cancel"
};

struct InputDialog : DialogText {
  tui::TextInput input;
};

struct MkdirDialog : InputDialog {
  static constexpr ModalKind kKind = ModalKind::Mkdir;
};

struct RenameDialog : InputDialog {
  static constexpr ModalKind kKind = ModalKind::Rename;
};

// Transfer, delete and unpack confirmations.
struct ConfirmDialog : DialogText {
  static constexpr ModalKind kKind = ModalKind::Confirm;
  std::optional<PendingOperation> pending;
  std::string deleteKind = "permanent";  // "permanent" or "trash"
};

struct ArchiveDialog : DialogText {
  static constexpr ModalKind kKind = ModalKind::Archive;
  std::optional<PendingOperation> pending;
  std::string format = "zip";  // "zip", "tar" or "tar.gz"
};

// The progress dialog draws the running job of its lane.
struct ProgressDialog {
  JobLane lane = JobLane::Transfer;
  // The log lines keep a number for each lane's dialog.
  ModalKind kind() const { return lane == JobLane::Transfer ? ModalKind::CopyProgress : ModalKind::ArchiveProgress; }
};

// The counted size of an archive request.
struct archivePlanMsg {
  std::vector<std::string> sourcePaths;
  std::string targetDir;
  vfs::TransferStats stats;
  std::optional<core::Error> err;
};

// The unpack request once the archive's names were checked against the target.
struct unpackPlanMsg {
  std::string sourcePath;
  std::string shownName;  // the entry's display name
  std::string targetDir;
  int64_t existing = 0;  // files the extraction would write over
  std::optional<core::Error> err;
};

}  // namespace ui
