// The open dialog: drawing whichever record is open.
#include "ui/dialog.h"

#include <algorithm>
#include <vector>

#include "core/text.h"
#include "ui/dialogs/render.h"
#include "ui/draw/modal.h"
#include "ui/jobs/jobs.h"
#include "ui/jobs/progress_view.h"

namespace ui {

namespace {

// A notice is drawn as plain dialog text with no input field.
tui::Block renderNotice(const NoticeDialog& m, int a, const Colors& p) {
  return renderDialogText(DialogText{m.title, m.body, m.note}, nullptr, a, p);
}

}  // namespace

// Dialog width is the screen less eight cells, capped at 96 for the help and the theme selector
// and at 72 for the rest; a 100-cell screen gives 92 and 72.
tui::Block renderModal(const Dialog& d, int screenWidth, int screenHeight, const Styles& s,
                       const JobsState* jobs) {
  const ModalKind kind = modalKind(d);
  bool wide = kind == ModalKind::Help || kind == ModalKind::ThemeSelect;
  int a = std::min(screenWidth - 8, wide ? 96 : 72);
  return std::visit(
      [&](const auto& r) -> tui::Block {
        using D = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<D, HelpDialog>)
          return renderHelpModal(a, screenHeight, r, s);
        else if constexpr (std::is_same_v<D, SSHConnectDialog>)
          return renderSSHConnectModal(r, a, s);  // ssh/dialog.cpp
        else if constexpr (std::is_same_v<D, ThemeSelectDialog>)
          return renderThemeSelectModal(a, screenHeight, r, s);
        else if constexpr (std::is_same_v<D, NoticeDialog>)
          return renderNotice(r, a, s.c);
        else if constexpr (std::is_base_of_v<InputDialog, D>)
          return renderDialogText(r, &r.input, a, s.c);
        else if constexpr (std::is_base_of_v<DialogText, D>)
          return renderDialogText(r, nullptr, a, s.c);
        // A progress dialog whose job is gone is drawn empty.
        else if constexpr (std::is_same_v<D, ProgressDialog>)
          return jobs && jobs->slot(r.lane).job ? renderProgressModal(a, *jobs->slot(r.lane).job, s)
                                                : renderDialogText({}, nullptr, a, s.c);
        else
          return tui::Block();
      },
      d);
}

}  // namespace ui
