// The mouse through the headless runner: hit-testing on the rows as drawn,
// double clicks by a virtual clock, the wheel, right clicks, hovering.
#include <gtest/gtest.h>

#include <sstream>

#include "core/text.h"
#include "fixture.h"

namespace {

using namespace uitest;
using tui::MouseAction;
using tui::MouseButton;
using std::chrono::milliseconds;

// 120 x 40 with the footer: body 39 rows, entry rows y 3..37; the left pane
// spans x 0..58, the right pane x 60..119.
constexpr int kW = 120, kH = 40;
constexpr int kLeftX = 10, kRightX = 80;
constexpr int kFirstRow = 3;

class MouseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    L = env.Dir("L");
    R = env.Dir("R");
    env.Dir("L/alpha");
    env.Dir("L/beta");
    env.File("L/alpha/inside.txt");
    for (int i = 0; i < 100; ++i) {
      char name[16];
      snprintf(name, sizeof name, "f%03d.txt", i);
      env.File(std::string("L/") + name);
    }
    env.File("R/r1.txt");
    env.File("R/r2.txt");
    m = MakeModel(Cfg(L, R));
    ASSERT_TRUE(m);
    m->mouse.clock = [this] { return milliseconds(now); };
    h = std::make_unique<Runner>(*m, kW, kH);
  }
  void Click(int x, int y, MouseButton b = MouseButton::Left) { h->Mouse(x, y, MouseAction::Press, b); }
  void ClickAt(int x, int y, int atMs) {
    now = atMs;
    Click(x, y);
  }
  // The text drawn in a screen row between two columns, trimmed.
  std::string Drawn(int y, int x0, int x1) {
    std::istringstream in(h->ScreenText());
    std::string line;
    for (int i = 0; i <= y; ++i) std::getline(in, line);
    std::u32string u;
    for (size_t i = 0; i < line.size();) {
      char32_t c = 0;
      i += core::DecodeRune(std::string_view(line).substr(i), &c);
      u.push_back(c);
    }
    std::string out;
    for (int x = x0; x < x1 && x < static_cast<int>(u.size()); ++x) {
      char32_t c = u[static_cast<size_t>(x)];
      if (c < 0x80) out.push_back(static_cast<char>(c));
      else out.push_back(' ');
    }
    return std::string(core::TrimSpace(out));
  }
  std::string Sel() const { return ui::selectedName(m->activePane()); }

  TempEnv env;
  std::string L, R;
  std::unique_ptr<ui::Model> m;
  std::unique_ptr<Runner> h;
  int now = 1000;
};

TEST_F(MouseTest, DoubleClickWithin450Milliseconds) {
  const int alphaRow = kFirstRow + 1;  // "..", then alpha
  ClickAt(kLeftX, alphaRow, 1000);
  EXPECT_EQ(Sel(), "alpha");
  EXPECT_EQ(m->status, "Selected LEFT pane");
  ClickAt(kLeftX, alphaRow, 1451);  // 451 ms: a second single click
  EXPECT_EQ(m->left().Path, L);
  ClickAt(kLeftX, alphaRow, 1901);  // 450 ms after the previous one: opens
  EXPECT_EQ(m->left().Path, L + "/alpha");

  // Quick clicks on two entries select the second.
  ClickAt(kLeftX, kFirstRow, 5000);
  ClickAt(kLeftX, kFirstRow + 1, 5100);
  EXPECT_EQ(m->left().Path, L + "/alpha");
  EXPECT_EQ(Sel(), "inside.txt");
}

TEST_F(MouseTest, ClicksOnFramesLeaveTheReferenceClick) {
  std::string log = CaptureLog([&] {
    ClickAt(kLeftX, kFirstRow + 2, 1000);  // beta
  });
  EXPECT_NE(log.find("[MOUSE] Left click at (10,5)"), std::string::npos) << log;
  EXPECT_EQ(Sel(), "beta");
  const std::string status = m->status;
  // Border, path header, column header, bottom border, the gap: nothing.
  for (int y : {0, 1, 2, 38}) {
    ClickAt(kLeftX, y, 1100);
    EXPECT_EQ(Sel(), "beta") << y;
  }
  ClickAt(59, kFirstRow, 1150);  // the gap between the panes
  EXPECT_EQ(m->active(), ui::PaneID::Left);
  // The earlier click on beta still pairs with the next one.
  ClickAt(kLeftX, kFirstRow + 2, 1400);
  EXPECT_EQ(m->left().Path, L + "/beta");

  // Below the last entry of a short listing: nothing.
  ClickAt(kRightX, kFirstRow + 10, 3000);
  EXPECT_EQ(m->active(), ui::PaneID::Left);
}

TEST_F(MouseTest, ClickOnThePassivePaneClearsMarksOfBoth) {
  m->left().Marked.insert(L + "/f001.txt");
  m->right().Marked.insert(R + "/r1.txt");
  ClickAt(kLeftX, kFirstRow + 3, 1000);  // active pane: marks stay
  EXPECT_EQ(m->left().Marked.size(), 1u);
  ClickAt(kRightX, kFirstRow + 1, 2000);
  EXPECT_EQ(m->active(), ui::PaneID::Right);
  EXPECT_EQ(Sel(), "r1.txt");
  EXPECT_EQ(m->status, "Selected RIGHT pane");
  EXPECT_TRUE(m->left().Marked.empty());
  EXPECT_TRUE(m->right().Marked.empty());
}

TEST_F(MouseTest, WheelMovesTheActiveCursorWhereverItTurns) {
  h->Mouse(kRightX, 10, MouseAction::Press, MouseButton::WheelDown);
  h->Mouse(kRightX, 10, MouseAction::Press, MouseButton::WheelDown);
  EXPECT_EQ(m->active(), ui::PaneID::Left);
  EXPECT_EQ(m->left().Cursor, 2);
  h->Mouse(kLeftX, 10, MouseAction::Press, MouseButton::WheelUp);
  EXPECT_EQ(m->left().Cursor, 1);
  // Releases, the middle button and motion without a target do nothing.
  h->Mouse(kLeftX, 10, MouseAction::Release, MouseButton::Left);
  Click(kLeftX, 10, MouseButton::Middle);
  EXPECT_EQ(m->left().Cursor, 1);
}

TEST_F(MouseTest, HoverFollowsMotion) {
  h->Mouse(kRightX, kFirstRow + 2, MouseAction::Motion, MouseButton::None);
  EXPECT_TRUE(m->hover().ok);
  EXPECT_EQ(m->hover().pane, ui::PaneID::Right);
  EXPECT_EQ(m->hover().index, 2);
  h->Mouse(kRightX, 1, MouseAction::Motion, MouseButton::None);
  EXPECT_FALSE(m->hover().ok);
}

TEST_F(MouseTest, ClickSelectsTheEntryDrawnAfterBackLandedFarDown) {
  // Far down, up to the parent and back through the history: the cursor
  // lands on the remembered entry far down the listing.
  h->Key("end");
  ASSERT_EQ(Sel(), "f099.txt");
  h->Key("backspace");
  ASSERT_NE(m->left().Path, L);
  h->Key("alt+left");
  ASSERT_EQ(m->left().Path, L);
  ASSERT_EQ(Sel(), "f099.txt");
  std::string top = Drawn(kFirstRow, 1, 40);
  ASSERT_EQ(top.find(".."), std::string::npos) << top;  // scrolled down
  for (int y : {kFirstRow, kFirstRow + 20, kFirstRow + 34}) {
    std::string drawn = Drawn(y, 1, 40);
    ClickAt(kLeftX, y, 10000 * y);
    EXPECT_NE(drawn.find(Sel()), std::string::npos) << y << ": " << drawn << " / " << Sel();
  }
}

TEST_F(MouseTest, ClickWhileFilteredSelectsTheFilteredRow) {
  h->Key("/");
  h->Type("f09");
  h->Key("enter");
  ASSERT_EQ(m->filterQuery(), "f09");
  // "..", f090 ... f099
  for (int row : {1, 4, 10}) {
    std::string drawn = Drawn(kFirstRow + row, 1, 40);
    ClickAt(kLeftX, kFirstRow + row, 1000 * row);
    EXPECT_NE(drawn.find(Sel()), std::string::npos) << drawn << " / " << Sel();
  }
  EXPECT_EQ(Sel(), "f099.txt");
  // Below the last filtered row: nothing.
  ClickAt(kLeftX, kFirstRow + 12, 50000);
  EXPECT_EQ(Sel(), "f099.txt");
}

// A query typed after scrolling narrows the list: its first rows and ".." are
// drawn again (no offset left over from the longer list), and a click takes
// the row drawn.
TEST_F(MouseTest, NarrowingFilterAfterScrollingShowsItsFirstRows) {
  for (int i = 0; i < 85; ++i) h->Key("j");  // down to f082, the list scrolled
  ASSERT_EQ(Sel(), "f082.txt");
  ASSERT_EQ(Drawn(kFirstRow, 1, 40).find(".."), std::string::npos);
  h->Key("/");
  h->Type("f08");
  EXPECT_EQ(Sel(), "f082.txt");
  EXPECT_NE(Drawn(kFirstRow, 1, 40).find(".."), std::string::npos) << h->ScreenText();
  EXPECT_NE(Drawn(kFirstRow + 1, 1, 40).find("f080.txt"), std::string::npos);
  ClickAt(kLeftX, kFirstRow + 1, 1000);
  EXPECT_EQ(Sel(), "f080.txt");
}

TEST_F(MouseTest, RightClickTogglesInfoForTheClickedEntry) {
  Click(kLeftX, kFirstRow + 3, MouseButton::Right);  // f000.txt
  EXPECT_TRUE(m->infoMode());
  EXPECT_EQ(Sel(), "f000.txt");
  EXPECT_EQ(m->status, "Info mode: LEFT selection");
  // Another entry: the info pane moves to it.
  Click(kLeftX, kFirstRow + 4, MouseButton::Right);
  EXPECT_TRUE(m->infoMode());
  EXPECT_EQ(Sel(), "f001.txt");
  // The entry already shown: closes.
  Click(kLeftX, kFirstRow + 4, MouseButton::Right);
  EXPECT_FALSE(m->infoMode());
  EXPECT_EQ(m->status, "Info mode: off");
  EXPECT_TRUE(m->hover().ok);
  // Over the preview column (the right half while the left pane is active).
  Click(kLeftX, kFirstRow + 4, MouseButton::Right);
  ASSERT_TRUE(m->infoMode());
  EXPECT_TRUE(m->mouseOverPreview(kRightX, 20));
  EXPECT_FALSE(m->mouseTarget(kRightX, kFirstRow).found);
  Click(kRightX, 20, MouseButton::Right);
  EXPECT_FALSE(m->infoMode());
  EXPECT_EQ(m->status, "Info mode: off");
}

TEST_F(MouseTest, PathLineIsTheRightHalfOfThePreviewTop) {
  EXPECT_FALSE(m->mouseOverPathLine(100, 3));  // no info pane
  Click(kLeftX, kFirstRow + 3, MouseButton::Right);
  ASSERT_TRUE(m->infoMode());
  // Preview column x 60..119: its right half from 90.
  EXPECT_TRUE(m->mouseOverPathLine(90, 1));
  EXPECT_TRUE(m->mouseOverPathLine(119, 7));
  EXPECT_FALSE(m->mouseOverPathLine(89, 3));
  EXPECT_FALSE(m->mouseOverPathLine(100, 0));
  EXPECT_FALSE(m->mouseOverPathLine(100, 8));
  m->cfg.Preview.ShowMetadata = false;
  EXPECT_FALSE(m->mouseOverPathLine(100, 3));
}

TEST_F(MouseTest, ClicksReachThePanesUnderADialog) {
  h->Key("?");
  ASSERT_EQ(m->modalKind(), ui::ModalKind::Help);
  ClickAt(kRightX, kFirstRow + 2, 1000);
  EXPECT_EQ(m->active(), ui::PaneID::Right);
  EXPECT_EQ(Sel(), "r2.txt");
  EXPECT_EQ(m->modalKind(), ui::ModalKind::Help);
}

TEST_F(MouseTest, NothingIsFoundBeforeTheSizeIsKnownOrWhenTooSmall) {
  auto fresh = MakeModel(Cfg(L, R));
  EXPECT_FALSE(fresh->mouseTarget(kLeftX, kFirstRow).found);
  h->Resize(60, 20);
  EXPECT_FALSE(m->mouseTarget(kLeftX, kFirstRow).found);
}

}  // namespace
