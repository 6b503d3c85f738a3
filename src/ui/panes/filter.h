#pragma once
// Filtering a pane by name: the query, its input, and the matching rows,
// cached so a query over a huge listing is not re-run for every frame.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tui/textinput.h"
#include "ui/panes/pane.h"

namespace ui {

class Filter {
 public:
  Filter();

  bool Mode() const { return mode_; }
  const std::string& Query() const { return query_; }
  const tui::TextInput& Input() const { return input_; }
  int Offset() const { return offset_; }

  // The input takes the keyboard for the pane, holding the query it had.
  void Start(const PaneID& pane);
  // Enter: the query stays in force and the keyboard goes back to the panes.
  void Accept();
  // A key typed into the input; the cursor moves onto a row still shown.
  void Type(const tui::KeyMsg& raw, BrowserPane& p);
  void SetOffset(int offset) { offset_ = offset; }

  bool AppliesTo(const BrowserPane& p) const { return !query_.empty() && paneID_ == p.ID; }
  // Indices of the rows shown: the parent entry and every match.
  const std::vector<int>& Rows(const BrowserPane& p) const;
  // Matches (the parent entry counts only when the query matches "..").
  int Count(const BrowserPane& p) const;
  // The pane seen through the filter when it applies, else the whole pane.
  PaneView View(const BrowserPane& p) const;
  // Moves to the next shown row in that direction, if there is one.
  void MoveCursor(BrowserPane& p, int delta, int bodyHeight);
  // Puts the cursor on a shown row after the query changed.
  void SnapCursor(BrowserPane& p);
  // Esc: the query goes and the pane shows every row again.
  void Clear();

 private:
  struct Cache {
    const BrowserPane* pane = nullptr;
    int size = 0;
    uint64_t generation = 0;
    std::string query;
    std::vector<int> rows;
    int count = 0;
  };
  const Cache& cached(const BrowserPane& p) const;

  bool mode_ = false;  // the filter input has the keyboard
  std::string query_;  // non-empty: the pane shows only matching entries
  tui::TextInput input_;
  std::optional<PaneID> paneID_;
  int offset_ = 0;  // first filtered row drawn
  mutable Cache cache_;
};

}  // namespace ui
