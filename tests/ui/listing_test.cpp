// Pane listings run on a worker: keys are answered meanwhile, Esc puts the
// pane back, a newer listing wins, and the rows land as a reload on the loop
// would put them.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "fixture.h"

namespace {

using namespace uitest;
using std::chrono::milliseconds;

// Holds every listing on its worker until released.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int held = 0;

  void Hold() {
    std::unique_lock lk(mu);
    ++held;
    cv.notify_all();
    cv.wait(lk, [&] { return open; });
  }
  void Release() {
    std::lock_guard lk(mu);
    open = true;
    cv.notify_all();
  }
  bool WaitHeld(int n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(10), [&] { return held >= n; });
  }
  int Held() {
    std::lock_guard lk(mu);
    return held;
  }
};

class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    L = env.Dir("L");
    R = env.Dir("R");
    for (const char* n : {"b.txt", "c.txt"}) env.File(std::string("L/") + n);
    env.File("L/sub/x.txt");
    env.File("L/sub/y.txt");
    env.File("R/r.txt");
  }
  // A runner whose Send does not wait for held listings.
  std::unique_ptr<Runner> Gated(ui::Model& m, std::shared_ptr<Gate> gate) {
    m.listing.gate = [gate](const std::string&) { gate->Hold(); };
    auto h = std::make_unique<Runner>(m, 100, 30, false);
    h->SetGrace(milliseconds(0));
    return h;
  }

  TempEnv env;
  std::string L, R;
};

TEST_F(ListingTest, KeysAreAnsweredWhileAListingIsHeldAndItsRowsLandAfter) {
  auto m = MakeModel(Cfg(L, R));
  ASSERT_TRUE(m);
  auto gate = std::make_shared<Gate>();
  auto h = Gated(*m, gate);
  PutCursorOn(m->left(), "sub");
  h->Key("enter");
  ASSERT_TRUE(gate->WaitHeld(1));
  EXPECT_TRUE(m->paneLoading(ui::PaneID::Left));
  EXPECT_EQ(m->left().Path, L + "/sub");
  EXPECT_EQ(Names(m->left()), (std::vector<std::string>{"sub", "b.txt", "c.txt"})) << "old rows stay meanwhile";

  // The other pane, the help and the cursor all answer.
  h->Key("tab");
  EXPECT_EQ(m->active(), ui::PaneID::Right);
  h->Key("f1");
  EXPECT_EQ(m->modalKind(), ui::ModalKind::Help);
  h->Key("esc");
  EXPECT_EQ(m->modalKind(), ui::ModalKind::None);
  EXPECT_TRUE(m->paneLoading(ui::PaneID::Left)) << "Esc closed the help, not the listing";
  h->Key("tab");

  // Still running after a moment: the counter shows, and so do the first rows read.
  std::this_thread::sleep_for(4 * ui::ListingState::kSlowAfter);
  h->Resize(100, 30);
  EXPECT_NE(h->ScreenText().find("Loading… "), std::string::npos) << h->ScreenText();
  EXPECT_EQ(Names(m->left()).size(), 2u);

  gate->Release();
  h->WaitIdle();
  EXPECT_FALSE(m->paneLoading(ui::PaneID::Left));
  EXPECT_EQ(Names(m->left()), (std::vector<std::string>{"x.txt", "y.txt"}));
  EXPECT_EQ(m->status, "Entered " + L + "/sub");
  EXPECT_EQ(h->ScreenText().find("Loading"), std::string::npos);
}

TEST_F(ListingTest, EscPutsThePaneBackAndTheLateRowsAreDropped) {
  auto m = MakeModel(Cfg(L, R));
  ASSERT_TRUE(m);
  auto gate = std::make_shared<Gate>();
  auto h = Gated(*m, gate);
  PutCursorOn(m->left(), "sub");
  const int cursor = m->left().Cursor;
  h->Key("enter");
  ASSERT_TRUE(gate->WaitHeld(1));
  h->Key("esc");
  EXPECT_FALSE(m->paneLoading(ui::PaneID::Left));
  EXPECT_EQ(m->status, "Cancelled");
  EXPECT_EQ(m->left().Path, L);
  EXPECT_EQ(m->left().Cursor, cursor);
  EXPECT_FALSE(m->left().HasHistory());
  EXPECT_EQ(m->left().LoadCursor(L), "") << "the move's cursor memory is undone too";
  gate->Release();
  h->WaitIdle();
  EXPECT_EQ(m->left().Path, L);
  EXPECT_EQ(Names(m->left()), (std::vector<std::string>{"sub", "b.txt", "c.txt"}));
  EXPECT_EQ(m->status, "Cancelled");
}

// The same keys with held listings and with listings that end at once leave
// the same pane: rows, cursor, history and cursor memory.
TEST_F(ListingTest, ASupersededListingEndsLikeTheSameMovesDoneOneByOne) {
  auto run = [&](bool held) {
    auto m = MakeModel(Cfg(L, R));
    auto gate = std::make_shared<Gate>();
    auto h = held ? Gated(*m, gate) : std::make_unique<Runner>(*m, 100, 30);
    PutCursorOn(m->left(), "sub");
    h->Key("enter");  // into sub ...
    h->Key("backspace");  // ... and straight back up, before sub was read
    if (held) {
      EXPECT_TRUE(gate->WaitHeld(2));
      EXPECT_TRUE(m->paneLoading(ui::PaneID::Left));
      gate->Release();
      h->WaitIdle();
    }
    const ui::BrowserPane& p = m->left();
    return std::make_tuple(p.Path, Names(p), ui::selectedName(p), p.dirHistory, p.cursorMemory, m->status);
  };
  auto sync = run(false);
  auto held = run(true);
  EXPECT_EQ(std::get<0>(held), L);
  EXPECT_EQ(std::get<2>(held), "sub");
  EXPECT_EQ(held, sync);
}

TEST_F(ListingTest, StartUpListsInTheBackgroundAndPanesOfOneDirectoryShareTheRead) {
  auto gate = std::make_shared<Gate>();
  auto made = ui::NewModel("", Cfg(L, L), tui::ColorProfile::TrueColor, ui::FirstListing::InBackground);
  ASSERT_TRUE(made.has_value());
  auto& m = *made;
  auto h = Gated(*m, gate);
  ASSERT_TRUE(gate->WaitHeld(1));
  EXPECT_TRUE(m->paneLoading(ui::PaneID::Left) && m->paneLoading(ui::PaneID::Right));
  std::this_thread::sleep_for(4 * ui::ListingState::kSlowAfter);
  h->Resize(100, 30);
  EXPECT_NE(h->ScreenText().find("Loading… "), std::string::npos) << h->ScreenText();
  h->Key("f1");
  EXPECT_EQ(m->modalKind(), ui::ModalKind::Help);
  gate->Release();
  h->WaitIdle();
  EXPECT_EQ(gate->Held(), 1) << "one read for both panes";
  EXPECT_EQ(Names(m->left()), (std::vector<std::string>{"sub", "b.txt", "c.txt"}));
  EXPECT_EQ(Names(m->right()), Names(m->left()));

  auto bad = ui::NewModel("", Cfg(L + "/nope", R), tui::ColorProfile::TrueColor, ui::FirstListing::InBackground);
  EXPECT_FALSE(bad.has_value()) << "a start directory that is not there still stops the start";
}

TEST_F(ListingTest, EscWhileLeavingAnArchiveKeepsItsTreeAndTheMount) {
  auto m = MakeModel(Cfg(L, R));
  ASSERT_TRUE(m);
  // A mounted archive is a pane whose path is inside an extracted tree.
  std::string tree = env.Dir("tree");
  env.File("tree/in.txt");
  ui::BrowserPane& p = m->left();
  p.PushArchive(ui::ArchiveMount{L + "/b.txt", L, tree, tree});
  p.Path = tree;
  ASSERT_TRUE(m->reloadPane(ui::PaneID::Left, "").has_value());
  auto gate = std::make_shared<Gate>();
  auto h = Gated(*m, gate);
  h->Key("backspace");
  ASSERT_TRUE(gate->WaitHeld(1));
  h->Key("esc");
  EXPECT_TRUE(m->left().InArchive());
  EXPECT_EQ(m->left().Path, tree);
  gate->Release();
  h->WaitIdle();
  EXPECT_TRUE(fs::exists(tree + "/in.txt"));

  // Without Esc the tree goes once the pane has left it.
  h->SetAwaitBackground(true);
  h->Key("backspace");
  EXPECT_FALSE(m->left().InArchive());
  EXPECT_EQ(m->status, "Closed archive b.txt");
  EXPECT_FALSE(fs::exists(tree));
}

}  // namespace
