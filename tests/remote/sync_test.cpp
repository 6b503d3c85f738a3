// Comparing and synchronising with a directory on a host, against a real sshd
// that runs commands and one that allows SFTP only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/file.h"
#include "core/path.h"
#include "fs/copy.h"
#include "fs/sync/localside.h"
#include "fs/sync/sync.h"
#include "remote/syncside.h"
#include "ssh_test.h"

namespace remote {
namespace {

using vfs::sync::LocalSide;
using testenv::ReadAll;
using testenv::WriteAll;
namespace sync = vfs::sync;

constexpr int64_t T0 = 1700000000;

void Put(const std::string& path, const std::string& data, int64_t t = T0) {
  ASSERT_TRUE(core::MkdirAll(core::path::Dir(path), 0755));
  WriteAll(path, data);
  struct timespec ts[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
}

// Two trees with every kind of difference; the server's directory is on
// this machine, so both are made and read here.
void MixedTrees(const std::string& l, const std::string& r) {
  Put(l + "/only-l", "left only");
  Put(l + "/tree/a/b", "deep");
  Put(r + "/only-r", "right only");
  Put(l + "/newer", "new text", T0 + 100);
  Put(r + "/newer", "old");
  Put(l + "/content", "abc");
  Put(r + "/content", "xyz");
  Put(l + "/type", "now a file");
  Put(r + "/type/inner", "was a dir");
  ASSERT_EQ(symlink("../outside", (l + "/ln").c_str()), 0);
}

// Left local, right on the host: the plan applied both ways round gives
// trees that compare equal by content and by size and time.
void SyncsBothWaysRound(SSHClientPtr client, const std::string& work, const std::string& wantMethod) {
  const std::string l = work + "/l", r = work + "/r";
  MixedTrees(l, r);
  LocalSide local(l);
  RemoteSide host(client, r);
  sync::PlanOptions o{.DeleteMissing = true, .compare = {.rule = sync::Rule::Content}};
  auto p = sync::BuildPlan(local, host, o, {});
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->HashMethod, wantMethod);
  ASSERT_TRUE(sync::ApplyPlan(local, host, *p, {}));
  for (auto rule : {sync::Rule::Content, sync::Rule::SizeTime}) {
    auto again = sync::Compare(local, host, {.rule = rule, .Recursive = true}, {});
    ASSERT_TRUE(again) << again.error().Message();
    EXPECT_TRUE(again->Items.empty()) << again->Status() << ": " << again->Items[0].Rel;
  }
  EXPECT_EQ(ReadAll(r + "/content"), "abc");
  char buf[64] = {};
  ASSERT_GT(readlink((r + "/ln").c_str(), buf, sizeof buf - 1), 0);
  EXPECT_STREQ(buf, "../outside");

  // And back: the host's changes come down, what the host lacks goes.
  Put(r + "/content", "changed on the host", T0 + 500);
  Put(l + "/stray", "s");
  o.direction = sync::Direction::RightToLeft;
  p = sync::BuildPlan(local, host, o, {});
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->Summary(), (std::vector<std::string>{"Replace 1 older", "Delete 1 on left"}));
  ASSERT_TRUE(sync::ApplyPlan(local, host, *p, {}));
  EXPECT_EQ(ReadAll(l + "/content"), "changed on the host");
  EXPECT_FALSE(vfs::PathExists(l + "/stray").value_or(true));
  struct stat st {};
  ASSERT_EQ(stat((l + "/content").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, T0 + 500);
}

TEST_F(SshTest, SyncWithHostHashingOnTheServer) {
  connect();
  SyncsBothWaysRound(client_, work_, "sha256sum on the host");
}

TEST_F(SshTest, SyncBetweenTwoDirectoriesOnHosts) {
  connect();
  MixedTrees(local("a"), local("b"));
  RemoteSide a(client_, local("a")), b(client_, local("b"));
  auto p = sync::BuildPlan(a, b, {.compare = {.rule = sync::Rule::Content}}, {});
  ASSERT_TRUE(p) << p.error().Message();
  ASSERT_TRUE(sync::ApplyPlan(a, b, *p, {}));
  auto again = sync::Compare(a, b, {.rule = sync::Rule::Content, .Recursive = true}, {});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->counts.Differ + again->counts.OnlyLeft, 0) << again->Status();
  EXPECT_EQ(ReadAll(local("b/tree/a/b")), "deep");
}

TEST_F(SshTest, HostHashOfAFileWithAnAwkwardName) {
  connect();
  const std::string name = "it's a\nname\\ -x";
  Put(local("h/" + name), "abc");
  Put(local("h/plain"), "");
  RemoteSide host(client_, local("h"));
  // One command for both: the awkward name's line comes escaped.
  auto d = host.DigestMany({name, "plain"}, {}, {});
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ(*d, (std::vector<std::string>{"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
                                          "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}));
  auto l = host.DigestLocal(local("h/" + name), {}, {});
  ASSERT_TRUE(l);
  EXPECT_EQ(*l, (*d)[0]);
  EXPECT_FALSE(host.DigestMany({"missing", "plain"}, {}, {}));
}

// A server whose every session is SFTP: hashing reads the files over SFTP.
class SftpOnlySyncTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SshServer::Options o;
    o.extraConfig = "ForceCommand internal-sftp\n";
    server_ = SshServer::Start(o, &why_).release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "no sshd: " << why_;
    home_ = std::make_unique<ScopedHome>(server_->Home());
    work_ = server_->Work() + "/sftp-only";
    Shell("rm -rf '" + work_ + "'; mkdir -p '" + work_ + "'");
  }
  void TearDown() override {
    if (client_) (void)client_->Close();
  }

  inline static SshServer* server_ = nullptr;
  inline static std::string why_;
  std::unique_ptr<ScopedHome> home_;
  std::string work_;
  SSHClientPtr client_;
};

TEST_F(SftpOnlySyncTest, SyncReadsContentOverSftp) {
  auto c = Connect(server_->Host());
  ASSERT_TRUE(c) << c.error().Message();
  client_ = *c;
  SyncsBothWaysRound(client_, work_, "SHA-256 over SFTP");
}

}  // namespace
}  // namespace remote
