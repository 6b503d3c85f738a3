// Restoring and saving where the user was; the file itself belongs to config.
#include "config/session.h"

#include "ui/model.h"

namespace ui {

void Model::applySession() {
  bool rightActive = config::applySession(config::PaneTarget{panes.left.Path, panes.left.cursorMemory},
                                          config::PaneTarget{panes.right.Path, panes.right.cursorMemory});
  if (rightActive) panes.Activate(PaneID::Right);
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
  config::saveSession(paneName(panes.active), snap(panes.left), snap(panes.right));
}

}  // namespace ui
