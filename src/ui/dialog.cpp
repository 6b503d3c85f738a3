// The open dialog: drawing whichever record is open.
#include "ui/dialog.h"

#include <algorithm>
#include <vector>

#include "core/text.h"
#include "ui/draw/modal.h"

namespace ui {

namespace {

tui::Block renderNotice(const NoticeDialog& m, int a, const Colors& p) {
  int B = a < 9 ? 2 : a - 6;
  std::vector<tui::Block> lines;
  lines.push_back(textLine(m.title, B, sty(p.Accent, p.Panel, true), p));
  lines.push_back(blankLine(B, p));
  if (!m.body.empty())
    for (const auto& l : core::Split(m.body, "\n")) lines.push_back(renderModalBodyLine(l, B, p));
  if (!m.note.empty()) {
    lines.push_back(blankLine(B, p));
    std::string note = m.note == "confirm-actions" ? "Enter to confirm, Esc to cancel" : m.note;
    for (const auto& l : core::Split(note, "\n")) lines.push_back(renderModalNoteLine(l, B, p));
  }
  return boxModal(lines, B, p);
}

}  // namespace

tui::Block renderModal(const Dialog& d, int screenWidth, const Styles& s) {
  const ModalKind kind = modalKind(d);
  bool wide = kind == ModalKind::Help || kind == ModalKind::ThemeSelect;
  int a = std::min(screenWidth - 8, wide ? 96 : 72);
  return std::visit(
      [&](const auto& r) -> tui::Block {
        using D = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<D, HelpDialog>)
          return renderHelpModal(a, r, s);
        else if constexpr (std::is_same_v<D, ThemeSelectDialog>)
          return renderThemeSelectModal(a, r, s);
        else if constexpr (std::is_same_v<D, NoticeDialog>)
          return renderNotice(r, a, s.c);
        else
          return tui::Block();
      },
      d);
}

}  // namespace ui
