#pragma once
// A real sshd for the SSH-mode and remote-job tests, reached from a private
// HOME whose ~/.ssh/config names it "fixture".
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/scoped_env.h"
#include "remote/remote.h"
#include "remote/sshd_fixture.h"
#include "ui/fixture.h"

namespace uitest {

using remote::testenv::SshServer;

class SSHTestBase : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why;
    // Sessions find their mv and cp in FakeBin() first: a test puts failing
    // ones there to see what happens when the server's commands fail.
    fakeBin_ = remote::testenv::MakeTempDir("duet-ssh-fakebin-");
    ::chmod(fakeBin_.c_str(), 0755);
    SshServer::Options o;
    o.extraConfig = "SetEnv PATH=" + fakeBin_ + ":/usr/local/bin:/usr/bin:/bin\n";
    server_ = SshServer::Start(o, &why).release();
    if (!server_) skipWhy_ = why;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(fakeBin_, ec);
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "no sshd: " << skipWhy_;
    env_ = std::make_unique<TempEnv>();
    agent_ = std::make_unique<testutil::ScopedEnv>("SSH_AUTH_SOCK", "");
    ::unsetenv("SSH_AUTH_SOCK");
    ssh_ = env_->home + "/.ssh";
    std::filesystem::create_directories(ssh_);
    ::chmod(ssh_.c_str(), 0700);
    WriteKnownHosts(server_->DefaultKnownHosts());
    WriteConfig("");
    for (const auto& f : std::filesystem::directory_iterator(fakeBin_)) std::filesystem::remove(f.path());
    work_ = server_->Work() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(work_);
    std::filesystem::create_directories(work_);
  }
  void TearDown() override {
    if (work_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(work_, ec);
  }

  void WriteKnownHosts(const std::string& text) {
    std::ofstream(ssh_ + "/known_hosts") << text;
  }
  // "fixture" reaches the server with the test key; extra is appended.
  void WriteConfig(const std::string& extra) {
    std::ofstream(ssh_ + "/config") << "Host fixture\n  HostName 127.0.0.1\n  Port " << server_->Port()
                                    << "\n  User " << remote::testenv::CurrentUser() << "\n  IdentityFile "
                                    << server_->ClientKey() << "\n  IdentitiesOnly yes\n"
                                    << extra;
  }
  // A failing command of that name on the server's PATH.
  void BreakServerCommand(const std::string& name) {
    std::string p = fakeBin_ + "/" + name;
    std::ofstream(p) << "#!/bin/sh\necho broken " << name << " >&2\nexit 1\n";
    ::chmod(p.c_str(), 0755);
  }
  std::shared_ptr<remote::SSHClient> Connect(const std::string& user = "") {
    remote::SSHHost h = server_->Host();
    if (!user.empty()) h.User = user;
    auto c = remote::Connect(h);
    EXPECT_TRUE(c) << c.error().Message();
    return c ? *c : nullptr;
  }
  // Shows dir of the server in pane id through client, as a connection would.
  void ShowRemote(ui::Model& m, ui::PaneID id, const std::string& dir,
                  std::shared_ptr<remote::SSHClient> client) {
    auto& p = m.paneByID(id);
    p.PushRemote(ui::RemoteMount{"fixture", "/", std::move(client), true});
    p.Path = dir;
    auto st = m.reloadRemotePane(id, "");
    ASSERT_TRUE(st) << st.error().Message();
  }
  // Moves the active pane's cursor onto the entry whose name starts with name.
  static bool CursorTo(ui::Model& m, const std::string& name) {
    auto& p = m.activePane();
    for (int i = 0; i < p.Count(); ++i)
      if (p.Entries.At(i).Name.rfind(name, 0) == 0) {
        p.Cursor = i;
        return true;
      }
    return false;
  }

  inline static SshServer* server_ = nullptr;
  inline static std::string skipWhy_;
  inline static std::string fakeBin_;
  std::unique_ptr<TempEnv> env_;
  std::unique_ptr<testutil::ScopedEnv> agent_;
  std::string ssh_, work_;
};

}  // namespace uitest
