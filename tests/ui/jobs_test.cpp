// Jobs: their life cycle through the queues, real workers on real files, the
// progress dialogs, and the panes after a job.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <thread>

#include <unistd.h>

#include "core/text.h"
#include "fixture.h"
#include "fs/archive.h"
#include "job_driver.h"
#include "ui/jobs/labels.h"

namespace {

using namespace uitest;

std::string Read(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

vfs::CopyProgress Prog(int64_t done, int64_t total) {
  vfs::CopyProgress p;
  p.FilesDone = done;
  p.FilesTotal = total;
  p.Stage = "Copying files...";
  return p;
}

// An archive-lane job record without a worker.
ui::Job ArchiveJob(int id, ui::JobKind kind) {
  ui::Job j;
  j.id = id;
  j.kind = kind;
  return j;
}

class JobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    L = env.Dir("L");
    R = env.Dir("R");
    env.File("L/tree/one.txt", "1");
    env.File("L/tree/sub/two.txt", "22");
    env.File("L/tree/sub/deeper/three.txt", "333");
    env.File("L/solo.txt", "solo");
  }
  void Select(ui::Model& m, const std::string& name) {
    auto& p = m.activePane();
    int i = ui::findByMatchKey(p.Entries, core::ToLower(name));
    ASSERT_GE(i, 0) << name;
    p.Cursor = i;
  }
  // A copy job record without a worker: its messages come from the test.
  void FakeCopyJob(ui::Model& m, int id, ui::JobKind kind, int sources) {
    ui::Job j;
    j.id = id;
    j.kind = kind;
    for (int i = 0; i < sources; ++i) j.sourcePaths.push_back(L + "/f" + std::to_string(i));
    j.target = R;
    m.jobs.copy.job = j;
    m.jobs.copy.lastID = id;
    m.dialog = ui::ProgressDialog{ui::JobLane::Transfer};
  }
  static ui::jobDoneMsg Done(int id, ui::JobKind kind) { return ui::jobDoneMsg{.kind = kind, .jobID = id}; }

  TempEnv env;
  std::string L, R;
};

TEST_F(JobsTest, BackgroundCopyCountsInTheStatusThenNoticeClosesAfterASecond) {
  auto m = MakeModel(Cfg(L, R));
  Runner h(*m, 120, 40);
  FakeCopyJob(*m, 7, ui::JobKind::Copy, 3);
  h.Key("esc");  // does nothing to a progress dialog
  EXPECT_EQ(m->modalKind(), ui::ModalKind::CopyProgress);
  h.Key("b");
  EXPECT_EQ(m->modalKind(), ui::ModalKind::None);
  EXPECT_EQ(m->status, "Transfer continues in background");
  ASSERT_TRUE(m->jobs.copy.job && m->jobs.copy.job->background);
  // Each handled message re-arms one wait; a message of another job is taken
  // by it and dropped without a new wait, so each Send settles.
  for (int i = 1; i <= 3; ++i) {
    m->jobs.copy.queue->Push(ui::jobProgressMsg{ui::JobKind::Copy, 99, Prog(0, 1)});
    h.Send(ui::jobProgressMsg{ui::JobKind::Copy, 7, Prog(i, 3)});
    EXPECT_EQ(m->status, "Copy in background: " + std::to_string(i) + "/3 files");
  }
  EXPECT_EQ(m->jobs.copy.job->progress.FilesDone, 3);  // job 99's message changed nothing
  h.Send(Done(99, ui::JobKind::Copy));            // another job's end: ignored
  ASSERT_TRUE(m->jobs.copy.job);
  h.Send(Done(7, ui::JobKind::Copy));
  EXPECT_FALSE(m->jobs.copy.job);
  EXPECT_EQ(m->status, "Copied 3 entries to " + R);
  ASSERT_EQ(m->modalKind(), ui::ModalKind::Notice);
  auto& n = std::get<ui::NoticeDialog>(m->dialog);
  EXPECT_EQ(n.title, "Copy complete");
  EXPECT_EQ(n.body, "3 entries copied successfully.");
  h.Advance(std::chrono::milliseconds(999));
  EXPECT_EQ(m->modalKind(), ui::ModalKind::Notice);
  h.Advance(std::chrono::milliseconds(1));
  EXPECT_EQ(m->modalKind(), ui::ModalKind::None);
}

// A worker reports far more often than a screen shows: the loop's wait takes
// the newest progress, never waits past a job's end, and never leaves the
// worker blocked on a full queue (the hour-long pace would hang this test).
TEST(JobQueue, PacedWaitTakesTheNewestProgressAndStopsAtAnEnd) {
  ui::JobQueue q(4);
  auto done = [](int id) { return ui::Msg(ui::jobDoneMsg{.kind = ui::JobKind::Copy, .jobID = id}); };
  const auto pace = std::chrono::hours(1);
  std::thread worker([&] {
    for (int i = 1; i <= 100; ++i) q.Push(ui::jobProgressMsg{ui::JobKind::Copy, 1, Prog(i, 100)});
    q.Push(done(1));
    q.Push(ui::jobProgressMsg{ui::JobKind::Copy, 2, Prog(1, 1)});
    q.Push(ui::jobProgressMsg{ui::JobKind::Archive, 2, Prog(1, 1)});  // another kind is not folded in
    q.Push(done(2));
  });
  auto first = q.PopPaced(pace);
  ASSERT_TRUE(first && std::holds_alternative<ui::jobProgressMsg>(*first));
  EXPECT_EQ(std::get<ui::jobProgressMsg>(*first).progress.FilesDone, 100);
  auto end = q.PopPaced(pace);
  ASSERT_TRUE(end && std::holds_alternative<ui::jobDoneMsg>(*end));
  worker.join();
  auto next = q.PopPaced(pace);
  ASSERT_TRUE(next && std::holds_alternative<ui::jobProgressMsg>(*next));
  EXPECT_EQ(std::get<ui::jobProgressMsg>(*next).jobID, 2);
  EXPECT_TRUE(q.PopPaced(pace) && q.Size() == 1);

  q.Push(ui::jobProgressMsg{ui::JobKind::Copy, 3, Prog(1, 2)});
  q.Close();
  EXPECT_TRUE(q.PopPaced(pace));  // job 2's end
  EXPECT_TRUE(q.PopPaced(pace));  // a closed queue still gives what it holds, without the wait
  EXPECT_FALSE(q.PopPaced(pace));
}

TEST_F(JobsTest, AnEarlierNoticesTickLeavesALaterNoticeOpen) {
  auto m = MakeModel(Cfg(L, R));
  Runner h(*m, 120, 40);
  FakeCopyJob(*m, 1, ui::JobKind::Copy, 1);
  h.Key("b");
  h.Send(Done(1, ui::JobKind::Copy));
  ASSERT_EQ(m->modalKind(), ui::ModalKind::Notice);
  h.Advance(std::chrono::milliseconds(500));
  h.Key("esc");
  FakeCopyJob(*m, 2, ui::JobKind::Move, 1);
  h.Key("b");
  h.Send(Done(2, ui::JobKind::Move));
  ASSERT_EQ(m->modalKind(), ui::ModalKind::Notice);
  h.Advance(std::chrono::milliseconds(500));  // the first notice's second is over
  ASSERT_EQ(m->modalKind(), ui::ModalKind::Notice);
  EXPECT_EQ(std::get<ui::NoticeDialog>(m->dialog).title, "Move complete");
  h.Advance(std::chrono::milliseconds(500));  // and now its own
  EXPECT_EQ(m->modalKind(), ui::ModalKind::None);
}

TEST_F(JobsTest, CancelledJobsSayCancelledAndOpenNoNotice) {
  auto m = MakeModel(Cfg(L, R));
  Runner h(*m, 120, 40);
  FakeCopyJob(*m, 1, ui::JobKind::Move, 1);
  h.Key("c");
  EXPECT_EQ(m->status, "Move cancelling...");
  EXPECT_TRUE(m->jobs.copy.job->cancel.source->Cancelled());
  EXPECT_EQ(m->modalKind(), ui::ModalKind::CopyProgress);  // until the job reports its end
  m->jobs.copy.job->background = true;
  auto d = Done(1, ui::JobKind::Move);
  d.err = core::Cancelled();
  h.Send(d);
  EXPECT_EQ(m->status, "Move cancelled");
  EXPECT_EQ(m->modalKind(), ui::ModalKind::None);

  // The archive queue: every kind's own wording.
  using K = ui::JobKind;
  const std::vector<std::tuple<K, bool, std::string>> cases = {
      {K::Delete, true, "Delete cancelled"},       {K::Extract, true, "Extraction cancelled"},
      {K::Archive, true, "Archiving cancelled"},   {K::Delete, false, "Delete failed: boom"},
      {K::Extract, false, "Extraction failed: boom"}, {K::Archive, false, "Archiving failed: boom"},
  };
  int id = 10;
  for (const auto& [kind, cancelled, text] : cases) {
    ui::Job j = ArchiveJob(++id, kind);
    j.sourcePaths = {L + "/solo.txt"};
    j.background = true;
    m->jobs.archive.job = j;
    m->dialog = ui::ProgressDialog{ui::JobLane::Archive};
    h.Key("c");
    EXPECT_EQ(m->status, "Archiving cancelling...");
    h.Send(ui::jobDoneMsg{.kind = kind, .jobID = id, .err = cancelled ? core::Cancelled() : core::Error("boom")});
    EXPECT_EQ(m->status, text);
    EXPECT_EQ(m->modalKind(), ui::ModalKind::None) << text;
    EXPECT_FALSE(m->jobs.archive.job);
  }
}

// A cancelled delete tells how much of it went; an archive that left special
// files out says so, as a copy does.
TEST_F(JobsTest, JobEndsTellWhatWasDoneAndWhatWasLeftOut) {
  auto m = MakeModel(Cfg(L, R));
  Runner h(*m, 120, 40);
  using K = ui::JobKind;
  struct Case {
    std::string source, target;  // the job's
    ui::jobDoneMsg msg;
    std::string status;
  };
  auto done = [&](K kind, int id, int64_t removed, int64_t total) {
    ui::jobDoneMsg d{.kind = kind, .jobID = id, .err = core::Cancelled()};
    d.removed = removed;
    d.total = total;
    return d;
  };
  ui::jobDoneMsg archived{.kind = K::Archive, .jobID = 7, .skipped = 2, .firstSkipped = L + "/tree/pipe"};
  const std::string solo = L + "/solo.txt";
  const std::vector<Case> cases = {
      {solo, "", done(K::Delete, 4, 1204, 20000), "Delete cancelled: 1,204 of 20,000 entries removed"},
      {solo, "", done(K::Trash, 5, 1, 3), "Delete cancelled: 1 of 3 entries moved to trash"},
      {solo, "", done(K::Delete, 6, 12, -1), "Delete cancelled: 12 entries removed"},
      {L + "/tree", R + "/tree.zip", archived,
       "Archived 1 entry to " + R + "/tree.zip with 2 entries skipped: " + L + "/tree/pipe"},
  };
  for (const auto& c : cases) {
    m->jobs.archive.job = ArchiveJob(c.msg.jobID, c.msg.kind);
    m->jobs.archive.job->sourcePaths = {c.source};
    m->jobs.archive.job->target = c.target;
    h.Send(c.msg);
    EXPECT_EQ(m->status, c.status);
  }
}

// Where an item has no trash (another file system without one), the delete
// dialog comes back in permanent mode for what is left, saying why.
TEST_F(JobsTest, NoTrashOffersAPermanentDelete) {
  env.File("L/a.txt", "a");
  env.File("L/b.txt", "b");
  auto m = MakeModel(Cfg(L, R));
  Runner h(*m, 120, 40);
  const std::string why = "cannot trash b.txt: no trash on this file system (/dev/shm)";
  m->jobs.archive.job = ArchiveJob(3, ui::JobKind::Trash);
  m->jobs.archive.job->sourcePaths = {L + "/a.txt", L + "/b.txt", L + "/solo.txt"};
  ui::jobDoneMsg d{.kind = ui::JobKind::Trash, .jobID = 3, .err = core::Error(why, core::ErrKind::Other, EXDEV)};
  d.removed = 1;  // a.txt went to the trash
  d.total = 3;
  h.Send(d);
  EXPECT_EQ(m->status, why);
  ASSERT_EQ(m->modalKind(), ui::ModalKind::Confirm);
  const auto& c = std::get<ui::ConfirmDialog>(m->dialog);
  EXPECT_EQ(c.deleteKind, "permanent");
  EXPECT_EQ(c.body, why);
  ASSERT_TRUE(c.pending);
  EXPECT_EQ(c.pending->sourcePaths, (std::vector<std::string>{L + "/b.txt", L + "/solo.txt"}));
  h.Key("enter");
  EXPECT_EQ(m->status, "2 entries deleted");
  auto exists = [&](const std::string& name) { return access((L + "/" + name).c_str(), F_OK) == 0; };
  EXPECT_TRUE(exists("a.txt"));  // the message said it was trashed; here it never moved
  EXPECT_FALSE(exists("b.txt"));
  EXPECT_FALSE(exists("solo.txt"));
}

TEST_F(JobsTest, OneJobPerQueueButBothQueuesAtOnce) {
  ASSERT_TRUE(vfs::CreateArchive({}, {L + "/solo.txt"}, L + "/p.zip", nullptr));
  auto m = MakeModel(Cfg(L, R));
  Runner h(*m, 120, 40);
  FakeCopyJob(*m, 1, ui::JobKind::Copy, 1);
  m->dialog = std::monostate{};
  Select(*m, "solo.txt");
  h.Key("f5");
  h.Key("enter");
  EXPECT_EQ(m->status, "Transfer is already running");
  EXPECT_EQ(m->jobs.copy.job->id, 1);
  EXPECT_FALSE(fs::exists(R + "/solo.txt"));

  // An archive-queue job runs beside the copy job; a second one is refused.
  m->jobs.archive.job = ArchiveJob(5, ui::JobKind::Delete);
  m->jobs.archive.lastID = 5;
  h.Key("f8");
  h.Key("enter");
  EXPECT_EQ(m->status, "Delete is already running");
  h.Key("a");
  EXPECT_EQ(m->status, "Archive is already running");
  Select(*m, "p.zip");
  h.Key("e");
  h.Key("enter");
  EXPECT_EQ(m->status, "Extraction is already running");
  EXPECT_TRUE(fs::exists(L + "/solo.txt"));

  m->jobs.archive.job.reset();
  h.Key("e");
  h.Key("enter");  // the extraction runs while the copy job still holds its slot
  EXPECT_EQ(m->status, "Extracted to " + R);
  EXPECT_EQ(m->jobs.copy.job->id, 1);
}

TEST_F(JobsTest, BackgroundNoticeReplacesAnOpenInputDialog) {
  auto m = MakeModel(Cfg(L, R));
  Runner h(*m, 120, 40);
  FakeCopyJob(*m, 3, ui::JobKind::Move, 1);
  h.Key("b");
  h.Key("f7");
  h.Type("half");
  ASSERT_EQ(m->modalKind(), ui::ModalKind::Mkdir);
  h.Send(Done(3, ui::JobKind::Move));
  ASSERT_EQ(m->modalKind(), ui::ModalKind::Notice);
  EXPECT_EQ(std::get<ui::NoticeDialog>(m->dialog).body, "f0 moved successfully.");
  h.Key("q");
  EXPECT_EQ(m->modalKind(), ui::ModalKind::None);
}

TEST_F(JobsTest, CopyAndMoveATreeWithProgressThroughRealWorkers) {
  auto m = MakeModel(Cfg(L, R));
  Runner h(*m, 120, 40);
  Select(*m, "tree");
  std::string log = CaptureLog([&] {
    h.Key("f5");
    h.Key("enter");
  });
  EXPECT_EQ(m->status, "Copied 1 entry to " + R);
  EXPECT_EQ(Read(R + "/tree/sub/deeper/three.txt"), "333");
  EXPECT_NE(log.find("[PROGRESS] copy: job=1 kind=0"), std::string::npos);
  EXPECT_NE(log.find("files=3/3 bytes=6/6"), std::string::npos);  // byte totals of the tree
  // The copy is under the other pane's cursor.
  EXPECT_EQ(ui::selectedName(m->passivePane()), "tree");

  fs::remove_all(R + "/tree");
  h.Key("f6");
  h.Key("enter");
  EXPECT_EQ(m->status, "Moved 1 entry to " + R);
  EXPECT_FALSE(fs::exists(L + "/tree"));
  EXPECT_EQ(Read(R + "/tree/one.txt"), "1");
}

TEST_F(JobsTest, CancelledMidCopyLeavesSourcesAndNoPartialTarget) {
  // More finished files than the queue holds: the worker blocks on the full
  // queue in the middle of the tree until the loop takes messages again.
  for (int i = 0; i < 600; ++i) env.File("L/many/f" + std::to_string(i), "data");
  auto m = MakeModel(Cfg(L, R));
  JobDriver d(*m);
  Select(*m, "many");
  d.Key("f5");
  d.Key("enter");
  ASSERT_TRUE(m->jobs.copy.job);
  for (int i = 0; i < 1000 && m->jobs.copy.queue->Size() < ui::kJobQueueSize; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(m->jobs.copy.queue->Size(), ui::kJobQueueSize);
  EXPECT_TRUE(fs::exists(R + "/many"));  // the copy is under way
  d.Key("c");
  EXPECT_EQ(m->status, "Copy cancelling...");
  d.Finish();
  EXPECT_EQ(m->status, "Copy cancelled");
  EXPECT_FALSE(m->jobs.copy.job);
  EXPECT_EQ(std::distance(fs::directory_iterator(L + "/many"), fs::directory_iterator()), 600);
  EXPECT_EQ(std::distance(fs::directory_iterator(R), fs::directory_iterator()), 0);

  // A move within one file system is one rename: it is cancelled before it starts.
  d.HoldWorkers(true);
  d.Key("f6");
  d.Key("enter");
  d.Key("c");
  d.HoldWorkers(false);
  d.Finish();
  EXPECT_EQ(m->status, "Move cancelled");
  EXPECT_EQ(std::distance(fs::directory_iterator(L + "/many"), fs::directory_iterator()), 600);
  EXPECT_EQ(std::distance(fs::directory_iterator(R), fs::directory_iterator()), 0);
}

TEST_F(JobsTest, ArchiveEachFormatAndExtractItAgain) {
  for (const std::string presses : {"", "f", "ff"}) {
    SCOPED_TRACE("presses " + presses);
    fs::remove_all(R);
    fs::create_directories(R);
    auto m = MakeModel(Cfg(L, R));
    Runner h(*m, 120, 40);
    m->activePane().ToggleMarked(L + "/tree");
    m->activePane().ToggleMarked(L + "/solo.txt");
    h.Key("f4");
    for (char c : presses) h.Key(std::string(1, c));
    h.Key("enter");
    const std::string ext = presses.empty() ? ".zip" : presses == "f" ? ".tar" : ".tar.gz";
    const std::string archive = R + "/L" + ext;
    ASSERT_EQ(m->status, "Archived 2 entries to " + archive);
    // Unpack it into a fresh directory shown by the left pane.
    const std::string out = env.Dir("out" + ext);
    h.Key("tab");
    Select(*m, "L" + ext);
    m->passivePane().Path = out;
    h.Key("e");
    h.Key("enter");
    ASSERT_EQ(m->status, "Extracted to " + out);
    EXPECT_EQ(Read(out + "/tree/sub/deeper/three.txt"), "333");
    EXPECT_EQ(Read(out + "/solo.txt"), "solo");
  }
}

TEST_F(JobsTest, PaneWhoseDirectoryWasDeletedLandsInTheNearestParent) {
  env.File("L/tree/sub/deeper/more.txt", "m");
  auto m = MakeModel(Cfg(L, L + "/tree/sub/deeper"));
  Runner h(*m, 120, 40);
  Select(*m, "tree");
  h.Key("f8");
  h.Key("enter");
  EXPECT_EQ(m->status, "1 entry deleted");
  EXPECT_EQ(m->right().Path, L);
  EXPECT_EQ(m->right().Count(), 2);  // "..", solo.txt
}

TEST_F(JobsTest, OpeningAnArchiveRunsInTheBackgroundAndEscStopsIt) {
  ASSERT_TRUE(vfs::CreateArchive({}, {L + "/tree"}, L + "/t.tar.gz", nullptr));
  auto m = MakeModel(Cfg(L, R));
  {
    JobDriver d(*m);
    Select(*m, "t.tar.gz");
    d.HoldWorkers(true);  // so that Esc comes before the extraction ends
    d.Key("enter");
    EXPECT_EQ(m->status, "Opening t.tar.gz...");
    EXPECT_FALSE(m->activePane().InArchive());
    d.Key("esc");
    d.HoldWorkers(false);
    d.Finish();
    EXPECT_EQ(m->status, "Opening t.tar.gz cancelled");
    EXPECT_FALSE(m->activePane().InArchive());
    EXPECT_EQ(m->activePane().Path, L);
  }
  size_t left = 0;
  for (const auto& e : fs::directory_iterator(env.tmp))
    if (e.path().filename().string().starts_with("duet-archive-")) ++left;
  EXPECT_EQ(left, 0u);

  Runner h(*m, 120, 40);
  Select(*m, "t.tar.gz");
  h.Key("enter");
  ASSERT_TRUE(m->activePane().InArchive()) << m->status;
  EXPECT_EQ(m->status, "Opened archive t.tar.gz");
  EXPECT_EQ(ui::selectedName(m->activePane()), "..");
  h.Key("backspace");
  EXPECT_EQ(m->activePane().Path, L);
}

TEST_F(JobsTest, ProgressDialogsShowBytesSpeedAndTimeLeft) {
  auto m = MakeModel(Cfg(L, R));
  Runner h(*m, 100, 40);
  FakeCopyJob(*m, 1, ui::JobKind::Copy, 1);
  auto& j = *m->jobs.copy.job;
  j.progress = Prog(1, 4);
  j.progress.BytesDone = 512 << 20;
  j.progress.BytesTotal = 1024 << 20;
  j.startedAt = ui::JobClock::now() - std::chrono::seconds(4);
  std::string s = h.ScreenText();
  for (const char* want : {"Copying", "Stage:", "Copying files...", "Files:", "1 / 4", "Size:", "512.0 MB / 1.0 GB",
                           "Speed:", "MB/s", "Left:", "50%", "Background / b, Cancel / c", "█", "░"})
    EXPECT_NE(s.find(want), std::string::npos) << want << "\n" << s;
  EXPECT_EQ(s.find("calculating..."), std::string::npos);
  EXPECT_EQ(ui::formatCopyStatus(ui::JobKind::Copy, j.progress), "Copy in background: 1/4 files, 50%");

  m->dialog = ui::ProgressDialog{ui::JobLane::Archive};
  m->jobs.archive.job = ArchiveJob(1, ui::JobKind::Extract);
  m->jobs.archive.job->progress = Prog(3, 4);
  s = h.ScreenText();
  EXPECT_NE(s.find("Extracting"), std::string::npos);
  EXPECT_NE(s.find("75%"), std::string::npos);
  EXPECT_EQ(s.find("Speed:"), std::string::npos);
  m->jobs.archive.job->kind = ui::JobKind::Archive;
  s = h.ScreenText();
  EXPECT_NE(s.find("Speed:"), std::string::npos);
  EXPECT_NE(s.find("calculating..."), std::string::npos);
  // At 80 columns the dialogs still fit.
  h.Resize(80, 24);
  s = h.ScreenText();
  EXPECT_NE(s.find("Background / b, Cancel / c"), std::string::npos) << s;
}

}  // namespace

namespace {

using namespace uitest;

// A refusal while a job runs in the background stays in the status until the
// next key: the job's progress would otherwise write over it at once.
TEST_F(JobsTest, RefusalStaysUntilTheNextKey) {
  auto m = MakeModel(Cfg(L, R));
  Runner h(*m, 120, 40);
  FakeCopyJob(*m, 1, ui::JobKind::Copy, 2);
  h.Key("b");
  Select(*m, "solo.txt");
  h.Key("f5");
  h.Key("enter");
  EXPECT_EQ(m->status, "Transfer is already running");
  // Each progress re-arms the wait, which a message of another job lets end.
  m->jobs.copy.queue->Push(ui::jobProgressMsg{ui::JobKind::Copy, 99, Prog(0, 1)});
  h.Send(ui::jobProgressMsg{ui::JobKind::Copy, 1, Prog(1, 2)});
  EXPECT_EQ(m->status, "Transfer is already running");
  h.Key("j");
  m->jobs.copy.queue->Push(ui::jobProgressMsg{ui::JobKind::Copy, 99, Prog(0, 1)});
  h.Send(ui::jobProgressMsg{ui::JobKind::Copy, 1, Prog(2, 2)});
  EXPECT_EQ(m->status, "Copy in background: 2/2 files");
}

// "c" or "b" pressed for a progress dialog as its job ends lands after the
// dialog closed: it must not open a new copy.
TEST_F(JobsTest, ProgressKeysJustAfterTheDialogClosedAreDropped) {
  auto m = MakeModel(Cfg(L, R));
  Runner h(*m, 120, 40);
  auto now = ui::JobClock::now();
  m->jobs.clock = [&] { return now; };
  Select(*m, "solo.txt");
  FakeCopyJob(*m, 1, ui::JobKind::Copy, 1);
  h.Send(Done(1, ui::JobKind::Copy));
  ASSERT_EQ(m->modalKind(), ui::ModalKind::None);
  now += ui::kProgressKeyGrace - std::chrono::milliseconds(1);
  h.Key("c");
  EXPECT_EQ(m->modalKind(), ui::ModalKind::None);
  h.Key("b");
  EXPECT_EQ(m->modalKind(), ui::ModalKind::None);
  now += std::chrono::milliseconds(1);
  h.Key("c");
  EXPECT_EQ(m->modalKind(), ui::ModalKind::Confirm) << "a copy once the grace is over";
  h.Key("esc");
  // A dialog sent to the background by the user leaves every key as it is.
  FakeCopyJob(*m, 2, ui::JobKind::Copy, 1);
  h.Key("b");
  h.Key("c");
  EXPECT_EQ(m->modalKind(), ui::ModalKind::Confirm);
}

// After a delete or a move the cursor stays on the row: the entry that took
// it, the one before when the last went, and the entry itself when it stayed.
TEST_F(JobsTest, CursorKeepsItsRowAfterDeleteAndMove) {
  struct Case {
    const char* keys;  // the request
    std::vector<std::string> mark;
    std::string cursor, want;
  };
  const std::vector<Case> cases = {
      {"f8", {}, "b.txt", "c.txt"},
      {"f6", {}, "b.txt", "c.txt"},
      {"f8", {}, "d.txt", "c.txt"},                      // the last row: the one before
      {"f8", {"b.txt", "c.txt"}, "b.txt", "d.txt"},  // marked rows go together
      {"f8", {"a.txt"}, "c.txt", "c.txt"},            // not among what went
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.keys) + " on " + c.cursor);
    std::string dir = env.Dir("cur" + std::to_string(&c - cases.data()));
    for (const char* n : {"a.txt", "b.txt", "c.txt", "d.txt"}) env.File(fs::path(dir).filename().string() + "/" + n);
    auto m = MakeModel(Cfg(dir, R));
    Runner h(*m, 120, 40);
    for (const auto& n : c.mark) {
      Select(*m, n);
      m->activePane().ToggleMarked(dir + "/" + n);
    }
    Select(*m, c.cursor);
    h.Key(c.keys);
    h.Key("enter");
    ASSERT_EQ(m->modalKind(), ui::ModalKind::None) << m->status;
    EXPECT_EQ(ui::selectedName(m->activePane()), c.want) << m->status;
  }
}

TEST_F(JobsTest, ProgressTargetKeepsTheEndOfALongPath) {
  auto m = MakeModel(Cfg(L, R));
  Runner h(*m, 80, 24);
  FakeCopyJob(*m, 1, ui::JobKind::Copy, 1);
  m->jobs.copy.job->target = "/very/long/" + std::string(100, 'x') + "/final-dir";
  std::string s = h.ScreenText();
  EXPECT_NE(s.find("…"), std::string::npos) << s;
  EXPECT_NE(s.find("final-dir"), std::string::npos) << s;
  EXPECT_NE(s.find("/very/long/"), std::string::npos) << s;
}

// What a running job writes beside its target under a temporary name is not
// listed while it runs; a leftover is once no job runs.
TEST_F(JobsTest, ListingsLeaveOutWhatARunningJobIsWriting) {
  env.File("R/.duet-tmp-abcdef", "half");
  env.File("R/.kept");
  auto c = Cfg(L, R);
  c.Browser.ShowHidden = true;
  auto m = MakeModel(c);
  Runner h(*m, 120, 40);
  FakeCopyJob(*m, 1, ui::JobKind::Copy, 1);
  h.Key("b");
  h.Key("ctrl+r");
  EXPECT_EQ(Names(m->right()), (std::vector<std::string>{".kept"}));
  m->jobs.copy.job.reset();
  h.Key("ctrl+r");
  EXPECT_EQ(Names(m->right()), (std::vector<std::string>{".duet-tmp-abcdef", ".kept"}));
}

}  // namespace
