#pragma once
// The application seen by the runtime: Init once, Update per message, View
// for the whole screen.
#include "tui/cell.h"
#include "tui/cmd.h"
#include "tui/events.h"

namespace tui {

template <class Msg>
class Model {
 public:
  virtual ~Model() = default;
  virtual Cmd<Msg> Init() = 0;
  // Changes the model in place; at most one command comes back.
  virtual Cmd<Msg> Update(Msg msg) = 0;
  // The whole screen, sized to the last WindowSizeMsg.
  virtual Block View() = 0;
};

}  // namespace tui
