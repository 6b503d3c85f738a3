// SSH mode against a real sshd: the host list, connecting (and trusting a new
// host key), browsing a host, leaving it, the add-host dialog, deleting
// saved hosts and a key that needs its passphrase.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/shell.h"
#include "ui/fixture.h"
#include "ui/job_driver.h"
#include "ui/draw/textcut.h"
#include "ui/ssh/ssh.h"
#include "ui/ssh_fixture.h"

namespace uitest {
namespace {

namespace fs = std::filesystem;

remote::SSHHost host(std::string name, std::string addr, std::string port, std::string user) {
  remote::SSHHost h;
  h.Name = std::move(name);
  h.HostName = std::move(addr);
  h.Port = std::move(port);
  h.User = std::move(user);
  return h;
}

// Each host in the config becomes one row, padded so the opening brackets line up, and the
// add-host row always follows them, even when there are no hosts.
TEST(SSHHostEntries, LabelsLineUpAndAddHostComesLast) {
  // Names are padded to the longest one plus a blank: "database" has eight letters, so "web" gets
  // six blanks, "x" eight, and every "(" lands in column 10. An empty user drops "user@", and both
  // an empty port and port 22 drop ":port". Only "web" is in the connected map, so only its row is
  // marked connected.
  auto es = ui::buildSSHHostEntries({host("web", "10.0.0.5", "", "ann"), host("database", "db.lan", "2222", ""),
                                     host("x", "h", "22", "")},
                                    {{"web", true}});
  ASSERT_EQ(es.size(), 4u);
  EXPECT_EQ(es[0].Name, "web      (ann@10.0.0.5)");
  EXPECT_EQ(es[1].Name, "database (db.lan:2222)");
  EXPECT_EQ(es[2].Name, "x        (h)");
  EXPECT_EQ(es[0].Path, "ssh://web");
  EXPECT_EQ(es[0].RemoteHostName, "web");
  EXPECT_TRUE(es[0].IsDir && es[0].IsRemote && es[0].Connected);
  EXPECT_FALSE(es[1].Connected);
  EXPECT_EQ(es[0].Category(), "remote");
  EXPECT_EQ(es[3].Name, "+ Add host");
  EXPECT_EQ(es[3].Path, "ssh://add-host");
  // The add-host row is told apart by the helper, not by its name, and it is not a directory even
  // though host rows are.
  EXPECT_TRUE(ui::isRemoteAddHostEntry(es[3]));
  EXPECT_FALSE(ui::isRemoteAddHostEntry(es[0]));
  EXPECT_FALSE(es[3].IsDir);

  auto none = ui::buildSSHHostEntries({}, {});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].Name, "+ Add host");
}

TEST(RemoteDirEntries, ServerOrderParentAndNameRules) {
  // Builds a listing entry with only a name, a mode and a size; every other field keeps its
  // default.
  auto fi = [](std::string n, uint32_t mode, int64_t size = 0) {
    remote::FileInfo f;
    f.Name = std::move(n);
    f.Mode = mode;
    f.Size = size;
    return f;
  };
  std::vector<remote::FileInfo> files = {fi("zeta.TXT", S_IFREG | 0644, 5), fi(".bashrc", S_IFREG | 0600),
                                         fi("link", S_IFLNK | 0777), fi("sub", S_IFDIR | 0755),
                                         fi("archive.tar.gz", S_IFREG | 0644)};
  // Six rows from five files: a ".." row whose path is the listed directory's parent, then the
  // files exactly as the server sent them.
  auto es = ui::remoteDirToEntries("/srv/data", files);
  ASSERT_EQ(es.size(), 6u);
  EXPECT_EQ(es[0].Name, "..");
  EXPECT_EQ(es[0].Path, "/srv");
  EXPECT_TRUE(es[0].IsParent && es[0].IsDir);
  EXPECT_EQ(es[1].Name, "zeta.TXT");  // as listed, not sorted
  EXPECT_EQ(es[1].Path, "/srv/data/zeta.TXT");
  // The extension is lower-cased and taken after the last dot, so "zeta.TXT" gives "txt" and
  // "archive.tar.gz" gives "gz".
  EXPECT_EQ(es[1].Extension, "txt");
  EXPECT_EQ(es[1].Size, 5);
  EXPECT_EQ(es[2].Extension, "");  // a leading dot is no extension
  EXPECT_TRUE(es[2].IsHidden);
  EXPECT_FALSE(es[3].IsDir);  // a link is not a directory
  EXPECT_TRUE(es[3].IsSymlink());
  EXPECT_TRUE(es[4].IsDir);
  EXPECT_EQ(es[5].Extension, "gz");
  // Rows of a directory listing are not marked remote; that flag belongs to the host-list rows, as
  // in the test above.
  for (const auto& e : es) EXPECT_FALSE(e.IsRemote);

  // At "/" there is no parent row, so one file gives one row; one level down, the parent is "/"
  // and not an empty path.
  auto root = ui::remoteDirToEntries("/", {fi("etc", S_IFDIR | 0755)});
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root[0].Path, "/etc");
  EXPECT_EQ(ui::remoteDirToEntries("/top", {})[0].Path, "/");
}

class SSHModeTest : public SSHTestBase {
 protected:
  // Builds the model with the left pane on L and the right on R; L holds one file so a test can
  // find it again after returning from a host.
  std::unique_ptr<ui::Model> Make() {
    L_ = env_->Dir("L");
    R_ = env_->Dir("R");
    env_->File("L/local.txt", "here\n");
    return MakeModel(Cfg(L_, R_));
  }
  // The host list's last row opens the add-host dialog; an ASSERT here ends only this helper, not
  // the calling test.
  static void OpenAddHost(Runner& h, ui::Model& m) {
    h.Key("f12");
    ASSERT_TRUE(CursorTo(m, "+ Add host"));
    h.Key("enter");
  }
  std::string L_, R_;
};

TEST_F(SSHModeTest, HostListIsEnteredAndLeftWithoutTouchingHistory) {
  auto m = Make();
  Runner h(*m, 120, 40);
  auto& p = m->activePane();
  // A history depth of one is the baseline the checks below compare against: showing and hiding
  // the host list must not change it.
  p.PushHistory("/");
  h.Key("f12");
  EXPECT_EQ(p.Path, "ssh://");
  EXPECT_EQ(m->status, "SSH hosts — select a host and press Enter");
  EXPECT_EQ(p.preSSHPath, L_);
  // Two rows: the "fixture" host written into the config by SetUp, and the add-host row.
  ASSERT_EQ(p.Count(), 2);
  EXPECT_EQ(p.Entries.At(0).Name, "fixture (" + remote::testenv::CurrentUser() + "@127.0.0.1:" +
                                      std::to_string(server_->Port()) + ")");
  EXPECT_EQ(p.Entries.At(1).Name, "+ Add host");
  EXPECT_NE(h.ScreenText().find("+ Add host"), std::string::npos);
  EXPECT_EQ(p.HistoryDepth(), 1);
  h.Key("f12");
  EXPECT_EQ(p.Path, L_);
  EXPECT_TRUE(p.preSSHPath.empty());
  EXPECT_EQ(p.HistoryDepth(), 1);

  // Each pane leaves the list for where it entered it from.
  h.Key("f12");
  // The left pane is left on the list while the right pane enters and leaves it, so each pane has
  // to keep its own saved path.
  h.Key("tab");
  h.Key("f12");
  EXPECT_EQ(m->right().Path, "ssh://");
  h.Key("f12");
  EXPECT_EQ(m->right().Path, R_);
  h.Key("tab");
  h.Key("f12");
  EXPECT_EQ(p.Path, L_);

  // Going up from the list goes to the last history entry instead.
  h.Key("f12");
  // Going up from the list consumes the history entry, so the depth drops from one to zero.
  h.Key("backspace");
  EXPECT_EQ(p.Path, "/");
  EXPECT_EQ(p.HistoryDepth(), 0);

  // Neither a saved path nor history: the list stays.
  p.preSSHPath.clear();
  p.Path = "ssh://";
  // With nothing to return to, the path stays on the list even though the status reports that SSH
  // mode closed.
  h.Key("f12");
  EXPECT_EQ(p.Path, "ssh://");
  EXPECT_EQ(m->status, "SSH mode closed");
}

TEST_F(SSHModeTest, ConnectBrowseAndLeave) {
  // The sshd runs on this machine, so files written locally under work_ are what the remote
  // listing shows.
  std::ofstream(work_ + "/top.txt") << "top\n";
  fs::create_directories(work_ + "/sub/deeper");
  std::ofstream(work_ + "/sub/inner.txt") << "inner\n";
  auto m = Make();
  Runner h(*m, 120, 40);
  auto& p = m->activePane();
  h.Key("f12");
  ASSERT_TRUE(CursorTo(*m, "fixture"));
  // The log is captured only while the connecting key is handled; both the action line and the
  // connected line must appear in it.
  std::string log = CaptureLog([&] { h.Key("enter"); });
  const std::string display =
      "fixture (" + remote::testenv::CurrentUser() + "@127.0.0.1:" + std::to_string(server_->Port()) + ")";
  EXPECT_EQ(m->status, "Connected to " + display);
  EXPECT_NE(log.find("[ACTION] SSHConnectHost: host=fixture user="), std::string::npos) << log;
  EXPECT_NE(log.find("[ACTION] SSH connected: host=" + display + " pane=left remotePath=/"), std::string::npos);
  ASSERT_TRUE(p.InRemote());
  EXPECT_EQ(p.Path, "/");
  ASSERT_GT(p.Count(), 0);
  // The remote root has no ".." row, the same rule as for a listing of "/" above.
  EXPECT_NE(p.Entries.At(0).Name, "..");  // no parent row at the root
  EXPECT_TRUE(m->ssh->connectedHosts["fixture"]);
  EXPECT_EQ(p.HistoryDepth(), 0);

  // Into the work directory, then "sub", and back up onto "sub".
  p.Path = work_;
  // Setting the path and reloading jumps straight to the work directory without key presses.
  ASSERT_TRUE(m->reloadRemotePane(ui::PaneID::Left, ""));
  ASSERT_TRUE(CursorTo(*m, "sub"));
  h.Key("enter");
  EXPECT_EQ(p.Path, work_ + "/sub");
  EXPECT_EQ(m->status, "Entered " + work_ + "/sub");
  EXPECT_EQ(p.Entries.At(0).Name, "..");
  EXPECT_NE(h.ScreenText().find("inner.txt"), std::string::npos);
  ASSERT_TRUE(CursorTo(*m, "deeper"));
  h.Key("enter");
  // Entering "deeper" and going back up must leave the cursor on "deeper", the directory just
  // left.
  h.Key("backspace");
  EXPECT_EQ(p.Path, work_ + "/sub");
  EXPECT_EQ(p.Selected()->Name, "deeper");
  h.Key("backspace");
  EXPECT_EQ(p.Path, work_);
  EXPECT_EQ(p.Selected()->Name, "sub");

  // Up from "/" closes the connection and shows the host list.
  auto client = p.CurrentRemote()->Client;
  p.Path = "/";
  h.Key("backspace");
  EXPECT_EQ(m->status, "SSH host list");
  EXPECT_EQ(p.Path, "ssh://");
  EXPECT_FALSE(p.InRemote());
  EXPECT_FALSE(m->ssh->connectedHosts["fixture"]);
  // A closed client can no longer list anything, so ReadDir fails.
  EXPECT_FALSE(client->ReadDir("/"));  // closed
  // The host's directories are gone from the history: none is taken for a local one.
  EXPECT_EQ(p.HistoryDepth(), 0);
  EXPECT_FALSE(p.HasFuture());
  // The list remembers where it was entered from.
  h.Key("f12");
  EXPECT_EQ(p.Path, L_);
}

TEST_F(SSHModeTest, SSHKeyInAHostLeavesToTheSavedLocalPath) {
  auto m = Make();
  Runner h(*m, 120, 40);
  auto& p = m->activePane();
  h.Key("f12");
  ASSERT_TRUE(CursorTo(*m, "fixture"));
  h.Key("enter");
  ASSERT_TRUE(p.InRemote());
  auto client = p.CurrentRemote()->Client;
  // F12 inside a host leaves SSH mode altogether rather than going to the host list, and the
  // connection is closed.
  h.Key("f12");
  EXPECT_EQ(m->status, "Exited SSH mode");
  EXPECT_EQ(p.Path, L_);
  EXPECT_FALSE(p.InRemote());
  EXPECT_TRUE(p.preSSHPath.empty());
  EXPECT_FALSE(client->ReadDir("/"));
  // Finding local.txt shows that the local listing of L was loaded again.
  EXPECT_TRUE(CursorTo(*m, "local.txt"));
}

TEST_F(SSHModeTest, MountLandsOnThePaneActiveWhenTheConnectionArrives) {
  auto m = Make();
  // With JobDriver the connection runs in the background, so keys can arrive before it finishes.
  JobDriver d(*m);
  d.Key("f12");
  ASSERT_TRUE(CursorTo(*m, "fixture"));
  d.Key("enter");
  EXPECT_EQ(m->status, "Connecting to " + remote::testenv::CurrentUser() + "@127.0.0.1...");
  // The mount goes to whichever pane is active when the connection completes, not to the pane that
  // started it.
  d.Key("tab");  // to the right pane while connecting
  d.Finish();
  EXPECT_TRUE(m->right().InRemote());
  EXPECT_EQ(m->right().Path, "/");
  EXPECT_FALSE(m->left().InRemote());
  EXPECT_EQ(m->left().Path, "ssh://");
}

TEST_F(SSHModeTest, ConnectFailuresAreReported) {
  // A port nobody listens on.
  WriteConfig("Host dead\n  HostName 127.0.0.1\n  Port 1\n  User nobody\n");
  auto m = Make();
  Runner h(*m, 120, 40);
  h.Key("f12");
  ASSERT_TRUE(CursorTo(*m, "dead"));
  h.Key("enter");
  // Only the beginning of the message is fixed; the rest is the error the system reports for the
  // refused dial.
  EXPECT_EQ(m->status.rfind("SSH connection failed: ssh dial 127.0.0.1:1: ", 0), 0u) << m->status;
  EXPECT_EQ(m->activePane().Path, "ssh://");

  // A changed key is never offered for trust: the status names it.
  std::string other = env_->Root() + "/other_key";
  testutil::Shell("ssh-keygen -q -t ed25519 -N '' -f '" + other + "'");
  WriteKnownHosts("[127.0.0.1]:" + std::to_string(server_->Port()) + " " + remote::testenv::ReadAll(other + ".pub"));
  ASSERT_TRUE(CursorTo(*m, "fixture"));
  h.Key("enter");
  // Unlike an unknown key, a mismatch opens no dialog.
  EXPECT_EQ(m->modalKind(), ui::ModalKind::None);
  EXPECT_EQ(m->status.rfind("SSH connection failed: ", 0), 0u) << m->status;
  EXPECT_NE(m->status.find("mismatch"), std::string::npos) << m->status;
}

TEST_F(SSHModeTest, UnknownHostKeyIsTrustedOnlyWhenTheUserSaysSo) {
  // An empty known_hosts makes the server's key unknown, which is what brings up the trust dialog.
  WriteKnownHosts("");
  auto m = Make();
  Runner h(*m, 120, 40);
  h.Key("f12");
  ASSERT_TRUE(CursorTo(*m, "fixture"));
  h.Key("enter");
  ASSERT_TRUE(std::holds_alternative<ui::HostKeyDialog>(m->dialog));
  std::string screen = h.ScreenText();
  EXPECT_NE(screen.find("Unknown host key"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Trust this host and connect?"), std::string::npos);
  EXPECT_NE(screen.find("ssh-ed25519"), std::string::npos);
  EXPECT_NE(screen.find("SHA256:"), std::string::npos);
  // The dialog shows the key type, a SHA256 fingerprint and the server's port.
  EXPECT_NE(screen.find(std::to_string(server_->Port())), std::string::npos);
  h.Key("n");
  EXPECT_EQ(m->status, "Cancelled");
  EXPECT_EQ(m->modalKind(), ui::ModalKind::None);
  EXPECT_FALSE(m->activePane().InRemote());
  // Refusing writes nothing to known_hosts.
  EXPECT_EQ(remote::testenv::ReadAll(ssh_ + "/known_hosts"), "");

  // The cursor is still on "fixture" because the list stayed, so Enter asks again.
  h.Key("enter");
  ASSERT_TRUE(std::holds_alternative<ui::HostKeyDialog>(m->dialog));
  h.Key("y");
  EXPECT_TRUE(m->activePane().InRemote());
  EXPECT_EQ(m->status.rfind("Connected to fixture", 0), 0u) << m->status;
  // Accepting both connects and appends the server's key to known_hosts.
  EXPECT_NE(remote::testenv::ReadAll(ssh_ + "/known_hosts").find("ssh-ed25519"), std::string::npos);
}

// Fills the add-host dialog field by field.
void fillAddHost(Runner& h, const std::vector<std::string>& values) {
  // A tab goes between values but not after the last one, so with five values the focus ends on
  // field 4.
  for (size_t i = 0; i < values.size(); ++i) {
    h.Type(values[i]);
    if (i + 1 < values.size()) h.Key("tab");
  }
}

TEST_F(SSHModeTest, AddHostDialogTestsThenSaves) {
  // The dialog has no key field: an agent holding the key is what gets in.
  std::string sock = env_->Root() + "/agent.sock";
  // The agent listens on a socket inside the test's root; its output names the process id after
  // "SSH_AGENT_PID=".
  std::string out = testutil::Shell("ssh-agent -a '" + sock + "'");
  size_t at = out.find("SSH_AGENT_PID=");
  ASSERT_NE(at, std::string::npos) << out;
  // Fourteen is the length of "SSH_AGENT_PID=", and stoi stops at the ";" that follows the number.
  const pid_t agentPid = std::stoi(out.substr(at + 14));
  // The destructor stops the agent on every exit from the test, including a failed ASSERT.
  struct Reap {
    pid_t pid;
    ~Reap() { ::kill(pid, SIGTERM); }
  } reap{agentPid};
  testutil::Shell("SSH_AUTH_SOCK='" + sock + "' ssh-add -q '" + server_->ClientKey() + "' 2>&1");
  // This replaces the empty SSH_AUTH_SOCK that SetUp installs, so only this agent is seen.
  testutil::ScopedEnv agentSock("SSH_AUTH_SOCK", sock);
  auto m = Make();
  Runner h(*m, 120, 40);
  OpenAddHost(h, *m);
  auto* d = std::get_if<ui::SSHConnectDialog>(&m->dialog);
  ASSERT_NE(d, nullptr);
  std::string screen = h.ScreenText();
  for (const char* t : {"Add SSH host", "Name:", "Hostname/IP:", "Port:", "User:", "Password:", "my-server"})
    EXPECT_NE(screen.find(t), std::string::npos) << t << "\n" << screen;

  h.Key("enter");
  // An empty form is refused and the dialog stays open.
  EXPECT_EQ(m->status, "Name, Hostname/IP, and User are required");
  ASSERT_NE(std::get_if<ui::SSHConnectDialog>(&m->dialog), nullptr);

  // "q" and "?" are letters in the fields; Shift+Tab goes back.
  fillAddHost(h, {"qbox?", "127.0.0.1", "", "  " + remote::testenv::CurrentUser() + " ", " p?w "});
  d = std::get_if<ui::SSHConnectDialog>(&m->dialog);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->inputFocus, 4);
  // Eight bullets for a five-character password, so the field shows no characters and not the
  // length either.
  EXPECT_EQ(d->value(4), "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
  EXPECT_EQ(h.ScreenText().find("p?w"), std::string::npos);  // never shown
  // Two steps back from the password field land on the port field (index 2).
  h.Key("shift+tab");
  h.Key("shift+tab");
  EXPECT_EQ(d->inputFocus, 2);
  h.Type(std::to_string(server_->Port()));
  // The user is trimmed while the name and password are kept exactly as typed, "?" and blanks
  // included.
  remote::SSHHost built = ui::buildSSHHostFromDialog(*d);
  EXPECT_EQ(built.Name, "qbox?");
  EXPECT_EQ(built.User, remote::testenv::CurrentUser());
  EXPECT_EQ(built.Password, " p?w ");
  EXPECT_FALSE(built.FromSSHConfig);

  // F1 switches the dialog to its help, and "?" there returns to the form rather than being typed.
  h.Key("f1");
  EXPECT_NE(h.ScreenText().find("Fields:"), std::string::npos);
  h.Key("?");  // in the help view "?" is no letter
  EXPECT_NE(h.ScreenText().find("Hostname/IP:"), std::string::npos);

  // A host with a password signs in with it alone: the agent's key does not
  // let a wrong one pass, and nothing is saved.
  h.Key("enter");
  // The wrong password fails the test connection even though the agent holds a key that would
  // work.
  EXPECT_EQ(m->status.rfind("Connection failed: ssh dial 127.0.0.1:", 0), 0u) << m->status;
  EXPECT_TRUE(m->ssh->store.SavedHosts().empty());
  // Without one, the agent's key is what gets in.
  h.Key("tab");
  h.Key("tab");
  for (int i = 0; i < 5; ++i) h.Key("backspace");
  h.Key("enter");
  // After a successful test the dialog stays open for another host, busy is cleared, and the new
  // host is already in the list behind it.
  EXPECT_EQ(m->status, "Host \"qbox?\" added and verified");
  EXPECT_FALSE(m->busy);
  ASSERT_NE(std::get_if<ui::SSHConnectDialog>(&m->dialog), nullptr);  // stays for another host
  EXPECT_TRUE(CursorTo(*m, "qbox?"));
  // Twice: stored twice, listed once.
  h.Key("enter");
  EXPECT_EQ(m->ssh->store.SavedHosts().size(), 2u);
  int listed = 0;
  for (int i = 0; i < m->activePane().Count(); ++i) listed += m->activePane().Entries.At(i).RemoteHostName == "qbox?";
  EXPECT_EQ(listed, 1);
  h.Key("esc");
  EXPECT_EQ(m->modalKind(), ui::ModalKind::None);

  // After Esc the cursor is still on "qbox?", so Enter connects with the agent's key.
  h.Key("enter");  // the saved host connects
  EXPECT_TRUE(m->activePane().InRemote()) << m->status;
}

TEST_F(SSHModeTest, AddHostTestFailsOrIsCancelled) {
  auto m = Make();
  {
    // This Runner is scoped so that it is gone before JobDriver takes over the same model.
    Runner h(*m, 120, 40);
    h.Key("f12");
    ASSERT_TRUE(CursorTo(*m, "+ Add host"));
    h.Key("enter");
    fillAddHost(h, {"dead", "127.0.0.1", "1", "nobody"});
    h.Key("enter");
    EXPECT_EQ(m->status.rfind("Connection failed: ssh dial 127.0.0.1:1: ", 0), 0u) << m->status;
    auto* d = std::get_if<ui::SSHConnectDialog>(&m->dialog);
    ASSERT_NE(d, nullptr);
    // After the failed test the dialog is no longer testing, so it accepts another attempt.
    EXPECT_FALSE(d->testingConn);
    EXPECT_TRUE(m->ssh->store.SavedHosts().empty());
    h.Key("esc");
  }
  // Closed while the test runs: "Cancelled" at once, then the test's end.
  JobDriver d(*m);
  // The cursor is still on the add-host row, so Enter opens a new dialog.
  d.Key("enter");
  ASSERT_NE(std::get_if<ui::SSHConnectDialog>(&m->dialog), nullptr);
  for (const std::string& v : {std::string("box"), std::string("127.0.0.1"), std::to_string(server_->Port())}) {
    for (char c : v) d.Key(std::string(1, c));
    d.Key("tab");
  }
  for (char c : remote::testenv::CurrentUser()) d.Key(std::string(1, c));
  d.Key("enter");
  auto* dlg = std::get_if<ui::SSHConnectDialog>(&m->dialog);
  ASSERT_NE(dlg, nullptr);
  EXPECT_TRUE(dlg->testingConn);
  EXPECT_TRUE(m->busy);
  // Esc closes the dialog and clears busy at once, even though the test connection has not ended.
  d.Key("esc");
  EXPECT_EQ(m->status, "Cancelled");
  EXPECT_FALSE(m->busy);
  EXPECT_EQ(m->modalKind(), ui::ModalKind::None);
  // The background test ends after the dialog is gone; its result is reported as cancelled and
  // nothing is saved.
  d.Finish();
  EXPECT_EQ(m->status, "Connection failed: cancelled");
  EXPECT_TRUE(m->ssh->store.SavedHosts().empty());
}

TEST_F(SSHModeTest, PortOutsideItsRangeIsRefused) {
  auto m = Make();
  Runner h(*m, 120, 40);
  OpenAddHost(h, *m);
  fillAddHost(h, {"box", "127.0.0.1", "99999", "nobody"});
  // Each value is written straight into the port field (index 2) and refused before any connection
  // starts: only 1 to 65535 is accepted.
  for (const std::string port : {"99999", "0", "22a", "-1"}) {
    SCOPED_TRACE(port);
    auto* d = std::get_if<ui::SSHConnectDialog>(&m->dialog);
    ASSERT_NE(d, nullptr);
    d->inputs[2].SetValue(port);
    h.Key("enter");
    EXPECT_EQ(m->status, "Port must be a number from 1 to 65535");
    EXPECT_FALSE(d->testingConn);
  }
}

TEST(SSHHostLabels, CutKeepsThePort) {
  struct Case {
    std::string label;
    int width;
    std::string want;
  } cases[] = {
      {"web (ann@srv:2222)", 40, "web (ann@srv:2222)"},
      {"web        (ann@srv:2222)", 18, "web (ann@srv:2222)"},  // the padding goes first
      {"web        (ann@srv:2222)", 21, "web    (ann@srv:2222)"},
      {"web (administrator@srv.example.com:2222)", 32, "web (ad\u2026or@srv.example.com:2222)"},
      {"web (administrator@srv.example.com:2222)", 20, "web (a\u2026@srv\u2026om:2222)"},
      {"production-web (srv.example.com:2201)", 24, "production-we (s\u2026m:2201)"},
      {"db (10.0.0.5)", 10, "db (10\u2026.5)"},
  };
  // The ":port)" ending is never shortened; user, host and then the name give way, with an
  // ellipsis where the middle of a part is cut.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + " in " + std::to_string(c.width));
    EXPECT_EQ(ui::cutHostLabel(c.label, c.width), c.want);
  }
}

// At 80 columns two hosts that differ only by port are still told apart.
TEST_F(SSHModeTest, HostListAtEightyColumnsShowsThePorts) {
  // Two long labels that differ only in the port must both keep ":2201)" and ":2202)" at 80
  // columns.
  WriteConfig("Host staging-application-server\n  HostName application.internal.example.com\n  Port 2201\n"
              "  User deployment-robot\nHost staging-application-server-b\n"
              "  HostName application.internal.example.com\n  Port 2202\n  User deployment-robot\n");
  auto m = Make();
  Runner h(*m, 80, 24);
  h.Key("f12");
  const std::string screen = h.ScreenText();
  EXPECT_NE(screen.find(":2201)"), std::string::npos) << screen;
  EXPECT_NE(screen.find(":2202)"), std::string::npos) << screen;
}

// A long status keeps its end, where the cause is.
TEST_F(SSHModeTest, LongStatusKeepsTheCause) {
  auto m = Make();
  Runner h(*m, 80, 24);
  // Longer than 80 columns, yet both the opening words and the final cause must appear, so the cut
  // falls in the middle.
  m->status = "SSH connection failed: ssh dial 10.0.0.5:22: jump host ssh dial bastion.example.com:22: "
              "unable to authenticate, no supported methods remain";
  // Resizing is what makes the view lay out at 80 columns before it is drawn.
  m->Update(ui::Msg(tui::WindowSizeMsg{80, 24}));
  const std::string screen = m->View().PlainText();
  EXPECT_NE(screen.find("no supported methods remain"), std::string::npos) << screen;
  EXPECT_NE(screen.find("SSH connection failed:"), std::string::npos) << screen;
}

// Remote listings follow the pane's sort and hidden toggle; a host opens
// again where it was left.
TEST_F(SSHModeTest, RemoteListingsAreSortedAndHostsRememberTheirDirectory) {
  fs::create_directories(work_ + "/zdir");
  std::ofstream(work_ + "/b.txt") << "bb";
  std::ofstream(work_ + "/a.txt") << "aaaa";
  std::ofstream(work_ + "/.hidden") << "h";
  auto m = Make();
  Runner h(*m, 120, 40);
  auto& p = m->activePane();
  h.Key("f12");
  ASSERT_TRUE(CursorTo(*m, "fixture"));
  h.Key("enter");
  ASSERT_TRUE(p.InRemote()) << m->status;
  p.Path = work_;
  ASSERT_TRUE(m->reloadRemotePane(ui::PaneID::Left, ""));
  // Directories come first, then files by name, with ".hidden" sorting before "a.txt".
  EXPECT_EQ(Names(p), (std::vector<std::string>{"zdir", ".hidden", "a.txt", "b.txt"}));
  h.Key(".");  // hidden entries off
  EXPECT_EQ(Names(p), (std::vector<std::string>{"zdir", "a.txt", "b.txt"}));

  ASSERT_TRUE(CursorTo(*m, "zdir"));
  h.Key("enter");
  EXPECT_EQ(p.Path, work_ + "/zdir");
  // Leaving the host records "zdir" as its last directory, and connecting again opens it there.
  h.Key("f12");  // leave SSH mode
  EXPECT_FALSE(p.InRemote());
  h.Key("f12");
  ASSERT_TRUE(CursorTo(*m, "fixture"));
  h.Key("enter");
  ASSERT_TRUE(p.InRemote()) << m->status;
  EXPECT_EQ(p.Path, work_ + "/zdir");
  EXPECT_EQ(m->status.rfind("Connected to fixture", 0), 0u) << m->status;

  // A remembered directory that is gone gives way to the root.
  p.Path = "/";
  // Going up from "/" returns to the list and records "/"; the test then replaces that with a
  // directory that does not exist.
  h.Key("backspace");  // back to the host list, remembering "/"
  m->ssh->lastDir["fixture"] = work_ + "/gone";
  ASSERT_TRUE(CursorTo(*m, "fixture"));
  h.Key("enter");
  ASSERT_TRUE(p.InRemote()) << m->status;
  // The missing directory falls back to "/", and the connection is still reported as a success.
  EXPECT_EQ(p.Path, "/");
  EXPECT_EQ(m->status.rfind("Connected to fixture", 0), 0u) << m->status;
}

TEST_F(SSHModeTest, HostDeletionRules) {
  auto m = Make();
  // A host added straight to the store counts as saved, unlike "fixture", which comes from the SSH
  // config.
  ASSERT_TRUE(m->ssh->store.AddHost(host("spare", "10.1.2.3", "2200", "")));
  Runner h(*m, 120, 40);
  h.Key("f12");
  ASSERT_TRUE(CursorTo(*m, "fixture"));
  h.Key("f8");
  EXPECT_EQ(m->status, "Host \"fixture\" is from SSH config and cannot be deleted");
  EXPECT_EQ(m->modalKind(), ui::ModalKind::None);
  ASSERT_TRUE(CursorTo(*m, "+ Add host"));
  h.Key("f8");
  // The add-host row's "add-host" is looked up as a host name and not found.
  EXPECT_EQ(m->status, "Host \"add-host\" not found");

  ASSERT_TRUE(CursorTo(*m, "spare"));
  h.Key("f8");
  std::string screen = h.ScreenText();
  EXPECT_NE(screen.find("Delete host \"spare\"?"), std::string::npos) << screen;
  EXPECT_NE(screen.find("10.1.2.3:2200"), std::string::npos);
  // The confirmation shows the saved address with its port and "(default)".
  EXPECT_NE(screen.find("(default)"), std::string::npos);
  h.Key("enter");
  EXPECT_EQ(m->status, "Host \"spare\" deleted");
  EXPECT_TRUE(m->ssh->store.SavedHosts().empty());
  EXPECT_FALSE(CursorTo(*m, "spare"));
  // After deletion the store is empty and the pane stays on the host list.
  EXPECT_EQ(m->activePane().Path, "ssh://");
}

TEST_F(SSHModeTest, KeyPassphraseIsAskedInADialogAndNeverLogged) {
  std::string locked = ssh_ + "/locked";
  int st = 0;
  // The new key is locked with "s3cret" and added to the server's authorized keys; the original
  // file is restored after the capture.
  testutil::Shell("ssh-keygen -q -t ed25519 -N 's3cret' -f '" + locked + "'", &st);
  ASSERT_EQ(st, 0);
  std::string authorized = server_->Dir() + "/authorized_keys";
  std::string before = remote::testenv::ReadAll(authorized);
  remote::testenv::WriteAll(authorized, before + remote::testenv::ReadAll(locked + ".pub"));
  WriteConfig("Host locked\n  HostName 127.0.0.1\n  Port " + std::to_string(server_->Port()) + "\n  User " +
              remote::testenv::CurrentUser() + "\n  IdentityFile " + locked + "\n  IdentitiesOnly yes\n");
  auto m = Make();
  // An ASSERT inside the lambda ends only the lambda, so the restore of authorized_keys below
  // still runs.
  std::string log = CaptureLog([&] {
    JobDriver d(*m);
    d.Key("f12");
    ASSERT_TRUE(CursorTo(*m, "locked"));
    d.Key("enter");
    // StepUntil keeps the background work running until the passphrase dialog appears.
    ASSERT_TRUE(d.StepUntil([&] { return std::holds_alternative<ui::PassphraseDialog>(m->dialog); }));
    auto* pd = std::get_if<ui::PassphraseDialog>(&m->dialog);
    EXPECT_EQ(pd->title, "Passphrase for " + locked);
    // The body names the key by its file name alone.
    EXPECT_EQ(pd->body, "Enter passphrase for key 'locked'");  // the full path is the title's
    for (char c : std::string("wrong")) d.Key(std::string(1, c));
    d.Key("enter");
    // A wrong one is asked again, then Esc skips the key: no way in is left.
    ASSERT_TRUE(d.StepUntil([&] { return std::holds_alternative<ui::PassphraseDialog>(m->dialog); }));
    EXPECT_NE(std::get_if<ui::PassphraseDialog>(&m->dialog)->body.find("Bad passphrase"), std::string::npos);
    // Esc skips the key; with IdentitiesOnly and no other key, the connection fails.
    d.Key("esc");
    d.Finish();
    EXPECT_EQ(m->status.rfind("SSH connection failed: ", 0), 0u) << m->status;
    EXPECT_FALSE(m->activePane().InRemote());

    // The cursor is still on "locked", so Enter tries again and the right passphrase gets in.
    d.Key("enter");
    ASSERT_TRUE(d.StepUntil([&] { return std::holds_alternative<ui::PassphraseDialog>(m->dialog); }));
    for (char c : std::string("s3cret")) d.Key(std::string(1, c));
    d.Key("enter");
    d.Finish();
    EXPECT_TRUE(m->activePane().InRemote()) << m->status;
  });
  remote::testenv::WriteAll(authorized, before);
  // Neither passphrase appears anywhere in the log captured over the whole run.
  EXPECT_EQ(log.find("s3cret"), std::string::npos);
  EXPECT_EQ(log.find("wrong"), std::string::npos);
}

}  // namespace
}  // namespace uitest
