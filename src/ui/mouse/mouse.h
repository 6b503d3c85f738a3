#pragma once
// The mouse: what lies under a cell, and the last click that a second one
// may turn into a double click.
#include <chrono>
#include <functional>

#include "ui/panes/pane.h"

namespace ui {

// Two left presses on one entry at most this far apart open it.
constexpr std::chrono::milliseconds kDoubleClick{450};

struct mouseClickState {
  PaneID pane = PaneID::Left;
  int index = -1;  // entry of the pane; -1: no click to pair with
  std::chrono::milliseconds at{0};
};

// What mouseTarget found: the pane and the index of the entry drawn there
// (an index into the pane's entries, also when a filter is in force).
struct MouseHit {
  PaneID pane = PaneID::Left;
  int index = 0;
  bool found = false;
};

class MouseState {
 public:
  // Time of a click; tests put a virtual clock here.
  std::function<std::chrono::milliseconds()> clock;
  std::chrono::milliseconds Now() const {
    if (clock) return clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
  }
  // A left click on that entry; true when it pairs with the one before into
  // a double click.
  bool Click(PaneID pane, int index) {
    const auto now = Now();
    const bool twice = lastClick_.index >= 0 && lastClick_.pane == pane && lastClick_.index == index &&
                       now - lastClick_.at <= kDoubleClick && now >= lastClick_.at;
    lastClick_ = mouseClickState{pane, index, now};
    return twice;
  }

 private:
  mouseClickState lastClick_;
};

}  // namespace ui
