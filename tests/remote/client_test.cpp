// SSH connection, SFTP operations and remote commands against a real sshd.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/format.h"
#include "remote/client.h"
#include "sshd_fixture.h"

namespace remote {
namespace {

using testenv::ReadAll;
using testenv::Shell;
using testenv::ScopedHome;
using testenv::SshServer;
using testenv::WriteAll;

class SshTest : public ::testing::Test {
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
    home_ = std::make_unique<ScopedHome>(server_->Home());
    server_->WriteKnownHosts(server_->DefaultKnownHosts());
    work_ = server_->Work() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    Shell("rm -rf '" + work_ + "'; mkdir -p '" + work_ + "'");
  }
  void TearDown() override {
    if (client_) (void)client_->Close();
  }
  SSHClient& connect() {
    auto c = Connect(server_->Host());
    EXPECT_TRUE(c) << (c ? "" : c.error().Message());
    if (!c) throw std::runtime_error("connect failed");
    client_ = *c;
    return *client_;
  }
  std::string local(const std::string& rel) const { return work_ + "/" + rel; }

  static SshServer* server_;
  static std::string skipWhy_;
  std::unique_ptr<ScopedHome> home_;
  std::string work_;
  SSHClientPtr client_;
};
SshServer* SshTest::server_ = nullptr;
std::string SshTest::skipWhy_;

TEST_F(SshTest, ConnectWithKeyListsAndReads) {
  auto& c = connect();
  WriteAll(local("a.txt"), "hello");
  ASSERT_EQ(0, mkdir(local("sub").c_str(), 0755));
  ASSERT_EQ(0, symlink("sub", local("link").c_str()));
  auto list = c.ReadDir(work_);
  ASSERT_TRUE(list) << list.error().Message();
  std::map<std::string, FileInfo> byName;
  for (auto& f : *list) byName[f.Name] = f;
  EXPECT_EQ(3u, byName.size());  // no "." or ".."
  EXPECT_EQ(5, byName["a.txt"].Size);
  EXPECT_TRUE(byName["a.txt"].IsRegular());
  EXPECT_TRUE(byName["sub"].IsDir());
  EXPECT_TRUE(byName["link"].IsLink());
  EXPECT_GT(byName["a.txt"].ModTime.sec, 0);

  auto ls = c.Lstat(local("link"));
  ASSERT_TRUE(ls);
  EXPECT_TRUE(ls->IsLink());
  auto st = c.Stat(local("link"));
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->IsDir());

  auto f = c.ReadFile(local("a.txt"));
  ASSERT_TRUE(f) << f.error().Message();
  auto text = (*f)->ReadUpTo(1000);
  ASSERT_TRUE(text);
  EXPECT_EQ("hello", *text);
  EXPECT_TRUE((*f)->Close());

  auto missing = c.Stat(local("nope"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(core::IsNotExist(missing.error())) << missing.error().Message();
  auto missingFile = c.ReadFile(local("nope"));
  ASSERT_FALSE(missingFile);
  EXPECT_TRUE(core::IsNotExist(missingFile.error()));
}

}  // namespace
}  // namespace remote
