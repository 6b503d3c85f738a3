// Restoring and saving where the user was; the file itself belongs to config.
#include "config/session.h"

#include "ui/model.h"

namespace ui {

void Model::applySession() {
  bool rightActive = config::applySession(config::PaneTarget{left.Path, left.cursorMemory},
                                          config::PaneTarget{right.Path, right.cursorMemory});
  if (rightActive) active = "right";
}

void Model::saveSession() {
  auto snap = [](const BrowserPane& p) {
    config::PaneSnapshot s;
    s.Path = p.Path;
    s.Remote = p.InRemote();
    s.Memory = &p.cursorMemory;
    if (auto e = p.Selected()) s.CursorName = e->Name;
    return s;
  };
  config::saveSession(active, snap(left), snap(right));
}

}  // namespace ui
