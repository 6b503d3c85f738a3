// The generic dialog.
#include "ui/dialogs/render.h"

#include <vector>

#include "core/text.h"
#include "ui/draw/modal.h"

namespace ui {

// Stacks the title, a blank line, body lines, the optional input row and note lines, then boxes
// them. B is a minus 6 with a floor of 2: a=40 gives 34, and a=8 gives 2. The note
// "confirm-actions" is expanded here.
tui::Block renderDialogText(const DialogText& d, const tui::TextInput* input, int a, const Colors& p) {
  const int B = a < 9 ? 2 : a - 6;
  std::vector<tui::Block> lines;
  lines.push_back(textLine(d.title, B, sty(p.Accent, p.Panel, true), p));
  lines.push_back(blankLine(B, p));
  if (!d.body.empty())
    for (const auto& l : core::Split(d.body, "\n")) lines.push_back(renderModalBodyLine(l, B, p));
  if (input) {
    lines.push_back(blankLine(B, p));
    tui::Block row = blankLine(B, p);
    row.Blit(input->View(sty(p.Text, p.Panel), sty(p.Muted, p.Panel), sty(p.Panel, p.Accent)), 0, 0);
    lines.push_back(std::move(row));
  }
  if (!d.note.empty()) {
    lines.push_back(blankLine(B, p));
    const std::string note = d.note == "confirm-actions" ? "Enter to confirm, Esc to cancel" : d.note;
    for (const auto& l : core::Split(note, "\n")) lines.push_back(renderModalNoteLine(l, B, p));
  }
  return boxModal(lines, B, p);
}

}  // namespace ui
