#pragma once
// The inside of SSHClient, shared by the files that implement its operations.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "remote/client.h"
#include "remote/conn.h"
#include "remote/sftp.h"

namespace remote {

// The keep-alive period of clients connected from now on (0: the default).
void SetKeepaliveIntervalForTesting(std::chrono::milliseconds every);
// The longest path a walk enters (0: kMaxWalkPath).
void SetMaxWalkPathForTesting(size_t n);

struct SSHClient::Impl {
  SSHHost host;
  std::mutex mu;  // guards the two sessions, read briefly by every operation
  std::shared_ptr<detail::Conn> sshConn;
  std::shared_ptr<detail::Sftp> sftpCli;

  std::mutex stopMu;
  std::condition_variable stopCv;
  bool keepaliveStop = false;
  std::thread keepalive;

  std::shared_ptr<detail::Sftp> sftp() {
    std::lock_guard lk(mu);
    return sftpCli;
  }
  std::shared_ptr<detail::Conn> conn() {
    std::lock_guard lk(mu);
    return sshConn;
  }
};

namespace detail {
// What a tree walk left out. With skipLoops set, directories whose path is
// too long are counted and passed over; otherwise the visitor gets an error
// for them.
struct WalkCounts {
  bool skipLoops = false;
  int rejectedNames = 0;
  int loops = 0;
  // A directory for which this holds is neither visited nor entered (counted
  // with loops).
  std::function<bool(const std::string& path)> prune;
};
// A fresh hidden name (".duet-tmp-" and random letters) inside dir.
std::string TempName(const std::string& dir);
// Removes the temporaries that failed transfers left on c's host while their
// connection was gone.
void RemoveLeftovers(SSHClient& c);
// Refuses a tree copy on one machine whose destination lies within its source.
core::Status CheckNotInside(Sftp& s, const std::string& srcDir, const std::string& dstDir);
core::Status WalkTree(SSHClient& c, const std::string& root, const WalkFunc& visit, const FileInfo* rootInfo,
                      WalkCounts* counts);
}  // namespace detail

struct RemoteFile::Impl {
  std::shared_ptr<detail::Sftp> sftp;
  std::string handle;
  uint64_t off = 0;
  bool closed = false;
};

}  // namespace remote
