// Panes follow changes made on disk by others, without a key press.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include "fixture.h"

namespace {

using namespace uitest;
using std::chrono::milliseconds;

class LiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    L = env.Dir("L");
    R = env.Dir("R");
    for (const char* n : {"b.txt", "c.txt", "d.txt"}) env.File(std::string("L/") + n, "1");
    env.Dir("L/sub");
    env.File("R/r.txt");
  }
  // The tick that sees the change and the quiet one after it.
  static void Settle(Runner& h) { h.Advance(2 * ui::LiveState::kTick); }

  TempEnv env;
  std::string L, R;
};

TEST_F(LiveTest, ChangesShowAfterTheQuietPeriodWithTheCursorOnItsName) {
  auto m = MakeModel(Cfg(L, R));
  ASSERT_TRUE(m);
  Runner h(*m, 100, 30);
  PutCursorOn(m->left(), "c.txt");
  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> names;
  } cases[] = {
      {"create before the cursor", [&] { env.File("L/a.txt"); }, {"sub", "a.txt", "b.txt", "c.txt", "d.txt"}},
      {"delete", [&] { unlink((L + "/b.txt").c_str()); }, {"sub", "a.txt", "c.txt", "d.txt"}},
      {"rename", [&] { rename((L + "/d.txt").c_str(), (L + "/e.txt").c_str()); }, {"sub", "a.txt", "c.txt", "e.txt"}},
      {"modify", [&] { env.File("L/e.txt", "grown"); }, {"sub", "a.txt", "c.txt", "e.txt"}},
  };
  for (const auto& c : cases) {
    h.Advance(ui::LiveState::kGapTicks * ui::LiveState::kTick);  // the last reload is long enough ago
    int before = m->live.autoReloads();
    c.change();
    h.Advance(ui::LiveState::kTick);  // seen, but the directory is not quiet yet
    EXPECT_EQ(m->live.autoReloads(), before) << c.what;
    h.Advance(ui::LiveState::kTick);
    EXPECT_EQ(m->live.autoReloads(), before + 1) << c.what;
    EXPECT_EQ(Names(m->left()), c.names) << c.what;
    EXPECT_EQ(ui::selectedName(m->left()), "c.txt") << c.what;
    EXPECT_EQ(Names(m->right()), std::vector<std::string>{"r.txt"}) << c.what << ": the other pane is left alone";
  }
  EXPECT_EQ(m->left().Entries.At(ui::findByMatchKey(m->left().Entries, "e.txt")).Size, 5);
  EXPECT_NE(h.ScreenText().find("e.txt"), std::string::npos);
}

TEST_F(LiveTest, CursorOnADeletedNameStaysOnItsRowAndMarksOfGoneNamesGo) {
  auto m = MakeModel(Cfg(L, R));
  ASSERT_TRUE(m);
  Runner h(*m, 100, 30);
  ui::BrowserPane& p = m->left();
  p.ToggleMarked(L + "/b.txt");
  p.ToggleMarked(L + "/c.txt");
  PutCursorOn(p, "c.txt");
  int row = p.Cursor;
  unlink((L + "/c.txt").c_str());
  Settle(h);
  EXPECT_EQ(p.Cursor, row);
  EXPECT_EQ(ui::selectedName(p), "d.txt");
  EXPECT_TRUE(p.IsMarked(L + "/b.txt"));
  EXPECT_FALSE(p.IsMarked(L + "/c.txt"));
}

TEST_F(LiveTest, ScrolledPaneKeepsTheCursorRowWhenEntriesAppearAbove) {
  for (int i = 0; i < 80; ++i) env.File("L/f" + std::to_string(100 + i));
  auto m = MakeModel(Cfg(L, R));
  ASSERT_TRUE(m);
  Runner h(*m, 100, 30);
  for (int i = 0; i < 60; ++i) h.Key("down");
  ui::BrowserPane& p = m->left();
  ASSERT_GT(p.Offset, 0);
  const std::string name = ui::selectedName(p);
  const int row = p.Cursor - p.Offset;
  for (int i = 0; i < 3; ++i) env.File("L/e" + std::to_string(i));
  Settle(h);
  EXPECT_EQ(ui::selectedName(p), name);
  EXPECT_EQ(p.Cursor - p.Offset, row);
}

TEST_F(LiveTest, BurstOfCreationsReloadsABoundedNumberOfTimes) {
  auto m = MakeModel(Cfg(L, R));
  ASSERT_TRUE(m);
  Runner h(*m, 100, 30);
  // 10,000 files over ten ticks: the directory never goes quiet meanwhile.
  for (int chunk = 0; chunk < 10; ++chunk) {
    for (int i = 0; i < 1000; ++i) env.File("L/n" + std::to_string(chunk * 1000 + i), "");
    h.Advance(ui::LiveState::kTick);
  }
  h.Advance(milliseconds(1000));
  EXPECT_LE(m->live.autoReloads(), 4);
  EXPECT_GE(m->live.autoReloads(), 2);  // not only once it all ended
  EXPECT_EQ(Names(m->left()).size(), 10004u);
}

TEST_F(LiveTest, WatchFollowsThePane) {
  auto m = MakeModel(Cfg(L, R));
  ASSERT_TRUE(m);
  Runner h(*m, 100, 30);
  PutCursorOn(m->left(), "sub");
  h.Key("enter");
  ASSERT_EQ(m->left().Path, L + "/sub");
  env.File("L/not-shown");
  Settle(h);
  EXPECT_EQ(m->live.autoReloads(), 0);
  env.File("L/sub/here");
  Settle(h);
  EXPECT_EQ(m->live.autoReloads(), 1);
  EXPECT_EQ(Names(m->left()), std::vector<std::string>{"here"});
}

TEST_F(LiveTest, WatchLimitLeavesThePaneStillAndIsLoggedOnce) {
  auto m = MakeModel(Cfg(L, R));
  ASSERT_TRUE(m);
  m->live.setMaxWatches(1);  // the left pane takes the only one
  std::unique_ptr<Runner> h;
  std::string log = CaptureLog([&] {
    h = std::make_unique<Runner>(*m, 100, 30);
    h->Key("tab");
    PutCursorOn(m->right(), "..");
    h->Key("enter");  // the right pane moves on, still without a watch
  });
  size_t logged = 0;
  for (size_t at = log.find("watch limit reached"); at != std::string::npos; at = log.find("watch limit reached", at + 1))
    logged++;
  EXPECT_EQ(logged, 1u) << log;
  ASSERT_EQ(m->right().Path, env.Root());
  env.File("unseen");
  env.File("L/new");
  Settle(*h);
  EXPECT_EQ(m->live.autoReloads(), 1);
  EXPECT_EQ(Names(m->left()).size(), 5u);
  auto right = Names(m->right());
  EXPECT_EQ(std::find(right.begin(), right.end(), "unseen"), right.end());
}

}  // namespace

namespace {

// Nothing runs while nothing changes: no tick is armed, only the wait on the
// watcher; a change starts the ticks, which stop again once it is shown.
TEST_F(LiveTest, IdlePanesArmNoTick) {
  auto m = MakeModel(Cfg(L, R));
  ASSERT_TRUE(m);
  Runner h(*m, 100, 30);
  h.Advance(milliseconds(1000));
  EXPECT_EQ(h.PendingTicks(), 0u);
  EXPECT_EQ(h.PendingReadable(), 1u);
  env.File("L/new.txt");
  Settle(h);
  EXPECT_EQ(m->live.autoReloads(), 1);
  EXPECT_EQ(h.PendingReadable(), 0u);
  h.Advance(ui::LiveState::kGapTicks * ui::LiveState::kTick);
  EXPECT_EQ(h.PendingTicks(), 0u);
  EXPECT_EQ(h.PendingReadable(), 1u);
  // A change long after the last one is shown as quickly as the first.
  h.Advance(milliseconds(5000));
  env.File("L/later.txt");
  Settle(h);
  EXPECT_EQ(m->live.autoReloads(), 2);
}

}  // namespace
