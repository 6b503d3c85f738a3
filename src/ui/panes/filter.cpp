/*
 * Keeps a query typed into a text input and, for one pane, the indices of entries whose displayed
 * name contains it, compared in lower case. The indices sit in a mutable cache that is rebuilt
 * only when the pane, its entry count, its generation or the query changes, so repeated Rows,
 * Count and View calls are cheap. View maps the pane's cursor into the filtered rows. MoveCursor
 * skips entries that do not match, and SnapCursor puts the cursor back on a match after typing.
 */
#include "ui/panes/filter.h"

#include <algorithm>

#include "core/text.h"

namespace ui {

Filter::Filter() {
  input_.SetPlaceholder("filter by name…");
  input_.SetCharLimit(64);
  input_.SetWidth(40);
}

const Filter::Cache& Filter::cached(const BrowserPane& p) const {
  Cache& c = cache_;
  // Generation catches a relisting that keeps the same entry count.
  if (c.pane == &p && c.size == p.Entries.size() && c.generation == p.Generation && c.query == query_) return c;
  c.pane = &p;
  c.size = p.Entries.size();
  c.generation = p.Generation;
  c.query = query_;
  c.rows.clear();
  c.count = 0;
  std::string q = core::ToLower(query_);
  // The parent row always stays in rows so it can be reached, but it adds to count only when
  // parentCounts holds.
  const bool parentCounts = core::Contains("..", q);
  std::string shown;
  // Rows are pushed in index order, so they are ascending, which the lower_bound and binary_search
  // calls below rely on.
  for (int i = 0; i < p.Entries.size(); ++i) {
    if (p.Entries.IsParent(i)) {
      c.rows.push_back(i);
      if (parentCounts) ++c.count;
      continue;
    }
    // The displayed name: directories carry a trailing "/".
    shown.assign(p.Entries.Name(i));
    if (p.Entries.IsDir(i)) shown.push_back('/');
    if (core::Contains(core::ToLower(shown), q)) {
      c.rows.push_back(i);
      ++c.count;
    }
  }
  return c;
}

const std::vector<int>& Filter::Rows(const BrowserPane& p) const { return cached(p).rows; }

int Filter::Count(const BrowserPane& p) const { return query_.empty() ? p.Count() : cached(p).count; }

PaneView Filter::View(const BrowserPane& p) const {
  PaneView v;
  v.pane = &p;
  v.cursor = p.Cursor;
  v.offset = p.Offset;
  if (!AppliesTo(p)) return v;
  const std::vector<int>& rows = Rows(p);
  v.rows = &rows;
  auto it = std::lower_bound(rows.begin(), rows.end(), p.Cursor);
  // A cursor that is not on a match shows as the first filtered row.
  v.cursor = (it != rows.end() && *it == p.Cursor) ? static_cast<int>(it - rows.begin()) : 0;
  v.offset = offset_;
  return v;
}

void Filter::MoveCursor(BrowserPane& p, int delta, int bodyHeight) {
  if (query_.empty() || p.Entries.empty()) {
    p.Move(delta, bodyHeight);
    return;
  }
  if (delta == 0) return;
  // The cached matching rows answer "does row i stop the move" without
  // re-reading names, so a move over a huge filtered listing stays cheap.
  const std::vector<int>& rows = Rows(p);
  auto stops = [&](long i) { return std::binary_search(rows.begin(), rows.end(), static_cast<int>(i)); };
  // Steps from Cursor+delta by delta and stops at the first match; with none in range the cursor
  // stays. For example, cursor 3, delta 1 and rows {0,7} checks 4, 5, 6 and lands on 7.
  for (long i = static_cast<long>(p.Cursor) + delta; i >= 0 && i < p.Count(); i += delta) {
    if (stops(i)) {
      p.Cursor = static_cast<int>(i);
      p.EnsureVisible(bodyHeight);
      return;
    }
  }
}

void Filter::SnapCursor(BrowserPane& p) {
  if (query_.empty() || p.Entries.empty()) return;
  const std::vector<int>& rows = Rows(p);
  if (rows.empty()) return;
  // Takes the first match at or after the cursor; when there is none, the last match is the
  // nearest one above.
  auto it = std::lower_bound(rows.begin(), rows.end(), p.Cursor);
  if (it != rows.end() && *it == p.Cursor) return;
  if (it != rows.end()) {
    p.Cursor = *it;  // the next stop below
    return;
  }
  p.Cursor = rows.back();  // else the nearest one above
}

void Filter::Start(const PaneID& pane) {
  mode_ = true;
  paneID_ = pane;
  input_.SetValue(query_);
  input_.CursorEnd();
  input_.Focus();
}

void Filter::Accept() {
  mode_ = false;
  input_.Blur();
}

void Filter::Type(const tui::KeyMsg& raw, BrowserPane& p) {
  // An empty query before this keystroke resets the scroll offset, so the filtered view starts at
  // the top.
  if (query_.empty()) offset_ = 0;
  input_.Update(raw);
  query_ = input_.Value();
  SnapCursor(p);
}

void Filter::Clear() {
  query_.clear();
  input_.SetValue("");
  input_.Blur();
  mode_ = false;
  paneID_.reset();
  offset_ = 0;
}

}  // namespace ui
