// Outside programs: the command line from the environment, the editor and
// executables on the terminal, the opener beside the interface, and the
// round trip for a file of a remote pane against a real sshd.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "common/scoped_env.h"
#include "core/file.h"
#include "fixture.h"
#include "remote/client.h"
#include "remote/sshd_fixture.h"
#include "tui/loop.h"
#include "ui/external/external.h"

namespace {

using namespace uitest;
using testutil::ScopedEnv;

// Unsets a variable for one scope.
class ScopedUnset {
 public:
  explicit ScopedUnset(std::string name) : env_(name, "") { ::unsetenv(name.c_str()); }

 private:
  ScopedEnv env_;
};

std::string readFile(const std::string& p) {
  auto r = core::ReadFile(p);
  return r ? *r : "<unreadable>";
}

// An executable shell script.
void script(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
}

// Waits a little for a file a background program writes.
std::string awaitFile(const std::string& p) {
  for (int i = 0; i < 200 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return readFile(p);
}

class ExternalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    L = env.Dir("L");
    R = env.Dir("R");
    bin = env.Dir("bin");
    env.File("L/notes.txt", "one\n");
    env.File("L/doc.pdf", "%PDF-1.4\n");
    env.Dir("L/sub");
    script(L + "/runme", "pwd > \"" + env.Root() + "/ran-in\"; echo \"$#\" >> \"" + env.Root() + "/ran-in\"");
  }
  std::unique_ptr<ui::Model> Make() { return MakeModel(Cfg(L, R)); }
  static void Select(ui::Model& m, const std::string& name) {
    auto& p = m.activePane();
    for (int i = 0; i < p.Count(); ++i)
      if (p.Entries.At(i).Name == name) {
        p.Cursor = i;
        return;
      }
    FAIL() << "no entry " << name;
  }
  // Outside programs really run, on this process's standard streams.
  static void RunForReal(Runner& h) {
    h.SetExecFake([](const tui::ExecSpec& s) { return tui::RunForeground(s); });
  }

  TempEnv env;
  std::string L, R, bin;
  ScopedUnset visual{"VISUAL"}, editor{"EDITOR"};
};

TEST_F(ExternalTest, CommandFromTheEnvironment) {
  ScopedEnv path("PATH", bin);
  // No variable and nothing installed.
  auto r = ui::externalCommandFromEnv({"VISUAL", "EDITOR"}, {"nvim", "vim", "vi", "nano"}, "/f");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "no command for VISUAL/EDITOR");
  r = ui::externalCommandFromEnv({}, {"xdg-open", "open"}, "/f");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "no fallback command found");

  // Only vi installed: found on PATH, its full path is the program.
  script(bin + "/vi", "exit 0");
  r = ui::externalCommandFromEnv({"VISUAL", "EDITOR"}, {"nvim", "vim", "vi", "nano"}, "/f");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->argv, (std::vector<std::string>{bin + "/vi", "/f"}));
  EXPECT_EQ(r->shortName, "vi");

  // Blank VISUAL is passed over; EDITOR's option comes before the file.
  ScopedEnv v("VISUAL", " \t ");
  ScopedEnv e("EDITOR", "  /opt/ed/bin/myed   --wait ");
  r = ui::externalCommandFromEnv({"VISUAL", "EDITOR"}, {"vi"}, "/dir/a b.txt");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->argv, (std::vector<std::string>{"/opt/ed/bin/myed", "--wait", "/dir/a b.txt"}));
  EXPECT_EQ(r->shortName, "myed");

  // One variable or none.
  r = ui::externalCommand(std::string("EDITOR"), {}, "/f");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->shortName, "myed");
  r = ui::externalCommand(std::nullopt, {"nano", "vi"}, "/f");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->shortName, "vi");
}

TEST_F(ExternalTest, ProgramsAreNotTakenFromRelativePathEntries) {
  // A "vi" lying in the current directory must not be picked up through ""
  // or "." on PATH.
  std::string cwd = env.Dir("cwd");
  script(cwd + "/vi", "exit 0");
  auto old = fs::current_path();
  fs::current_path(cwd);
  ScopedEnv path("PATH", ":.:bin");
  auto r = ui::externalCommandFromEnv({}, {"vi"}, "/f");
  fs::current_path(old);
  EXPECT_FALSE(r);
}

TEST_F(ExternalTest, EnterOnATextFileRunsTheEditorAndRestores) {
  std::string ed = bin + "/append-ed";
  script(ed, "echo \"edited by $1\" >> \"$2\"");
  ScopedEnv e("EDITOR", ed + " --flag");
  auto m = Make();
  Runner h(*m, 120, 40);
  RunForReal(h);
  Select(*m, "notes.txt");
  h.Key("enter");
  ASSERT_EQ(h.Execs().size(), 1u);
  EXPECT_EQ(h.Execs()[0].argv, (std::vector<std::string>{ed, "--flag", L + "/notes.txt"}));
  EXPECT_EQ(h.Execs()[0].dir, "");
  EXPECT_EQ(m->status, "Editor closed");
  EXPECT_TRUE(h.MouseEnabled());
  EXPECT_EQ(readFile(L + "/notes.txt"), "one\nedited by --flag\n");
}

TEST_F(ExternalTest, EditorStatusWhileOpeningAndOnFailure) {
  ScopedEnv e("EDITOR", bin + "/failing-ed");
  script(bin + "/failing-ed", "exit 3");
  auto m = Make();
  Runner h(*m, 120, 40);
  Select(*m, "notes.txt");
  // Without a fake the runner only records the request: the status is the one shown while it runs.
  std::string log = CaptureLog([&] { h.Key("enter"); });
  EXPECT_EQ(m->status, "Opening notes.txt with failing-ed");
  EXPECT_NE(log.find("[ACTION] Edit: file=" + L + "/notes.txt editor=failing-ed command=[" + bin +
                     "/failing-ed " + L + "/notes.txt]"),
            std::string::npos)
      << log;

  RunForReal(h);
  h.Key("enter");
  EXPECT_EQ(m->status, "exit status 3");

  // Nothing to edit with.
  ScopedUnset noEditor("EDITOR");
  ScopedEnv path("PATH", bin);
  h.Key("enter");
  EXPECT_EQ(m->status, "Set $VISUAL/$EDITOR or install nvim/vim/vi/nano to enable F4 editing");
  EXPECT_EQ(h.Execs().size(), 2u);

  // Not a file.
  Select(*m, "..");
  m->handleEdit();
  EXPECT_EQ(m->status, "Select a file to edit");
  Select(*m, "sub");
  m->handleOpenExternal();
  EXPECT_EQ(m->status, "Select a file to open");
}

TEST_F(ExternalTest, AnExecutableRunsInItsOwnDirectoryWithoutArguments) {
  auto m = Make();
  Runner h(*m, 120, 40);
  Select(*m, "runme");
  h.Key("enter");
  EXPECT_EQ(m->status, "Executing runme");
  ASSERT_EQ(h.Execs().size(), 1u);
  EXPECT_EQ(h.Execs()[0].argv, (std::vector<std::string>{L + "/runme"}));
  EXPECT_EQ(h.Execs()[0].dir, L);

  RunForReal(h);
  h.Key("enter");
  EXPECT_EQ(m->status, "Executable closed");
  EXPECT_EQ(readFile(env.Root() + "/ran-in"), L + "\n0\n");
}

TEST_F(ExternalTest, TheOpenerStartsBesideTheInterface) {
  ScopedEnv path("PATH", bin);
  std::string rec = env.Root() + "/opened";
  // It keeps running long after it was started; nobody waits for it.
  script(bin + "/xdg-open", "printf '%s|' \"$@\" > \"" + rec + ".tmp\"; /bin/mv \"" + rec + ".tmp\" \"" + rec +
                                "\"; read x; /bin/sleep 5");
  auto m = Make();
  Runner h(*m, 120, 40);
  Select(*m, "doc.pdf");
  std::string log = CaptureLog([&] { h.Key("enter"); });
  EXPECT_EQ(m->status, "Opened doc.pdf");
  EXPECT_NE(log.find("[ACTION] OpenExternal: file=" + L + "/doc.pdf opener=xdg-open"), std::string::npos);
  EXPECT_EQ(awaitFile(rec), L + "/doc.pdf|");

  // Without xdg-open, a program named open is used.
  fs::remove(bin + "/xdg-open");
  fs::remove(rec);
  script(bin + "/open", "printf '%s|' \"$@\" > \"" + rec + "\"");
  h.Key("enter");
  EXPECT_EQ(m->status, "Opened doc.pdf");
  EXPECT_EQ(awaitFile(rec), L + "/doc.pdf|");

  fs::remove(bin + "/open");
  h.Key("enter");
  EXPECT_EQ(m->status, "No system opener found (tried xdg-open/open)");

  // A start failure is reported as such.
  std::ofstream(bin + "/xdg-open") << "#!/no/such/interpreter\n";
  ::chmod((bin + "/xdg-open").c_str(), 0755);
  h.Key("enter");
  EXPECT_EQ(m->status.rfind("Open failed: fork/exec " + bin + "/xdg-open: ", 0), 0u) << m->status;
}

// ---- remote files ----

using remote::testenv::ScopedHome;
using remote::testenv::SshServer;

class RemoteExternalTest : public ExternalTest {
 protected:
  static void SetUpTestSuite() {
    std::string why;
    server_ = SshServer::Start({}, &why).release();
    if (!server_) skipWhy_ = why;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "no sshd: " << skipWhy_;
    ExternalTest::SetUp();
    home_ = std::make_unique<ScopedHome>(server_->Home());
    server_->WriteKnownHosts(server_->DefaultKnownHosts());
    work_ = server_->Work() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(work_);
    fs::create_directories(work_);
    std::ofstream(work_ + "/notes.txt") << "remote one\n";
    ::chmod((work_ + "/notes.txt").c_str(), 0640);
    std::ofstream(work_ + "/tool") << "#!/bin/sh\n";
    ::chmod((work_ + "/tool").c_str(), 0755);
    auto c = remote::Connect(server_->Host());
    ASSERT_TRUE(c) << c.error().Message();
    client_ = *c;
  }
  void TearDown() override {
    if (client_) (void)client_->Close();
  }
  // The active pane shows the server's directory with one file.
  void ShowRemote(ui::Model& m, const std::string& name, vfs::FileMode mode) {
    auto& p = m.activePane();
    p.PushRemote(ui::RemoteMount{"testhost", work_, client_, true});
    p.Path = work_;
    vfs::Entry e;
    e.Name = name;
    e.Path = work_ + "/" + name;
    e.Extension = vfs::ext(name);
    e.Mode = mode;
    p.Entries = ui::EntryList(std::vector<vfs::Entry>{e});
    p.Cursor = 0;
  }
  // Local copies still held in the temporary directory.
  std::vector<std::string> Copies() const {
    std::vector<std::string> out;
    for (const auto& d : fs::directory_iterator(env.tmp))
      if (d.path().filename().string().rfind("duet-remote-edit-", 0) == 0) out.push_back(d.path());
    return out;
  }

  static SshServer* server_;
  static std::string skipWhy_;
  std::unique_ptr<ScopedHome> home_;
  std::string work_;
  std::shared_ptr<remote::SSHClient> client_;
};
SshServer* RemoteExternalTest::server_ = nullptr;
std::string RemoteExternalTest::skipWhy_;

TEST_F(RemoteExternalTest, EditedFileGoesBackToTheServer) {
  std::string ed = bin + "/append-ed";
  std::string seen = env.Root() + "/seen";
  // Records where it was asked to edit and that the copy is private.
  script(ed, "echo \"$1\" > \"" + seen + "\"; stat -c %a \"$(dirname \"$1\")\" >> \"" + seen +
                 "\"; echo added >> \"$1\"");
  ScopedEnv e("EDITOR", ed);
  auto m = Make();
  ShowRemote(*m, "notes.txt", 0640);
  Runner h(*m, 120, 40);
  RunForReal(h);
  h.Key("enter");
  EXPECT_EQ(m->status, "Uploaded notes.txt");
  EXPECT_EQ(readFile(work_ + "/notes.txt"), "remote one\nadded\n");
  struct stat st {};
  ASSERT_EQ(::stat((work_ + "/notes.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the original's permission bits survive the replacement
  // The editor worked on a local copy in a private directory, never on a local file of the same path.
  std::string where = readFile(seen);
  EXPECT_EQ(where.rfind(env.tmp + "/duet-remote-edit-", 0), 0u) << where;
  EXPECT_NE(where.find("/notes.txt\n700\n"), std::string::npos) << where;
  EXPECT_TRUE(Copies().empty());
  // Nothing is left beside the original.
  int files = 0;
  for ([[maybe_unused]] const auto& d : fs::directory_iterator(work_)) ++files;
  EXPECT_EQ(files, 2);
  EXPECT_TRUE(h.MouseEnabled());
}

TEST_F(RemoteExternalTest, UnchangedCopyIsNotUploaded) {
  ScopedEnv e("EDITOR", "true");
  auto m = Make();
  ShowRemote(*m, "notes.txt", 0640);
  struct stat before {};
  ::stat((work_ + "/notes.txt").c_str(), &before);
  Runner h(*m, 120, 40);
  RunForReal(h);
  h.Key("enter");
  EXPECT_EQ(m->status, "Editor closed");
  struct stat after {};
  ::stat((work_ + "/notes.txt").c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_TRUE(Copies().empty());
}

TEST_F(RemoteExternalTest, FailedUploadKeepsTheEditedCopy) {
  // While the editor runs, someone else changes the file on the server: the
  // edit must not overwrite it unseen.
  std::string ed = bin + "/racing-ed";
  script(ed, "echo mine >> \"$1\"; echo theirs >> \"" + work_ + "/notes.txt\"");
  ScopedEnv e("EDITOR", ed);
  auto m = Make();
  ShowRemote(*m, "notes.txt", 0640);
  Runner h(*m, 120, 40);
  RunForReal(h);
  h.Key("enter");
  auto copies = Copies();
  ASSERT_EQ(copies.size(), 1u);
  std::string copy = copies[0] + "/notes.txt";
  EXPECT_EQ(m->status, "Upload of notes.txt failed: the file changed on the server meanwhile (edited copy kept at " +
                           copy + ")");
  EXPECT_EQ(readFile(copy), "remote one\nmine\n");
  EXPECT_EQ(readFile(work_ + "/notes.txt"), "remote one\ntheirs\n");
  // The copy goes when the program ends.
  m.reset();
  EXPECT_FALSE(fs::exists(copies[0]));
}

TEST_F(RemoteExternalTest, RemoteExecutableIsRefusedAndTheOpenerGetsACopy) {
  auto m = Make();
  ShowRemote(*m, "tool", 0755);
  Runner h(*m, 120, 40);
  h.Key("enter");
  EXPECT_EQ(m->status, "Cannot run a remote file");
  EXPECT_TRUE(h.Execs().empty());

  ScopedEnv path("PATH", bin + ":/usr/bin:/bin");
  std::string rec = env.Root() + "/opened";
  script(bin + "/xdg-open", "cat \"$1\" > \"" + rec + ".tmp\"; echo \"$1\" >> \"" + rec + ".tmp\"; mv \"" + rec +
                                ".tmp\" \"" + rec + "\"");
  std::ofstream(work_ + "/pic.bin") << "remote bytes\n";
  ShowRemote(*m, "pic.bin", 0644);
  h.Key("enter");
  EXPECT_EQ(m->status, "Opened pic.bin");
  auto copies = Copies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(awaitFile(rec), "remote bytes\n" + copies[0] + "/pic.bin\n");
  m.reset();
  EXPECT_TRUE(Copies().empty());
}

}  // namespace
