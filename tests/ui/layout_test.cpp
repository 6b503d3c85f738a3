// The screen geometry: one function, and the drawing agrees with it.
#include <gtest/gtest.h>

#include "fixture.h"
#include "tui/width.h"
#include "ui/layout.h"

using namespace uitest;

namespace {

// What the screen shows where the layout says a pane's rows are.
void ExpectViewMatchesLayout(const ui::Model& m, const tui::Buffer& s) {
  // The layout is recomputed from the model after drawing, so the screen is checked against the
  // same geometry the draw used.
  const ui::Layout L = ui::computeLayout(m);
  for (const ui::PaneGeometry* g : {&L.left, &L.right}) {
    // An empty box means the pane is not drawn, as for the right pane when the info preview takes
    // its place.
    if (g->box.empty()) continue;
    SCOPED_TRACE(ui::paneName(g->view.pane->ID));
    // Border corners exactly at the box.
    EXPECT_EQ(s.At(g->box.x, g->box.y).text.str(), "╭");
    EXPECT_EQ(s.At(g->box.x + g->box.w - 1, g->box.y + g->box.h - 1).text.str(), "╯");
    const int count = g->view.Count();
    // rows.h is the number of visible rows; screen row r shows entry offset + r, and rows past
    // Count must be blank.
    for (int r = 0; r < g->rows.h; ++r) {
      const int i = g->view.offset + r;
      std::string cells;
      for (int x = g->rows.x; x < g->rows.x + g->rows.w; ++x) cells += s.At(x, g->rows.y + r).text.str();
      if (i >= count) {
        EXPECT_EQ(core::TrimSpace(cells), "") << "row " << r;
        continue;
      }
      // Narrow name columns cut names; their start is always there.
      std::string name = g->view.At(i).DisplayName().substr(0, 3);
      EXPECT_NE(cells.find(name), std::string::npos) << "row " << r << " should show " << name << ": " << cells;
      const bool cursorRow = g->active && i == g->view.cursor;
      // Only the first cell of each row is checked: it is bold exactly on the active pane's cursor
      // row.
      EXPECT_EQ(s.At(g->rows.x, g->rows.y + r).style.bold, cursorRow) << "row " << r;
    }
  }
}

class LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    L = env.Dir("L");
    R = env.Dir("R");
    // Eighty directories d00 to d79, zero-padded so they sort in numeric order, overflow every
    // tested height.
    for (int i = 0; i < 80; ++i) env.Dir("L/d" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    env.File("R/one.txt");
  }
  TempEnv env;
  std::string L, R;
};

TEST_F(LayoutTest, GeometryTable) {
  struct Case {
    int w, h, gap;
    bool info, footer, filter;
    int left, right, preview, body, rightX, visible;
  };
  // In the first row, 34 + gap 4 + 34 = 72 and the right pane starts at 38; body 17 leaves the
  // footer on row 17, and 13 rows show from y 3. In the second row the odd column of 73 goes to
  // the right pane.
  const Case cases[] = {
      // w    h  gap  info  footer filter  left right prev body rightX visible
      {72, 18, 4, false, true, false, 34, 34, 0, 17, 38, 13},
      {73, 30, 0, false, true, false, 36, 37, 0, 29, 36, 25},
      {80, 24, 2, false, false, false, 39, 39, 0, 24, 41, 20},
      {80, 24, 2, true, true, false, 39, 0, 39, 23, 41, 19},
      {72, 18, 4, false, true, true, 34, 34, 0, 17, 38, 13},
      {200, 9, 0, false, true, false, 100, 100, 0, 8, 100, 4},  // body never below 8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " gap " << c.gap << " info " << c.info);
    auto cfg = Cfg(L, R);
    cfg.UI.PaneGap = c.gap;
    cfg.UI.ShowFooter = c.footer;
    auto m = MakeModel(cfg);
    ASSERT_TRUE(m);
    Runner h(*m, c.w, c.h);
    if (c.info) m->modes.enterInfo();
    if (c.filter) {
      h.Key("/");
      h.Type("d1");
    }
    const ui::Layout lay = ui::computeLayout(*m);
    // Heights under 18 only have to report tooSmall; the geometry columns are compared for taller
    // screens.
    if (c.h < 18) {
      EXPECT_TRUE(lay.tooSmall);
      continue;
    }
    ASSERT_FALSE(lay.tooSmall);
    EXPECT_EQ(lay.widths.left, c.left);
    EXPECT_EQ(lay.widths.right, c.right);
    EXPECT_EQ(lay.widths.preview, c.preview);
    EXPECT_EQ(lay.body, c.body);
    // The right pane or preview starts where the gap rectangle ends.
    EXPECT_EQ(lay.gap.x + lay.gap.w, c.rightX);
    EXPECT_EQ(lay.left.rows.h, c.visible);
    EXPECT_EQ(lay.left.rows.y, 3);
    // footerY is -1 when the footer is hidden, otherwise the first row below the body.
    EXPECT_EQ(lay.footerY, c.footer ? c.body : -1);
    if (c.info) {
      EXPECT_TRUE(lay.right.box.empty());
      EXPECT_EQ(lay.preview.x, c.rightX);
    } else {
      EXPECT_EQ(lay.right.box.x, c.rightX);
    }
    if (c.filter) {
      // "..", d10 … d19
      ASSERT_NE(lay.left.view.rows, nullptr);
      EXPECT_EQ(lay.left.view.Count(), 11);
      EXPECT_EQ(lay.left.view.At(1).Name, "d10");
    }
    ExpectViewMatchesLayout(*m, h.Screen());
  }
}

TEST_F(LayoutTest, BackFarDownStoresTheOffsetItDraws) {
  // Starting inside d70 makes backspace return to L with the cursor on d70, far below the first
  // screen.
  auto m = MakeModel(Cfg(L + "/d70", R));
  ASSERT_TRUE(m);
  Runner h(*m, 100, 24);
  h.Key("backspace");
  ASSERT_EQ(ui::selectedName(m->left()), "d70");
  const ui::Layout lay = ui::computeLayout(*m);
  const int cursor = m->left().Cursor;  // ".." comes first
  // 71 = ".." at index 0 plus d00 to d70.
  EXPECT_EQ(cursor, 71);
  // The cursor sits on the last visible row, and the pane stores the same offset the layout
  // computed.
  EXPECT_EQ(lay.left.view.offset, cursor - lay.left.rows.h + 1);
  EXPECT_EQ(m->left().Offset, lay.left.view.offset);
  // A click "Y-3 plus the offset" lands on the row drawn there.
  const int y = lay.left.rows.y + lay.left.rows.h - 1;
  // With rows starting at y 3, the bottom row maps back: y - 3 + offset = (rows.h - 1) + (cursor -
  // rows.h + 1) = cursor.
  EXPECT_EQ(y - 3 + m->left().Offset, cursor);
  ExpectViewMatchesLayout(*m, h.Screen());
}

TEST_F(LayoutTest, FilteredPaneScrollsWithItsCursor) {
  auto m = MakeModel(Cfg(L, R));
  ASSERT_TRUE(m);
  Runner h(*m, 100, 18);
  h.Key("/");
  h.Type("d");
  h.Key("enter");
  for (int i = 0; i < 30; ++i) h.Key("down");
  const ui::Layout lay = ui::computeLayout(*m);
  ASSERT_NE(lay.left.view.rows, nullptr);
  EXPECT_EQ(lay.left.view.cursor, 30);
  // Thirty downs from index 0 put the cursor at 30 on the bottom visible row, and the filter keeps
  // its own offset in step with the layout.
  EXPECT_EQ(lay.left.view.offset, 30 - lay.left.rows.h + 1);
  EXPECT_EQ(m->filter.Offset(), lay.left.view.offset);
  for (int i = 0; i < 5; ++i) h.Key("up");
  // Moving back up inside the window leaves it where it is.
  EXPECT_EQ(ui::computeLayout(*m).left.view.offset, 30 - lay.left.rows.h + 1);
  ExpectViewMatchesLayout(*m, h.Screen());
}

}  // namespace
