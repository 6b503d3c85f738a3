#pragma once

namespace ui {

// The numbers the log lines use for the dialogs; 0 is none.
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

}  // namespace ui
