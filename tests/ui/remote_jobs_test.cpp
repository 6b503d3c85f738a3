// Copies, moves and deletions with a remote end, against a real sshd: every
// direction, the server's own mv and cp with hostile names, their fallbacks,
// cancelling, a server that dies mid-job, and remote deletion.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "ui/fixture.h"
#include "ui/job_driver.h"
#include "ui/ssh_fixture.h"

namespace uitest {
namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The transfer temporary in dir, if any.
std::string tempIn(const fs::path& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().filename().string().starts_with(".duet-tmp-")) return e.path().string();
  return "";
}

class RemoteJobsTest : public SSHTestBase {
 protected:
  void SetUp() override {
    SSHTestBase::SetUp();
    if (IsSkipped()) return;
    L_ = env_->Dir("L");
    m_ = MakeModel(Cfg(L_, env_->Dir("R")));
    ASSERT_NE(m_, nullptr);
  }
  void TearDown() override {
    m_.reset();
    SSHTestBase::TearDown();
  }
  // Marks the named entries of the active pane (none: the cursor entry is the source).
  void Mark(const std::vector<std::string>& names) {
    auto& p = m_->activePane();
    for (const auto& n : names) {
      ASSERT_TRUE(CursorTo(*m_, n)) << n;
      p.ToggleMarked(p.Selected()->Path);
    }
  }
  // Runs a transfer (kind 0 copy, 1 move) to its end through the confirmation,
  // however long the server's commands take to start (a login shell's rc files).
  std::string Transfer(int kind) {
    return CaptureLog([&] {
      JobDriver d(*m_);
      d.Key(kind == 0 ? "f5" : "f6");
      ASSERT_EQ(m_->modalKind(), ui::ModalKind::Confirm) << m_->status;
      d.Key("enter");
      d.Finish();
    });
  }
  // A copy of L/a.txt to the server whose worker has not started yet.
  void StartHeldCopy(JobDriver& d) {
    env_->File("L/a.txt", "a");
    m_->reloadPane(ui::PaneID::Left, "");
    ShowRemote(*m_, ui::PaneID::Right, work_, Connect());
    ASSERT_TRUE(CursorTo(*m_, "a.txt"));
    d.HoldWorkers(true);
    d.Key("f5");
    d.Key("enter");
    ASSERT_TRUE(m_->jobs.copy.job.has_value());
  }
  std::string L_;
  std::unique_ptr<ui::Model> m_;
};

TEST_F(RemoteJobsTest, LocalToRemoteFileAndTree) {
  env_->File("L/one.txt", "first\n");
  env_->File("L/tree/a.txt", "a");
  env_->File("L/tree/sub/b.txt", "b");
  env_->File("L/tree/sub/c.txt", "c");
  m_->reloadPane(ui::PaneID::Left, "");
  ShowRemote(*m_, ui::PaneID::Right, work_, Connect());
  Mark({"one.txt", "tree"});
  std::string log = Transfer(0);
  EXPECT_EQ(m_->status, "Copied 2 entries to " + work_);
  EXPECT_EQ(readFile(work_ + "/one.txt"), "first\n");
  EXPECT_EQ(readFile(work_ + "/tree/sub/c.txt"), "c");
  EXPECT_TRUE(fs::exists(L_ + "/one.txt"));
  EXPECT_NE(log.find("[JOB] remoteCopy — Phase2 start: job=1 totalFiles=4"), std::string::npos) << log;
  // Bytes count for the tree's files too: 6 + 3.
  EXPECT_NE(log.find("[DONE] remoteCopy — job=1 completed: kind=0 files=4 bytes=9 firstItem=" + work_ + "/"),
            std::string::npos)
      << log;
  // The remote pane was re-listed.
  EXPECT_GE(ui::findByMatchKey(m_->right().Entries, "tree"), 0);
}

TEST_F(RemoteJobsTest, RemoteToLocalCountsAndMoves) {
  fs::create_directories(work_ + "/dir");
  for (const char* n : {"1", "2", "3"}) std::ofstream(work_ + "/dir/f" + n) << n;
  std::ofstream(work_ + "/single.bin") << "12345";
  m_->panes.active = ui::PaneID::Right;
  ShowRemote(*m_, ui::PaneID::Right, work_, Connect());
  Mark({"dir", "single.bin"});
  // A directory, then a file: the done count stays at the directory's 3, the file adds one.
  // Every message straight from the queue: the loop's wait would keep only
  // the newest progress of each frame.
  std::vector<vfs::CopyProgress> seen;
  {
    Runner h(*m_, 120, 40);
    h.Key("f6");
    ASSERT_EQ(m_->modalKind(), ui::ModalKind::Confirm) << m_->status;
    std::vector<std::thread> workers;
    for (const auto& c : m_->Update(ui::Msg(tui::KeyFromName("enter"))).Flatten())
      if (c.Kind() == tui::CmdKind::Spawn) workers.emplace_back([c] { c.RunWork(); });
    while (m_->jobs.copy.job) {
      auto msg = m_->jobs.copy.queue->Pop();
      if (!msg) break;
      if (auto* pm = std::get_if<ui::jobProgressMsg>(&*msg)) seen.push_back(pm->progress);
      (void)m_->Update(std::move(*msg));
    }
    for (auto& t : workers) t.join();
  }
  EXPECT_EQ(m_->status, "Moved 2 entries to " + L_);
  EXPECT_EQ(readFile(L_ + "/dir/f3"), "3");
  EXPECT_EQ(readFile(L_ + "/single.bin"), "12345");
  EXPECT_FALSE(fs::exists(work_ + "/dir"));  // moved sources are gone from the server
  EXPECT_FALSE(fs::exists(work_ + "/single.bin"));
  bool counted = false, copying = false, treeBytes = false;
  for (const auto& p : seen) {
    counted = counted || p.Stage == "Counting files... 4 found";
    copying = copying || (p.Stage == "Copying files..." && p.FilesDone >= 1 && p.FilesDone <= 3);
    // A tree's bytes count as a file's do: "123" of the directory, "12345" of the file.
    treeBytes = treeBytes || (p.Stage == "Copying files..." && p.BytesTotal == 8 && p.BytesDone > 0);
  }
  EXPECT_TRUE(counted);
  EXPECT_TRUE(copying);
  EXPECT_TRUE(treeBytes);
  EXPECT_EQ(seen.back().BytesDone, 8);
  ASSERT_FALSE(seen.empty());
}

TEST_F(RemoteJobsTest, LocalMoveRemovesSourceOnlyAfterUpload) {
  env_->File("L/gone.txt", "bye");
  m_->reloadPane(ui::PaneID::Left, "");
  ShowRemote(*m_, ui::PaneID::Right, work_, Connect());
  ASSERT_TRUE(CursorTo(*m_, "gone.txt"));
  Transfer(1);
  EXPECT_EQ(m_->status, "Moved 1 entry to " + work_);
  EXPECT_EQ(readFile(work_ + "/gone.txt"), "bye");
  EXPECT_FALSE(fs::exists(L_ + "/gone.txt"));

  // A failed upload leaves the source: a directory stands in the way.
  env_->File("L/kept.txt", "stay");
  fs::create_directories(work_ + "/kept.txt/in-the-way");
  m_->reloadPane(ui::PaneID::Left, "");
  ASSERT_TRUE(CursorTo(*m_, "kept.txt"));
  Transfer(1);
  EXPECT_EQ(m_->status.rfind("Move failed: ", 0), 0u) << m_->status;
  EXPECT_TRUE(fs::exists(L_ + "/kept.txt"));
}

// Names the remote shell would take apart if they were not quoted.
const std::vector<std::string> kHostile = {"it's", "a b", "x;touch pwned", "$HOME", "-rf"};

TEST_F(RemoteJobsTest, SameHostMoveAndCopyUseTheServerCommands) {
  fs::create_directories(work_ + "/src");
  fs::create_directories(work_ + "/dst");
  for (const auto& n : kHostile) std::ofstream(work_ + "/src/" + n) << n;
  fs::create_directories(work_ + "/src/tree dir");
  std::ofstream(work_ + "/src/tree dir/in") << "in";
  // Two connections as different users would be one machine too; here both log in alike.
  ShowRemote(*m_, ui::PaneID::Left, work_ + "/src", Connect());
  ShowRemote(*m_, ui::PaneID::Right, work_ + "/dst", Connect());
  Mark({"it's", "a b", "tree dir"});
  std::string log = Transfer(0);
  EXPECT_EQ(m_->status, "Copied 3 entries to " + work_ + "/dst") << log;
  EXPECT_NE(log.find("sameHost=true"), std::string::npos);
  EXPECT_NE(log.find("same-host copy"), std::string::npos);
  EXPECT_EQ(log.find("streaming through local"), std::string::npos) << log;
  EXPECT_EQ(readFile(work_ + "/dst/it's"), "it's");
  EXPECT_EQ(readFile(work_ + "/dst/tree dir/in"), "in");
  EXPECT_TRUE(fs::exists(work_ + "/src/it's"));

  m_->activePane().ClearMarks();
  Mark({"x;touch pwned", "$HOME", "-rf"});
  log = Transfer(1);
  EXPECT_EQ(m_->status, "Moved 3 entries to " + work_ + "/dst") << log;
  EXPECT_NE(log.find("same-host move"), std::string::npos);
  EXPECT_EQ(log.find("move, removing source"), std::string::npos);  // mv moved it
  for (const char* n : {"x;touch pwned", "$HOME", "-rf"}) {
    EXPECT_EQ(readFile(work_ + "/dst/" + n), n);
    EXPECT_FALSE(fs::exists(work_ + "/src/" + n));
  }
  EXPECT_FALSE(fs::exists(work_ + "/src/pwned"));
  EXPECT_FALSE(fs::exists(work_ + "/dst/pwned"));
}

TEST_F(RemoteJobsTest, SameHostFallbacksWhenTheServerCommandsFail) {
  fs::create_directories(work_ + "/src");
  fs::create_directories(work_ + "/dst");
  std::ofstream(work_ + "/src/one 'q'") << "one";
  std::ofstream(work_ + "/src/two") << "two";
  ShowRemote(*m_, ui::PaneID::Left, work_ + "/src", Connect());
  ShowRemote(*m_, ui::PaneID::Right, work_ + "/dst", Connect());

  // mv fails: cp copies, then the source is removed.
  BreakServerCommand("mv");
  ASSERT_TRUE(CursorTo(*m_, "one"));
  std::string log = Transfer(1);
  EXPECT_EQ(m_->status, "Moved 1 entry to " + work_ + "/dst") << log;
  EXPECT_NE(log.find("same-host mv failed, falling back"), std::string::npos);
  EXPECT_NE(log.find("move, removing source"), std::string::npos);
  EXPECT_EQ(readFile(work_ + "/dst/one 'q'"), "one");
  EXPECT_FALSE(fs::exists(work_ + "/src/one 'q'"));

  // Both fail: streamed through this machine.
  BreakServerCommand("cp");
  ASSERT_TRUE(CursorTo(*m_, "two"));
  log = Transfer(1);
  EXPECT_EQ(m_->status, "Moved 1 entry to " + work_ + "/dst") << log;
  EXPECT_NE(log.find("same-host cp failed, falling back"), std::string::npos);
  EXPECT_NE(log.find("streaming through local"), std::string::npos);
  EXPECT_EQ(readFile(work_ + "/dst/two"), "two");
  EXPECT_FALSE(fs::exists(work_ + "/src/two"));
}

TEST_F(RemoteJobsTest, CancelBeforeCountingCopiesNothing) {
  JobDriver d(*m_);
  StartHeldCopy(d);
  d.Key("c");
  d.HoldWorkers(false);
  d.Finish();
  EXPECT_EQ(m_->status, "Copy cancelled");
  EXPECT_FALSE(fs::exists(work_ + "/a.txt"));
}

TEST_F(RemoteJobsTest, CancelInTheMiddleOfAFileKeepsWhatWasCopied) {
  env_->File("L/a-small.txt", "a");
  {
    std::ofstream big(L_ + "/b-big.bin");
    std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 96; ++i) big << chunk;
  }
  env_->File("L/c-small.txt", "c");
  m_->reloadPane(ui::PaneID::Left, "");
  ShowRemote(*m_, ui::PaneID::Right, work_, Connect());
  Mark({"a-small.txt", "b-big.bin", "c-small.txt"});
  JobDriver d(*m_);
  d.Key("f5");
  d.Key("enter");
  // The big file's bytes move the bar; Cancel while they go.
  ASSERT_TRUE(d.StepUntil([&] {
    return m_->jobs.copy.job && m_->jobs.copy.job->progress.CurrentPath == L_ + "/b-big.bin" &&
           m_->jobs.copy.job->progress.BytesDone > 1;
  }));
  EXPECT_EQ(m_->jobs.copy.job->progress.BytesTotal, (96 << 20) + 2);
  EXPECT_LT(m_->jobs.copy.job->progress.BytesDone, (96 << 20) + 1);
  d.Key("c");
  d.Finish();
  EXPECT_EQ(m_->status, "Copy cancelled");
  EXPECT_EQ(readFile(work_ + "/a-small.txt"), "a");
  EXPECT_FALSE(fs::exists(work_ + "/b-big.bin"));  // never left cut short
  EXPECT_FALSE(fs::exists(work_ + "/c-small.txt"));
  EXPECT_EQ(fs::file_size(L_ + "/b-big.bin"), 96u << 20);
}

TEST_F(RemoteJobsTest, LeavingTheHostEndsARunningJob) {
  {
    std::ofstream big(L_ + "/big.bin");
    std::string chunk(1 << 20, 'y');
    for (int i = 0; i < 64; ++i) big << chunk;
  }
  env_->File("L/tree/one", "1");
  env_->File("L/tree/two", "2");
  m_->reloadPane(ui::PaneID::Left, "");
  ShowRemote(*m_, ui::PaneID::Right, work_, Connect());
  Mark({"big.bin", "tree"});
  JobDriver d(*m_);
  d.Key("f5");
  d.Key("enter");
  ASSERT_TRUE(d.StepUntil([&] { return m_->jobs.copy.job && m_->jobs.copy.job->progress.Stage == "Transferring files..."; }));
  // The connection closes under the job, as leaving the host does.
  (void)m_->right().CurrentRemote()->Client->Close();
  d.Finish();
  EXPECT_EQ(m_->status.rfind("Copy failed: ", 0), 0u) << m_->status;
  EXPECT_FALSE(m_->jobs.copy.job.has_value());
}

// The server dies in the middle of a file: the job ends with the error and
// never as done, a download cut short is removed, and the source stays whole.
// A partial upload cannot be reached any more: the error names it.
TEST_F(RemoteJobsTest, ServerKilledMidJob) {
  constexpr uintmax_t kSize = 256u << 20;
  struct Case {
    bool download;
    int kind;  // 0 copy, 1 move
    const char* failed;
  };
  for (const Case& c : {Case{true, 0, "Copy failed: "}, Case{false, 1, "Move failed: "}}) {
    SCOPED_TRACE(c.download ? "download" : "upload");
    const std::string name = c.download ? "down.bin" : "up.bin";
    const std::string source = (c.download ? work_ : L_) + "/" + name;
    const std::string target = (c.download ? L_ : work_) + "/" + name;
    { std::ofstream(source).flush(); }
    fs::resize_file(source, kSize);  // sparse: quick to make, slow enough to send
    m_->panes.active = c.download ? ui::PaneID::Right : ui::PaneID::Left;
    m_->reloadPane(ui::PaneID::Left, "");
    ShowRemote(*m_, ui::PaneID::Right, work_, Connect());
    ASSERT_TRUE(CursorTo(*m_, name));
    std::string log = CaptureLog([&] {
      JobDriver d(*m_);
      d.Key(c.kind == 0 ? "f5" : "f6");
      d.Key("enter");
      ASSERT_TRUE(m_->jobs.copy.job.has_value()) << m_->status;
      // The file goes to a temporary beside its target until it is whole.
      std::string temp;
      for (int i = 0; i < 20000 && (temp.empty() || fs::file_size(temp) == 0); ++i) {
        temp = tempIn(fs::path(target).parent_path());
        if (temp.empty() || fs::file_size(temp) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_FALSE(temp.empty());
      ASSERT_FALSE(fs::exists(target)) << "the whole file went through before the server was killed";
      server_->KillSessions();
      d.Finish();
    });
    EXPECT_EQ(m_->status.rfind(c.failed, 0), 0u) << m_->status;
    EXPECT_FALSE(m_->jobs.copy.job.has_value());
    EXPECT_EQ(log.find("[DONE] remoteCopy"), std::string::npos) << log;
    EXPECT_NE(m_->modalKind(), ui::ModalKind::Notice);
    EXPECT_EQ(fs::file_size(source), kSize);
    EXPECT_FALSE(fs::exists(target));
    if (c.download) {
      EXPECT_EQ(tempIn(L_), "");
    } else {
      // Out of reach now: named, and removed by the next connection.
      const std::string left = tempIn(work_);
      ASSERT_NE(left, "");
      EXPECT_NE(m_->status.find("left partial: " + left), std::string::npos) << m_->status;
      auto again = Connect();
      EXPECT_EQ(tempIn(work_), "");
    }
  }
}

// The bytes went over, but the server refuses to remove the moved source: the
// job says so and stops, and both copies stay.
TEST_F(RemoteJobsTest, MoveWhoseSourceCannotBeRemovedSaysSo) {
  SshServer::Options o;
  o.sftpCommand = "/usr/lib/openssh/sftp-server -P remove,rmdir -d {work}";
  std::string why;
  auto keeper = SshServer::Start(o, &why);
  ASSERT_NE(keeper, nullptr) << why;
  WriteKnownHosts(server_->DefaultKnownHosts() + keeper->DefaultKnownHosts());
  const std::string w = keeper->Work();
  fs::create_directories(w + "/dir");
  std::ofstream(w + "/dir/a") << "a";
  std::ofstream(w + "/later.txt") << "later";
  auto client = remote::Connect(keeper->Host());
  ASSERT_TRUE(client) << client.error().Message();
  m_->panes.active = ui::PaneID::Right;
  ShowRemote(*m_, ui::PaneID::Right, w, *client);
  Mark({"dir", "later.txt"});
  std::string log = Transfer(1);
  EXPECT_EQ(m_->status.rfind("Move failed: ", 0), 0u) << m_->status;
  EXPECT_NE(m_->status.find("permission denied"), std::string::npos) << m_->status;
  EXPECT_NE(log.find("[ERROR] remoteCopy — remove remote source failed"), std::string::npos) << log;
  EXPECT_EQ(log.find("[DONE] remoteCopy"), std::string::npos) << log;
  EXPECT_EQ(readFile(L_ + "/dir/a"), "a");
  EXPECT_EQ(readFile(w + "/dir/a"), "a");
  // The job stopped there: the next source was neither copied nor removed.
  EXPECT_FALSE(fs::exists(L_ + "/later.txt"));
  EXPECT_TRUE(fs::exists(w + "/later.txt"));
  (void)(*client)->Close();
}

// While the server's own cp runs, the progress dialog says so.
TEST_F(RemoteJobsTest, SameHostCopyShowsTheRemoteCommandRunning) {
  fs::create_directories(work_ + "/src/tree");
  std::ofstream(work_ + "/src/tree/f") << "f";
  fs::create_directories(work_ + "/dst");
  ShowRemote(*m_, ui::PaneID::Left, work_ + "/src", Connect());
  ShowRemote(*m_, ui::PaneID::Right, work_ + "/dst", Connect());
  ASSERT_TRUE(CursorTo(*m_, "tree"));
  JobDriver d(*m_);
  d.Key("f5");
  d.Key("enter");
  ASSERT_TRUE(d.StepUntil([&] { return m_->jobs.copy.job && m_->jobs.copy.job->progress.Stage == "Running remote command..."; }));
  m_->Update(ui::Msg(tui::WindowSizeMsg{80, 24}));
  const std::string screen = m_->View().PlainText();
  EXPECT_NE(screen.find("Running remote command..."), std::string::npos) << screen;
  EXPECT_NE(screen.find("Copying"), std::string::npos) << screen;
  d.Finish();
  EXPECT_EQ(m_->status, "Copied 1 entry to " + work_ + "/dst");
  EXPECT_EQ(readFile(work_ + "/dst/tree/f"), "f");
}

TEST_F(RemoteJobsTest, RemoteDeleteStopsAtTheFirstFailure) {
  for (const char* n : {"a", "c"}) std::ofstream(work_ + "/" + n) << n;
  fs::create_directories(work_ + "/dir/deep");
  std::ofstream(work_ + "/dir/deep/x") << "x";
  m_->panes.active = ui::PaneID::Right;
  auto client = Connect();
  ShowRemote(*m_, ui::PaneID::Right, work_, client);
  // "a" went away behind the program's back: its removal fails.
  fs::remove(work_ + "/a");
  std::string log = CaptureLog([&] {
    ui::Cmd c = m_->remoteDeleteCmd({work_ + "/dir", work_ + "/a", work_ + "/c"}, client);
    ui::Msg msg = c.Run();
    auto* op = std::get_if<ui::opMsg>(&msg);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->kind, ui::FileOp::PermanentDelete);
    EXPECT_EQ(op->sourcePath, work_ + "/a");
    ASSERT_TRUE(op->err.has_value());
    m_->Update(msg);
  });
  EXPECT_FALSE(fs::exists(work_ + "/dir"));  // removed, tree and all
  EXPECT_TRUE(fs::exists(work_ + "/c"));     // after the failure: left alone
  EXPECT_NE(log.find("[ERROR] remoteDelete failed: path=" + work_ + "/a"), std::string::npos) << log;
  EXPECT_NE(m_->status.find(work_ + "/a"), std::string::npos) << m_->status;

  // Through the dialog, everything removable: "Permanently deleted".
  ASSERT_TRUE(m_->reloadRemotePane(ui::PaneID::Right, ""));
  m_->activePane().ClearMarks();
  ASSERT_TRUE(CursorTo(*m_, "c"));
  Runner h(*m_, 120, 40);
  h.Key("f8");
  EXPECT_NE(h.ScreenText().find("Delete selected entry from remote?"), std::string::npos) << h.ScreenText();
  h.Key("enter");
  EXPECT_EQ(m_->status, "Permanently deleted");
  EXPECT_FALSE(m_->busy);
  EXPECT_FALSE(fs::exists(work_ + "/c"));
  EXPECT_FALSE(ui::findByMatchKey(m_->right().Entries, "c") >= 0);
}

TEST_F(RemoteJobsTest, MkdirAndRenameInARemotePane) {
  std::ofstream(work_ + "/old.txt") << "o";
  std::ofstream(work_ + "/taken.txt") << "t";
  m_->panes.active = ui::PaneID::Right;
  ShowRemote(*m_, ui::PaneID::Right, work_, Connect());
  Runner h(*m_, 120, 40);
  h.Key("f7");
  h.Type("new dir/inner");
  h.Key("enter");
  EXPECT_EQ(m_->status, "Created " + work_ + "/new dir/inner");
  EXPECT_TRUE(fs::is_directory(work_ + "/new dir/inner"));
  EXPECT_EQ(m_->activePane().Selected()->Name, "new dir");
  EXPECT_FALSE(fs::exists(L_ + "/new dir"));  // nothing local

  h.Key("f7");
  h.Type("../escape");
  h.Key("enter");
  EXPECT_NE(m_->status.find("invalid directory name"), std::string::npos) << m_->status;
  EXPECT_FALSE(fs::exists(fs::path(work_).parent_path() / "escape"));
  h.Key("esc");

  ASSERT_TRUE(CursorTo(*m_, "old.txt"));
  h.Key("f2");
  ASSERT_EQ(m_->modalKind(), ui::ModalKind::Rename) << m_->status;
  for (int i = 0; i < 7; ++i) h.Key("backspace");
  h.Type("taken.txt");
  h.Key("enter");
  EXPECT_NE(m_->status.find("already exists"), std::string::npos) << m_->status;
  EXPECT_EQ(readFile(work_ + "/taken.txt"), "t");  // never replaced
  for (int i = 0; i < 9; ++i) h.Key("backspace");
  h.Type("renamed.txt");
  h.Key("enter");
  EXPECT_EQ(m_->status, "Renamed to renamed.txt");
  EXPECT_EQ(readFile(work_ + "/renamed.txt"), "o");
  EXPECT_FALSE(fs::exists(work_ + "/old.txt"));

  // Archives need local folders on both sides.
  h.Key("f4");
  EXPECT_EQ(m_->status, "Archives work on local folders only");
}

// A directory copied or moved into its own subfolder on one host is refused
// before anything is written, whichever way the job would go.
TEST_F(RemoteJobsTest, DirectoryIntoItsOwnSubfolderOnOneHostIsRefused) {
  fs::create_directories(work_ + "/rec/src/inner");
  std::ofstream(work_ + "/rec/src/f") << "f";
  ShowRemote(*m_, ui::PaneID::Left, work_ + "/rec/src/inner", Connect());
  m_->panes.active = ui::PaneID::Right;
  ShowRemote(*m_, ui::PaneID::Right, work_ + "/rec", Connect());
  BreakServerCommand("cp");  // the streaming fallback must not get a chance either
  for (int kind : {0, 1}) {
    SCOPED_TRACE(kind);
    ASSERT_TRUE(CursorTo(*m_, "src"));
    std::string log = Transfer(kind);
    EXPECT_EQ(m_->status, std::string(kind == 0 ? "Copy" : "Move") +
                              " failed: cannot copy or move a directory into itself: " + work_ + "/rec/src/inner")
        << log;
    EXPECT_EQ(log.find("same-host"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_empty(work_ + "/rec/src/inner"));
    EXPECT_EQ(readFile(work_ + "/rec/src/f"), "f");
  }
  // Onto itself: the same directory on both sides.
  ShowRemote(*m_, ui::PaneID::Left, work_ + "/rec", Connect());
  ASSERT_TRUE(CursorTo(*m_, "src"));
  Transfer(1);
  EXPECT_EQ(m_->status, "Move failed: source and target are the same: " + work_ + "/rec/src");
  EXPECT_EQ(readFile(work_ + "/rec/src/f"), "f");
}

// The same address and port reached another way (here through a jump host)
// may be another machine: the bytes are streamed, never copied by cp there.
// Whether it is one machine is asked before a move could remove what it wrote.
TEST_F(RemoteJobsTest, HostsReachedThroughDifferentJumpsAreNotOneMachine) {
  fs::create_directories(work_ + "/src/inner");
  fs::create_directories(work_ + "/dst");
  std::ofstream(work_ + "/src/a.txt") << "a";
  remote::SSHHost jumped = server_->Host();
  jumped.ProxyJump = "fixture";
  auto viaJump = remote::Connect(jumped);
  ASSERT_TRUE(viaJump) << viaJump.error().Message();
  auto direct = Connect();

  // Onto itself, and a directory into its own subfolder: refused.
  ShowRemote(*m_, ui::PaneID::Left, work_ + "/src", direct);
  ShowRemote(*m_, ui::PaneID::Right, work_ + "/src", *viaJump);
  ASSERT_TRUE(CursorTo(*m_, "a.txt"));
  Transfer(1);
  EXPECT_EQ(m_->status, "Move failed: source and target are the same: " + work_ + "/src/a.txt");
  EXPECT_EQ(readFile(work_ + "/src/a.txt"), "a");
  ShowRemote(*m_, ui::PaneID::Left, work_, direct);
  ShowRemote(*m_, ui::PaneID::Right, work_ + "/src/inner", *viaJump);
  ASSERT_TRUE(CursorTo(*m_, "src"));
  Transfer(1);
  EXPECT_EQ(m_->status, "Move failed: cannot copy or move a directory into itself: " + work_ + "/src/inner");
  EXPECT_EQ(readFile(work_ + "/src/a.txt"), "a");
  EXPECT_TRUE(fs::is_empty(work_ + "/src/inner"));

  ShowRemote(*m_, ui::PaneID::Left, work_ + "/src", direct);
  ShowRemote(*m_, ui::PaneID::Right, work_ + "/dst", *viaJump);
  ASSERT_TRUE(CursorTo(*m_, "a.txt"));
  std::string log = Transfer(1);
  EXPECT_EQ(m_->status, "Moved 1 entry to " + work_ + "/dst") << log;
  EXPECT_NE(log.find("sameHost=false"), std::string::npos) << log;
  EXPECT_NE(log.find("streaming through local"), std::string::npos) << log;
  EXPECT_EQ(readFile(work_ + "/dst/a.txt"), "a");
  EXPECT_FALSE(fs::exists(work_ + "/src/a.txt"));
  EXPECT_EQ(tempIn(work_ + "/dst"), "");
}

// Links a tree upload does not follow are left out and counted, as sftp put
// -r does; the rest of the tree arrives.
TEST_F(RemoteJobsTest, AwkwardLinksInATreeAreSkippedAndCounted) {
  env_->File("L/tree/a.txt", "a");
  env_->File("L/tree/sub/b.txt", "b");
  fs::create_symlink("nowhere", L_ + "/tree/dangling");
  fs::create_directory_symlink("sub", L_ + "/tree/subdir-link");
  m_->reloadPane(ui::PaneID::Left, "");
  ShowRemote(*m_, ui::PaneID::Right, work_, Connect());
  ASSERT_TRUE(CursorTo(*m_, "tree"));
  Transfer(0);
  EXPECT_EQ(m_->status, "Copied 1 entry to " + work_ + " with 2 entries skipped: " + L_ + "/tree/dangling");
  EXPECT_EQ(readFile(work_ + "/tree/sub/b.txt"), "b");
  EXPECT_FALSE(fs::exists(work_ + "/tree/dangling"));
  EXPECT_FALSE(fs::exists(work_ + "/tree/subdir-link"));
}

// Quitting while a transfer runs in the background asks first.
TEST_F(RemoteJobsTest, QuitDuringATransferAsksFirst) {
  JobDriver d(*m_);
  StartHeldCopy(d);
  d.Key("b");  // to the background
  ASSERT_EQ(m_->modalKind(), ui::ModalKind::None);
  auto quits = [&](std::string_view key) {
    for (const auto& c : m_->Update(ui::Msg(tui::KeyFromName(key))).Flatten())
      if (c.Kind() == tui::CmdKind::Quit) return true;
    return false;
  };
  EXPECT_FALSE(quits("q"));
  ASSERT_EQ(m_->modalKind(), ui::ModalKind::Confirm);
  m_->Update(ui::Msg(tui::WindowSizeMsg{80, 24}));
  EXPECT_NE(m_->View().PlainText().find("A transfer is running. Quit and cancel it?"), std::string::npos);
  EXPECT_FALSE(quits("esc"));
  EXPECT_TRUE(m_->jobs.copy.job.has_value());
  EXPECT_FALSE(quits("q"));
  EXPECT_TRUE(quits("enter"));
  d.HoldWorkers(false);
}

// An archive on a host is not opened from a local file that has its path.
TEST_F(RemoteJobsTest, ArchiveInARemotePaneIsNotOpenedLocally) {
  // On loopback the server's file is also a local file of the same path.
  env_->File("L/x", "x");
  fs::copy_file(L_ + "/x", work_ + "/x");
  std::system(("cd '" + work_ + "' && tar cf pack.tar x").c_str());
  m_->panes.active = ui::PaneID::Right;
  ShowRemote(*m_, ui::PaneID::Right, work_, Connect());
  ASSERT_TRUE(CursorTo(*m_, "pack.tar"));
  JobDriver d(*m_);
  d.Key("enter");
  EXPECT_EQ(m_->status, "Archives work on local folders only");
  EXPECT_FALSE(m_->jobs.open.job.has_value());
  EXPECT_TRUE(m_->right().InRemote());
  EXPECT_FALSE(m_->right().InArchive());
}

}  // namespace
}  // namespace uitest
