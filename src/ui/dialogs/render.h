#pragma once
// Drawing the generic dialog: title, body lines, the text input, the note.
#include "tui/cell.h"
#include "tui/textinput.h"
#include "ui/dialogs/dialogs.h"
#include "ui/draw/styles.h"

namespace ui {

// `a` is the dialog width; input (may be null) is drawn below the body.
tui::Block renderDialogText(const DialogText& d, const tui::TextInput* input, int a, const Colors& p);

}  // namespace ui
