// The SSH set-ups real users have, against real sshd instances: trust on
// first use, servers with several host keys, ssh-agent, keys with a
// passphrase, jump hosts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include "common/scoped_env.h"
#include "core/text.h"
#include "remote/client.h"
#include "remote/conn.h"
#include "sshd_fixture.h"

namespace remote {
namespace {

using testenv::ReadAll;
using testenv::ScopedHome;
using testenv::Shell;
using testenv::SshServer;
using testenv::WriteAll;

// Returns only the permission bits of a path, including setuid, setgid and sticky, or 0 when stat
// fails. A missing file therefore never matches an expected mode such as 0700.
mode_t modeOf(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// One pair of servers is shared by the suite. server_ gets ed25519, ecdsa and rsa host keys, with
// ed25519 first; jump_ gets one default key. Each test gets its own empty HOME and an empty
// SSH_AUTH_SOCK.
class SetupTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SshServer::Options opt;
    opt.hostKeyTypes = {"ed25519", "ecdsa", "rsa"};
    pair_.Start(opt);
    // pair_ keeps ownership, and these pointers are only shortcuts. They are either both set or
    // both null, because ServerPair drops first whenever second fails.
    server_ = pair_.first.get();
    jump_ = pair_.second.get();
  }
  // Assigning an empty pair destroys both servers, whose destructors kill their process trees and
  // remove their directories.
  static void TearDownTestSuite() { pair_ = {}; }
  void SetUp() override {
    // Checking jump_ alone is enough, because both servers run or neither does.
    if (!jump_) GTEST_SKIP() << "no sshd: " << pair_.why;
    home_ = testenv::MakeTempDir("duet-home");
    scopedHome_ = std::make_unique<ScopedHome>(home_);
    noAgent_ = std::make_unique<testutil::ScopedEnv>("SSH_AUTH_SOCK", "");
  }
  void TearDown() override {
    // HOME is restored before its directory is removed, so it never points at a deleted path.
    scopedHome_.reset();
    Shell("rm -rf '" + home_ + "'");
  }
  std::string knownHosts() const { return home_ + "/.ssh/known_hosts"; }
  void writeKnownHosts(const std::string& text) {
    // A fresh home has no .ssh directory, so one is made with mode 0700; an existing one is left
    // as it is.
    mkdir((home_ + "/.ssh").c_str(), 0700);
    WriteAll(knownHosts(), text);
  }
  // Field 1 of ssh-keygen -l output is the "SHA256:..." fingerprint. The result is empty when the
  // output has fewer than two fields, e.g. for a missing key file.
  std::string fingerprint(const SshServer& s, const std::string& type) {
    auto f = core::Fields(Shell("ssh-keygen -l -E sha256 -f '" + s.Dir() + "/host_key_" + type + ".pub'"));
    return f.size() > 1 ? f[1] : "";
  }

  static SshServer* server_;
  static SshServer* jump_;
  static testenv::ServerPair pair_;
  std::string home_;
  std::unique_ptr<ScopedHome> scopedHome_;
  std::unique_ptr<testutil::ScopedEnv> noAgent_;
};
SshServer* SetupTest::server_ = nullptr;
SshServer* SetupTest::jump_ = nullptr;
testenv::ServerPair SetupTest::pair_;

// Runs twice, removing ~/.ssh each time. Connect must fail and report the host's details.
// TrustHost must create ~/.ssh (0700) and known_hosts (0600), holding either a plain "[host]:port
// type blob" line or a hashed "|1|" line. Both ssh-keygen and a second Connect must then find it.
TEST_F(SetupTest, UnknownHostIsAskedThenTrusted) {
  std::string port = std::to_string(server_->Port());
  for (bool hashed : {false, true}) {
    SCOPED_TRACE(hashed ? "hashed" : "plain");
    Shell("rm -rf '" + home_ + "/.ssh'");
    auto r = Connect(server_->Host());
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().UnknownHost) << r.error().Message();
    UnknownHostKey u = *r.error().UnknownHost;
    EXPECT_EQ("127.0.0.1", u.Host);
    EXPECT_EQ(server_->Port(), u.Port);
    EXPECT_EQ("ssh-ed25519", u.KeyType);  // the first the server offers
    EXPECT_EQ(fingerprint(*server_, "ed25519"), u.Fingerprint);
    EXPECT_TRUE(u.Fingerprint.starts_with("SHA256:"));
    EXPECT_EQ(knownHosts(), u.KnownHostsFile);
    EXPECT_TRUE(r.error().Message().starts_with("ssh dial 127.0.0.1:" + port + ": host key for [127.0.0.1]:" + port +
                                                " is not in "))
        << r.error().Message();

    // The UnknownHostKey from the failed connect is handed back with only HashName changed, so the
    // line written is for the key the user was shown.
    u.HashName = hashed;
    ASSERT_TRUE(TrustHost(u));
    EXPECT_EQ(0700u, modeOf(home_ + "/.ssh"));
    EXPECT_EQ(0600u, modeOf(knownHosts()));
    std::string text = ReadAll(knownHosts());
    if (hashed)
      EXPECT_TRUE(text.starts_with("|1|")) << text;
    else
      EXPECT_EQ("[127.0.0.1]:" + port + " " + server_->HostKeyLineOf("ed25519") + "\n", text);
    // OpenSSH finds the line we wrote.
    int st = -1;
    // ssh-keygen -F exits 0 only when an entry for that host matches, whether the line is hashed
    // or plain.
    Shell("ssh-keygen -F '[127.0.0.1]:" + port + "' -f '" + knownHosts() + "'", &st);
    EXPECT_EQ(0, st);
    auto again = Connect(server_->Host());
    ASSERT_TRUE(again) << again.error().Message();
    (void)(*again)->Close();
  }
}

TEST_F(SetupTest, TrustAppendsAndChangedKeysStayRefused) {
  std::string port = std::to_string(server_->Port());
  std::string stranger = "[127.0.0.1]:" + port + " " + jump_->HostKeyLine();  // another ed25519 key
  writeKnownHosts("# mine\nsome.host " + jump_->HostKeyLine());  // no line end
  chmod(knownHosts().c_str(), 0644);
  auto r = Connect(server_->Host());
  ASSERT_TRUE(!r && r.error().UnknownHost);
  ASSERT_TRUE(TrustHost(*r.error().UnknownHost));
  EXPECT_EQ("# mine\nsome.host " + jump_->HostKeyLine() + "\n[127.0.0.1]:" + port + " " +
                server_->HostKeyLineOf("ed25519") + "\n",
            ReadAll(knownHosts()));
  EXPECT_EQ(0644u, modeOf(knownHosts()));  // an existing file keeps its mode

  writeKnownHosts("# first\n" + stranger + "\n");
  r = Connect(server_->Host());
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().UnknownHost);
  EXPECT_NE(std::string::npos, r.error().Message().find("host key mismatch for [127.0.0.1]:" + port + ": " +
                                                         knownHosts() + ":2 lists another key"))
      << r.error().Message();
}

// Each key type in turn is the only one known_hosts holds for this server. All three connects must
// succeed, so the client has to accept whichever type is listed, not just the first one the server
// offers.
TEST_F(SetupTest, ServerWithSeveralKeysShowsTheOneKnownHostsHolds) {
  for (const char* type : {"ecdsa", "rsa", "ed25519"}) {
    SCOPED_TRACE(type);
    writeKnownHosts("[127.0.0.1]:" + std::to_string(server_->Port()) + " " + server_->HostKeyLineOf(type) + "\n");
    auto r = Connect(server_->Host());
    ASSERT_TRUE(r) << r.error().Message();
    (void)(*r)->Close();
  }
}

// An ssh-agent of our own, stopped with the test.
class Agent {
 public:
  // Starts ssh-agent on a socket inside dir and reads its pid from output like
  // "SSH_AGENT_PID=1234;". atoi starts after the 14-character "SSH_AGENT_PID=" and stops at the
  // ';'. If the text is absent, pid_ stays -1 and Running() is false.
  explicit Agent(const std::string& dir) : sock_(dir + "/agent.sock") {
    std::string out = Shell("ssh-agent -s -a '" + sock_ + "'");
    auto at = out.find("SSH_AGENT_PID=");
    if (at != std::string::npos) pid_ = std::atoi(out.c_str() + at + 14);
  }
  // SIGTERM is sent only when a pid was found. The socket lies in the test home, which TearDown
  // removes.
  ~Agent() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  bool Add(const std::string& key) {
    int st = -1;
    // ssh-add is pointed at this agent whatever SSH_AUTH_SOCK holds; its exit status alone decides
    // success.
    Shell("SSH_AUTH_SOCK='" + sock_ + "' ssh-add '" + key + "' 2>&1", &st);
    return st == 0;
  }
  const std::string& Sock() const { return sock_; }
  bool Running() const { return pid_ > 0; }

 private:
  std::string sock_;
  pid_t pid_ = -1;
};

// Four steps against an agent holding the server's client key. The agent alone signs in; a saved
// password excludes every other method; the agent is tried before an encrypted key file; and
// IdentitiesOnly limits agent keys to the listed identities.
TEST_F(SetupTest, AgentKeysComeFirstAndIdentitiesOnlyFiltersThem) {
  writeKnownHosts(server_->DefaultKnownHosts());
  Agent agent(home_);
  ASSERT_TRUE(agent.Running());
  ASSERT_TRUE(agent.Add(server_->ClientKey()));
  testutil::ScopedEnv sock("SSH_AUTH_SOCK", agent.Sock());

  // No key file and no password: the agent's key is enough.
  SSHHost h = server_->Host();
  h.IdentityFile.clear();
  auto r = Connect(h);
  ASSERT_TRUE(r) << r.error().Message();
  (void)(*r)->Close();
  // AuthMethodNames gives the methods the client would try, in order; with no key file and no
  // password, only "agent" remains.
  EXPECT_EQ((std::vector<std::string>{"agent"}), *detail::AuthMethodNames(h));

  // A host saved with a password signs in with it alone: a wrong password
  // fails even though the agent holds a key the server takes.
  SSHHost withPassword = h;
  withPassword.Password = "wrong";
  EXPECT_EQ((std::vector<std::string>{"password", "keyboard-interactive"}), *detail::AuthMethodNames(withPassword));
  r = Connect(withPassword);
  ASSERT_FALSE(r);
  EXPECT_NE(std::string::npos, r.error().Message().find("unable to authenticate")) << r.error().Message();

  // The agent goes before key files: a locked key is never asked about.
  std::string locked = home_ + "/locked";
  Shell("ssh-keygen -q -t ed25519 -N secret -f '" + locked + "'");
  h.IdentityFile = locked;
  int asked = 0;
  // The callback answers correctly, so a connect would succeed either way; only the counter
  // staying 0 shows the key file was never tried.
  ConnectOptions opts{[&](const PassphraseRequest&) -> std::optional<std::string> {
    asked++;
    return "secret";
  }};
  r = Connect(h, opts);
  ASSERT_TRUE(r) << r.error().Message();
  (void)(*r)->Close();
  EXPECT_EQ(0, asked);

  // IdentitiesOnly: the agent's key counts only when a listed identity is it.
  std::string stranger = home_ + "/stranger";
  Shell("ssh-keygen -q -t ed25519 -N '' -f '" + stranger + "'");
  h.IdentityFile = stranger;
  h.IdentitiesOnly = true;
  r = Connect(h);
  ASSERT_FALSE(r);
  EXPECT_NE(std::string::npos, r.error().Message().find("unable to authenticate")) << r.error().Message();
  std::string pubOnly = home_ + "/agent_key";  // only its public half on disk
  Shell("cp '" + server_->ClientKey() + ".pub' '" + pubOnly + ".pub'");
  // Here the listed identity has only its .pub half, and that matches the agent's key, so
  // IdentitiesOnly lets the agent sign.
  h.IdentityFile = pubOnly;
  r = Connect(h);
  ASSERT_TRUE(r) << r.error().Message();
  (void)(*r)->Close();
}

// Adds a new encrypted key to authorized_keys and runs the callback through a table of answers.
// Attempts count from 1, the prompt changes after a wrong answer, and a nullopt answer gives up at
// once.
TEST_F(SetupTest, PassphraseIsAskedAtMostThreeTimes) {
  writeKnownHosts(server_->DefaultKnownHosts());
  std::string locked = home_ + "/locked";
  Shell("ssh-keygen -q -t ed25519 -N 'right one' -f '" + locked + "'");
  std::string authorized = ReadAll(server_->Dir() + "/authorized_keys");
  WriteAll(server_->Dir() + "/authorized_keys", authorized + ReadAll(locked + ".pub"));
  SSHHost h = server_->Host();
  h.IdentityFile = locked;

  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> answers;
    bool ok;
    // asks is the number of calls expected. Cases list one more answer than that where possible,
    // so an extra call would surface: "wrong three times" holds the right passphrase fourth, and a
    // fourth ask would make ok true.
    size_t asks;
  } cases[] = {
      {"right at once", {"right one"}, true, 1},
      {"right at the third", {"a", "b", "right one"}, true, 3},
      {"wrong three times", {"a", "b", "c", "right one"}, false, 3},
      {"declined", {std::nullopt, "right one"}, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PassphraseRequest> asked;
    ConnectOptions opts{[&](const PassphraseRequest& q) -> std::optional<std::string> {
      asked.push_back(q);
      // at() throws std::out_of_range if the callback is called more often than answers allows.
      return c.answers.at(asked.size() - 1);
    }};
    auto r = Connect(h, opts);
    EXPECT_EQ(c.ok, bool(r)) << (r ? "" : r.error().Message());
    if (r) (void)(*r)->Close();
    EXPECT_EQ(c.asks, asked.size());
    for (size_t i = 0; i < asked.size(); i++) {
      EXPECT_EQ(int(i) + 1, asked[i].Attempt);
      EXPECT_EQ(locked, asked[i].KeyFile);
      EXPECT_EQ(i == 0 ? "Enter passphrase for key '" + locked + "': "
                       : "Bad passphrase, try again for '" + locked + "': ",
                asked[i].Prompt);
    }
  }
  // A key the server would not take is never asked about.
  WriteAll(server_->Dir() + "/authorized_keys", authorized);
  // authorized_keys no longer lists the locked key, so the callback must not be called at all.
  int asked = 0;
  ConnectOptions opts{[&](const PassphraseRequest&) -> std::optional<std::string> {
    asked++;
    return "right one";
  }};
  EXPECT_FALSE(Connect(h, opts));
  EXPECT_EQ(0, asked);
  // Without a prompt an encrypted key is skipped as before.
  auto none = detail::AuthMethodNames(h);
  // No prompt is given, so the only key cannot be unlocked and no method list is produced.
  ASSERT_FALSE(none);
}

TEST_F(SetupTest, ProxyJumpThroughOneAndTwoHopsEachChecked) {
  std::string jport = std::to_string(jump_->Port());
  std::string jumpLine = jump_->DefaultKnownHosts();
  writeKnownHosts(server_->DefaultKnownHosts() + jumpLine);
  // The jump host takes the default key of this home.
  Shell("cp '" + jump_->ClientKey() + "' '" + home_ + "/.ssh/id_ed25519'");
  std::string me = testenv::CurrentUser();
  WriteAll(server_->Work() + "/through-jump", "hello");
  for (std::string jumps : {me + "@127.0.0.1:" + jport, "127.0.0.1:" + jport + ",ssh://" + me + "@127.0.0.1:" + jport}) {
    SCOPED_TRACE(jumps);
    SSHHost h = server_->Host();
    h.ProxyJump = jumps;
    auto r = Connect(h);
    ASSERT_TRUE(r) << r.error().Message();
    auto list = (*r)->ReadDir(server_->Work());
    ASSERT_TRUE(list) << list.error().Message();
    ASSERT_TRUE((*r)->CopyFileFromRemote(server_->Work() + "/through-jump", home_ + "/got"));
    EXPECT_EQ("hello", ReadAll(home_ + "/got"));
    std::string out;
    ASSERT_TRUE((*r)->Exec("echo via", &out));
    EXPECT_EQ("via\n", out);
    EXPECT_TRUE((*r)->Close());
  }

  // The jump host's own key is checked: unknown, it is the one asked about.
  writeKnownHosts(server_->DefaultKnownHosts());
  SSHHost h = server_->Host();
  h.ProxyJump = "127.0.0.1:" + jport;
  auto r = Connect(h);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().UnknownHost) << r.error().Message();
  // With neither host known, the failure names the jump host's port, because it is checked first.
  EXPECT_EQ(jump_->Port(), r.error().UnknownHost->Port);
  EXPECT_NE(std::string::npos, r.error().Message().find("jump host")) << r.error().Message();
  // And the target's, behind it.
  writeKnownHosts(jumpLine);
  r = Connect(h);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().UnknownHost) << r.error().Message();
  // Once the jump host is known, the target behind it is the unknown one reported.
  EXPECT_EQ(server_->Port(), r.error().UnknownHost->Port);

  h.ProxyJump.clear();
  // This command is never run; the client is expected to reject ProxyCommand outright, by its
  // error message.
  h.ProxyCommand = "ssh -W %h:%p bastion";
  r = Connect(h);
  ASSERT_FALSE(r);
  EXPECT_NE(std::string::npos, r.error().Message().find("ProxyCommand is not supported")) << r.error().Message();
}

}  // namespace
}  // namespace remote
