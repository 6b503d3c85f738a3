/*
 * Gives each test of a derived suite one shared sshd, which is started in SetUpTestSuite and
 * deleted in TearDownTestSuite; if it cannot start, every test is skipped with the reason. Before
 * each test, HOME is pointed at the server's client home, known_hosts is reset to the server's
 * key, and a work directory named after the test is emptied and recreated. connect() stores the
 * client so that TearDown closes it.
 */
#pragma once
// A test suite against one real sshd on this machine, started once per suite:
// each test gets a fresh work directory on the server and connect().
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "remote/client.h"
#include "sshd_fixture.h"

namespace remote {

using testenv::ScopedHome;
using testenv::Shell;
using testenv::SshServer;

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
    // Throwing right after the recorded failure stops the test body at once, instead of letting it
    // go on without a client.
    if (!c) throw std::runtime_error("connect failed");
    client_ = *c;
    return *client_;
  }
  std::string local(const std::string& rel) const { return work_ + "/" + rel; }

  inline static SshServer* server_ = nullptr;
  inline static std::string skipWhy_;
  std::unique_ptr<ScopedHome> home_;
  std::string work_;
  SSHClientPtr client_;
};

}  // namespace remote
