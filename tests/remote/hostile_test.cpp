// What a server can send that must not hurt us: names that climb out of the
// target, directories that contain themselves, replies nobody asked for, huge
// replies, a full disk; and the files that cannot be copied (FIFOs). The
// hostile peer is a real SFTP server (peer/hostile_sftp.cpp) run by sshd.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "fs/sync/localside.h"
#include "fs/sync/sync.h"
#include "remote/attrs.h"
#include "remote/client.h"
#include "remote/client_impl.h"
#include "remote/sftp.h"
#include "find_run.h"
#include "remote/syncside.h"
#include "sshd_fixture.h"

namespace remote {
namespace {

using testenv::ReadAll;
using testenv::ScopedHome;
using testenv::Shell;
using testenv::SshServer;
using testenv::WriteAll;

// lstat does not follow links, so a dangling or outward-pointing symlink still counts as something
// created.
bool exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

class HostileTest : public ::testing::Test {
 protected:
  // One pair of servers serves the whole suite. The hostile server's SFTP command is handed the
  // scenario file and the work directory, so each test can steer it by rewriting that file before
  // connecting.
  static void SetUpTestSuite() {
    SshServer::Options opt;
    opt.sftpCommand = std::string(HOSTILE_SFTP) + " {dir}/scenario {work}";
    pair_.Start(opt);
    hostile_ = pair_.first.get();
    honest_ = pair_.second.get();
  }
  static void TearDownTestSuite() { pair_ = {}; }
  void SetUp() override {
    // honest_ stays null when the pair could not be started, and pair_.why holds the reason.
    if (!honest_) GTEST_SKIP() << "no sshd: " << pair_.why;
    home_ = std::make_unique<ScopedHome>(hostile_->Home());
    // The known hosts list holds both servers' keys, so one client can reach either host, which
    // the host-to-host copies need.
    hostile_->WriteKnownHosts(hostile_->DefaultKnownHosts() + honest_->DefaultKnownHosts());
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    work_ = hostile_->Work() + "/" + name;
    // Each test gets a fresh directory named after itself, so leftovers from an earlier run cannot
    // satisfy or spoil the exists() checks.
    Shell("rm -rf '" + work_ + "'; mkdir -p '" + work_ + "'");
    // Clears the scenario so one test's misbehaviour does not carry into the next.
    scenario("");
  }
  void TearDown() override {
    // Only clients opened through connect() are closed here, and their close errors are ignored.
    for (auto& c : clients_) (void)c->Close();
  }
  void scenario(const std::string& text) { WriteAll(hostile_->Dir() + "/scenario", text); }
  SSHClientPtr connect(const SshServer& s) {
    auto c = Connect(s.Host());
    EXPECT_TRUE(c) << (c ? "" : c.error().Message());
    // Throwing after the failed EXPECT stops the test body, because the caller cannot go on
    // without a client.
    if (!c) throw std::runtime_error("connect failed");
    clients_.push_back(*c);
    return *c;
  }
  std::string local(const std::string& rel) const { return work_ + "/" + rel; }

  static SshServer* hostile_;
  static SshServer* honest_;
  static testenv::ServerPair pair_;
  std::unique_ptr<ScopedHome> home_;
  std::string work_;
  std::vector<SSHClientPtr> clients_;
};
SshServer* HostileTest::hostile_ = nullptr;
SshServer* HostileTest::honest_ = nullptr;
testenv::ServerPair HostileTest::pair_;

// Six bad names per listed directory: "../../escaped", "sub/../../../escaped2",
// "a/b", "", "nul\0byte" and the directory "x/..".
constexpr int kBadPerDir = 6;

TEST_F(HostileTest, NamesThatAreNotOneElementAreSkippedEverywhere) {
  Shell("cd '" + work_ + "' && mkdir -p t/src/d && printf f > t/src/f && printf g > t/src/d/g");
  scenario("badnames\n");
  auto c = connect(*hostile_);

  int rejected = -1;
  auto list = c->ReadDir(local("t/src"), &rejected);
  ASSERT_TRUE(list) << list.error().Message();
  std::vector<std::string> names;
  for (auto& e : *list) names.push_back(e.Name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"d", "f"}), names);
  EXPECT_EQ(kBadPerDir, rejected);

  // A tree download stays inside its target ("x/.." would recurse for ever).
  std::string dst = local("down/a/b/dst");
  auto down = c->CopyDirFromRemoteProgress({}, local("t/src"), dst, nullptr);
  ASSERT_TRUE(down) << down.error().Message();
  EXPECT_EQ(2, down->Files);
  // Both t/src and t/src/d list six bad names each, hence twice kBadPerDir, while Files counts
  // only f and d/g.
  EXPECT_EQ(2 * kBadPerDir, down->SkippedNames);
  EXPECT_EQ("f", ReadAll(dst + "/f"));
  EXPECT_EQ("g", ReadAll(dst + "/d/g"));
  // These are where the climbing names would land, for example "../../escaped" resolved from dst
  // reaches down/a/escaped.
  for (const char* outside : {"down/a/escaped", "down/a/escaped2", "down/a/b/escaped", "down/a/b/a"})
    EXPECT_FALSE(exists(local(outside))) << outside;
  // Only d and f exist, so neither "a/b" nor the empty name produced an entry inside the target.
  EXPECT_EQ("d\nf\n", Shell("ls '" + dst + "'"));

  // Host to host: the names never reach the other server's paths either.
  auto other = connect(*honest_);
  std::string rdst = honest_->Work() + "/hostile-copy/a/b/dst";
  auto between = CopyDirBetweenRemotesProgress({}, c, other, local("t/src"), rdst, nullptr);
  ASSERT_TRUE(between) << between.error().Message();
  EXPECT_EQ(2, between->Files);
  EXPECT_EQ(2 * kBadPerDir, between->SkippedNames);
  EXPECT_EQ("d\nf\n", Shell("ls '" + rdst + "'"));
  // Only "b" sits under hostile-copy/a, so nothing was written above dst on the other host.
  EXPECT_EQ("b\n", Shell("ls '" + honest_->Work() + "/hostile-copy/a'"));

  // Walks that only read are bounded too.
  auto size = c->DirectorySize(local("t/src"));
  ASSERT_TRUE(size) << size.error().Message();
  // 2 matches the two one-byte files, so no bad entry added to the total.
  EXPECT_EQ(2, *size);
  FindOptions fo;
  fo.Root = local("t/src");
  // An empty name pattern matches every entry, and the directory shows up as "d/" through FindOn's
  // formatting.
  auto found = testenv::FindOn(*c, fo, "");
  ASSERT_TRUE(found.status) << found.status.error().Message();
  EXPECT_EQ((std::vector<std::string>{"d/", "d/g", "f"}), found.hits);
  EXPECT_EQ(2 * kBadPerDir, found.Skipped(core::FindSkip::BadName));
}

TEST_F(HostileTest, SyncFromAServerWithBadNamesStaysInsideItsTarget) {
  // The sync target is created in advance, unlike the copy targets.
  Shell("cd '" + work_ + "' && mkdir -p t/src/d down/a/b/dst && printf f > t/src/f && printf g > t/src/d/g");
  scenario("badnames\n");
  auto c = connect(*hostile_);
  RemoteSide from(c, local("t/src"));
  vfs::sync::LocalSide to(local("down/a/b/dst"));
  auto plan = vfs::sync::BuildPlan(from, to, {}, {});
  ASSERT_TRUE(plan) << plan.error().Message();
  // The plan rejects the bad names from both listed directories before anything is applied.
  EXPECT_EQ(2 * kBadPerDir, plan->Rejected);
  ASSERT_TRUE(vfs::sync::ApplyPlan(from, to, *plan, {}));
  EXPECT_EQ("d\nf\n", Shell("ls '" + local("down/a/b/dst") + "'"));
  EXPECT_EQ("g", ReadAll(local("down/a/b/dst/d/g")));
  for (const char* outside : {"down/a/escaped", "down/a/escaped2", "down/a/b/escaped", "down/a/b/a"})
    EXPECT_FALSE(exists(local(outside))) << outside;
}

TEST_F(HostileTest, UnsolicitedAndDuplicateRepliesAreDropped) {
  // A multi-megabyte file makes the download take many requests, alongside which the scenario's
  // unsolicited and duplicate replies arrive.
  Shell("head -c 3000000 /dev/urandom > '" + local("big") + "'");
  scenario("unsolicited 20 100000\nduplicates\n");
  auto c = connect(*hostile_);
  auto list = c->ReadDir(work_);
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_TRUE(c->CopyFileFromRemote(local("big"), local("down")));
  EXPECT_EQ(ReadAll(local("big")), ReadAll(local("down")));
  // A Stat after the copy shows the session still pairs replies with requests correctly.
  ASSERT_TRUE(c->Stat(local("big")));
  // Nothing is kept for requests that no one waits for.
  EXPECT_EQ(0u, c->impl().sftp()->StashedForTesting());
}

TEST_F(HostileTest, OversizedReplyEndsTheSession) {
  scenario("oversize\n");
  // Connect is called directly because failure is expected, and connect() would fail the test.
  auto c = Connect(hostile_->Host());
  ASSERT_FALSE(c);
  EXPECT_NE(std::string::npos, c.error().Message().find("over the 256 KiB limit")) << c.error().Message();
}

TEST_F(HostileTest, FullDiskNamesTheFileAndTheServerMessage) {
  WriteAll(local("src"), std::string(100000, 'x'));
  scenario("writefail\n");
  auto c = connect(*hostile_);
  auto r = c->CopyFileToRemote(local("src"), local("dst"));
  ASSERT_FALSE(r);
  EXPECT_EQ("copy to remote: write " + local("dst") + ": no space left on device", r.error().Message());
  EXPECT_FALSE(exists(local("dst")));  // what was written is not left as if it were the file
}

// --- against an honest server -------------------------------------------------

// A server can make up directories for ever: a walk stops at a path longer
// than any real one (made short here), telling the visitor or counting it.
TEST_F(HostileTest, WalksAreBoundedInPathLength) {
  std::string deep = local("deep");
  for (int i = 0; i < 40; i++) deep += "/d";
  Shell("mkdir -p '" + deep + "' && printf x > '" + local("deep/top") + "'");
  auto c = connect(*honest_);
  std::string root = local("deep");
  // The limit is the root plus 40 characters, that is 20 "/d" steps, so the 40-level tree passes
  // it partway down.
  SetMaxWalkPathForTesting(root.size() + 2 * 20);
  int errors = 0;
  auto w = c->Walk(root, [&](const std::string&, const FileInfo*, const core::Error* err) -> core::Status {
    if (err) {
      errors++;
      EXPECT_NE(std::string::npos, err->Message().find("path too long")) << err->Message();
    }
    // Returning success lets the walk go on after reporting the error.
    return {};
  });
  auto down = c->CopyDirFromRemoteProgress({}, root, local("deepcopy"), nullptr);
  // The limit is set back with 0 before any assertion, so an early ASSERT return cannot leave it
  // in force for later tests.
  SetMaxWalkPathForTesting(0);
  EXPECT_TRUE(w);
  // One error, not one per deeper level, shows the walk stops descending at the first over-long
  // directory.
  EXPECT_EQ(1, errors);
  ASSERT_TRUE(down) << down.error().Message();
  EXPECT_EQ(1, down->Files);
  // The over-long directory is counted as a loop skip, and only "top" is copied.
  EXPECT_EQ(1, down->SkippedLoops);
}

TEST_F(HostileTest, FifosAreSkippedInTreesAndRefusedAlone) {
  // Three special entries are made: fifo, sub/pipe, and tofifo, a symlink to the FIFO, which is
  // also expected to be skipped.
  Shell("cd '" + work_ + "' && mkdir -p src/sub && printf a > src/a && mkfifo src/fifo src/sub/pipe && "
        "ln -s fifo src/tofifo");
  auto c = connect(*honest_);
  // Upload: a local FIFO would block the read for ever.
  auto up = std::async(std::launch::async, [&] { return c->CopyDirToRemoteProgress({}, local("src"), local("up"), nullptr); });
  // The upload runs on its own thread so that a read blocked on a FIFO shows up as a non-ready
  // status after 60 seconds.
  ASSERT_EQ(std::future_status::ready, up.wait_for(std::chrono::seconds(60)));
  auto u = up.get();
  ASSERT_TRUE(u) << u.error().Message();
  EXPECT_EQ(1, u->Files);
  EXPECT_EQ(3, u->SkippedSpecial);
  // sub is still created although its only entry was skipped.
  EXPECT_EQ("a\nsub\n", Shell("ls '" + local("up") + "'"));

  // Download and host to host: the server would stall opening it.
  auto down = c->CopyDirFromRemoteProgress({}, local("src"), local("down"), nullptr);
  ASSERT_TRUE(down) << down.error().Message();
  EXPECT_EQ(1, down->Files);
  EXPECT_EQ(3, down->SkippedSpecial);
  // The same client is passed as both ends, so source and destination are both on the honest host.
  auto between = CopyDirBetweenRemotesProgress({}, c, c, local("src"), local("mid"), nullptr);
  ASSERT_TRUE(between) << between.error().Message();
  EXPECT_EQ(3, between->SkippedSpecial);

  auto one = c->CopyFileFromRemote(local("src/fifo"), local("one"));
  ASSERT_FALSE(one);
  // The error names the side that refused, "open remote" here and "open local" for the upload.
  EXPECT_EQ("open remote: open " + local("src/fifo") + ": not a regular file", one.error().Message());
  auto oneUp = c->CopyFileToRemote(local("src/fifo"), local("oneup"));
  ASSERT_FALSE(oneUp);
  EXPECT_EQ("open local: open " + local("src/fifo") + ": not a regular file", oneUp.error().Message());
}

TEST_F(HostileTest, ServerSideCommandsTakeNamesStartingWithADash) {
  auto c = connect(*honest_);
  // "--" ends option parsing, so quoted names that begin with a dash are taken as operands, not
  // flags.
  EXPECT_EQ("mv -- '-a' 'b'", MoveCommand("-a", "b"));
  EXPECT_EQ("cp -r -- '--x' 'y'", CopyCommand("--x", "y", true));
  Shell("cd '" + work_ + "' && mkdir -- -dir && printf v > -dir/f && printf w > --help");
  ASSERT_TRUE(c->Exec(CopyCommand(local("-dir"), local("-copy"), true)));
  ASSERT_TRUE(c->Exec(MoveCommand(local("--help"), local("-moved"))));
  // false asks for a non-recursive copy, since -moved is a plain file.
  ASSERT_TRUE(c->Exec(CopyCommand(local("-moved"), local("-n"), false)));
  EXPECT_EQ("v", ReadAll(local("-copy/f")));
  EXPECT_EQ("w", ReadAll(local("-n")));
  // The move must have removed the source named --help.
  EXPECT_FALSE(exists(local("--help")));
}

TEST_F(HostileTest, OwnerNamesThatCannotBeShownFallBackToNumbers) {
  WriteAll(local("f"), "x");
  scenario("badowners\n");
  auto c = connect(*hostile_);
  auto a = ReadAttrs(*c, local("f"));
  ASSERT_TRUE(a) << a.error().Message();
  // The user and group fall back to the numeric IDs when the server's owner names cannot be shown.
  EXPECT_EQ(a->User, std::to_string(a->Uid));
  EXPECT_EQ(a->Group, std::to_string(a->Gid));
}

}  // namespace
}  // namespace remote
