// Upload and download of one large file with duet's client and with OpenSSH's
// sftp, side by side against the same sshd on 127.0.0.1; then the same through
// a TCP proxy that adds a delay each way.
//   bench_remote_transfer [size MiB, default 512] [delay ms, default 20]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/args.h"
#include "remote/client.h"
#include "remote/sshconfig.h"
#include "proxy.h"
#include "sshd_fixture.h"

using namespace remote;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Connects before starting the clock, so only the copy itself is timed; returns the seconds taken,
// or -1 if connecting or the transfer fails, and ignores the result of Close.
double duetRun(const SSHHost& host, bool upload, const std::string& local, const std::string& remotePath) {
  auto c = Connect(host);
  if (!c) {
    fprintf(stderr, "connect: %s\n", c.error().what());
    return -1;
  }
  auto t0 = Clock::now();
  auto r = upload ? (*c)->CopyFileToRemote(local, remotePath) : (*c)->CopyFileFromRemote(remotePath, local);
  double s = seconds(t0);
  (void)(*c)->Close();
  if (!r) {
    fprintf(stderr, "transfer: %s\n", r.error().what());
    return -1;
  }
  return s;
}

// Times one sftp put or get, run as a shell command from a one-line batch file, then subtracts the
// time of a separate session that only runs pwd, to approximate the transfer alone; returns -1
// when sftp exits nonzero.
double sftpRun(const testenv::SshServer& srv, int port, bool upload, const std::string& local,
               const std::string& remotePath) {
  std::string batch = srv.Dir() + "/batch";
  testenv::WriteAll(batch, (upload ? "put " + local + " " + remotePath : "get " + remotePath + " " + local) + "\n");
  std::string cmd = "sftp -q -b " + batch + " -P " + std::to_string(port) + " -i " + srv.ClientKey() +
                    " -o BatchMode=yes -o UserKnownHostsFile=" + srv.Home() + "/.ssh/known_hosts" +
                    " -o StrictHostKeyChecking=no " + testenv::CurrentUser() + "@127.0.0.1 >/dev/null 2>&1";
  // sftp's own connection set-up is not part of the transfer; measure it apart.
  std::string nop = srv.Dir() + "/nop";
  testenv::WriteAll(nop, "pwd\n");
  std::string nopCmd = cmd;
  // Swaps only the batch file path for the nop file, so both sessions use the same options and pay
  // the same connection cost.
  nopCmd.replace(nopCmd.find(batch), batch.size(), nop);
  auto t0 = Clock::now();
  testenv::Shell(nopCmd);
  double setup = seconds(t0);
  t0 = Clock::now();
  int st = 0;
  testenv::Shell(cmd, &st);
  double s = seconds(t0);
  if (st != 0) return -1;
  // The set-up time can vary between the two sessions, so the difference is clamped to stay
  // positive; for example, 0.30 s in total less 0.32 s of set-up gives 0.001.
  return std::max(0.001, s - setup);
}

}  // namespace

int main(int argc, char** argv) {
  long long mib = 512;
  int delayMs = 20;
  benchargs::parse(argc, argv,
                   "Upload and download speed against sftp on a loopback sshd, direct and delayed.\n"
                   "Its data lives in the test server's private temporary directory.",
                   {},
                   {{"MIB", "size of the file (512)", false, benchargs::integer(mib)},
                    {"DELAY_MS", "delay each way through the proxy (20)", false, benchargs::integer(delayMs, 0)}});
  std::string why;
  auto srv = testenv::SshServer::Start({}, &why);
  if (!srv) {
    fprintf(stderr, "sshd: %s\n", why.c_str());
    return 1;
  }
  testenv::ScopedHome home(srv->Home());
  std::string src = srv->Dir() + "/source.bin", down = srv->Dir() + "/down.bin";
  std::string remoteFile = srv->Work() + "/remote.bin";
  // Random bytes, mib MiB of them, form the one source file used by both tools in every row.
  testenv::Shell("head -c " + std::to_string(mib) + "M /dev/urandom > " + src);
  // Started once; its detached listener serves both tools for the delayed rows.
  int proxyPort = benchproxy::startProxy(srv->Port(), std::chrono::milliseconds(delayMs));

  struct Net {
    const char* name;
    int port;
  } nets[] = {{"loopback", srv->Port()}, {"delayed", proxyPort}};
  printf("%lld MiB file, delay %d ms each way through the proxy\n", mib, delayMs);
  printf("%-9s %-9s %12s %12s %8s\n", "network", "direction", "duet MB/s", "sftp MB/s", "ratio");
  for (const auto& n : nets) {
    // The proxy's host key is the server's, listed under the proxy's port.
    srv->WriteKnownHosts(srv->DefaultKnownHosts() + "[127.0.0.1]:" + std::to_string(proxyPort) + " " +
                         srv->HostKeyLine() + "\n");
    // The fixture's host with only the port swapped, so the delayed rows reach the same server
    // through the proxy.
    SSHHost h = srv->Host();
    h.Port = std::to_string(n.port);
    for (bool upload : {true, false}) {
      // Keeps the lowest duet and sftp seconds over two rounds; if every run fails, 1e9 stays,
      // which prints as a rate near zero.
      double best[2] = {1e9, 1e9};
      for (int round = 0; round < 2; round++) {
        // For downloads the remote file is recreated before each tool's run, because the cleanup
        // after each run deletes it.
        if (!upload) testenv::Shell("cp " + src + " " + remoteFile);
        double d = duetRun(h, upload, upload ? src : down, remoteFile);
        testenv::Shell("rm -f " + remoteFile + " " + down);
        if (!upload) testenv::Shell("cp " + src + " " + remoteFile);
        double s = sftpRun(*srv, n.port, upload, upload ? src : down, remoteFile);
        testenv::Shell("rm -f " + remoteFile + " " + down);
        if (d > 0) best[0] = std::min(best[0], d);
        if (s > 0) best[1] = std::min(best[1], s);
      }
      // Converts MiB to decimal MB with 1.048576; a 512 MiB file copied in 2 s gives 512 ×
      // 1.048576 / 2 ≈ 268.4 MB/s.
      double duetRate = double(mib) * 1.048576 / best[0], sftpRate = double(mib) * 1.048576 / best[1];
      printf("%-9s %-9s %12.1f %12.1f %7.2fx\n", n.name, upload ? "upload" : "download", duetRate, sftpRate,
             duetRate / sftpRate);
      fflush(stdout);
    }
  }

  // Through one jump host: connecting to the first listing, against sftp
  // going through the same jump host (ssh -J under it).
  auto jump = testenv::SshServer::Start({}, &why);
  if (!jump) {
    fprintf(stderr, "jump sshd: %s\n", why.c_str());
    return 1;
  }
  std::string kh = srv->Home() + "/.ssh/known_hosts", cfg = srv->Home() + "/.ssh/config";
  // Lists both servers' host keys, which the StrictHostKeyChecking yes in the config below
  // requires.
  srv->WriteKnownHosts(srv->DefaultKnownHosts() + jump->DefaultKnownHosts());
  std::string user = testenv::CurrentUser();
  // One ssh config in which target reaches the first server through jumphost; sftp reads it with
  // -F, and the same alias target is resolved for duet below.
  testenv::WriteAll(cfg, "Host jumphost\n  HostName 127.0.0.1\n  Port " + std::to_string(jump->Port()) + "\n  User " +
                             user + "\n  IdentityFile " + jump->ClientKey() + "\nHost target\n  HostName 127.0.0.1\n  Port " +
                             std::to_string(srv->Port()) + "\n  User " + user + "\n  IdentityFile " + srv->ClientKey() +
                             "\n  ProxyJump jumphost\nHost *\n  UserKnownHostsFile " + kh +
                             "\n  StrictHostKeyChecking yes\n  BatchMode yes\n");
  std::string batch = srv->Dir() + "/ls";
  testenv::WriteAll(batch, "ls " + srv->Work() + "\n");
  double best[2] = {1e9, 1e9};
  // Each of five rounds times a fresh connection through the jump host plus one directory listing
  // for each tool, and keeps each tool's best.
  for (int round = 0; round < 5; round++) {
    auto t0 = Clock::now();
    auto c = Connect(ResolveHostAlias("target"));
    if (!c) {
      fprintf(stderr, "jump connect: %s\n", c.error().what());
      return 1;
    }
    auto list = (*c)->ReadDir(srv->Work());
    // The duet time covers connecting and the listing, as the sftp time includes its own
    // connection set-up.
    best[0] = std::min(best[0], seconds(t0));
    (void)(*c)->Close();
    if (!list) return 1;
    t0 = Clock::now();
    int st = 0;
    testenv::Shell("sftp -q -F " + cfg + " -b " + batch + " target >/dev/null 2>&1", &st);
    if (st != 0) {
      fprintf(stderr, "sftp through the jump host failed\n");
      return 1;
    }
    best[1] = std::min(best[1], seconds(t0));
  }
  // A ratio below 1 means duet reached its first listing sooner.
  printf("jump host: first listing duet %.0f ms, sftp -J %.0f ms, ratio %.2fx\n", best[0] * 1000, best[1] * 1000,
         best[0] / best[1]);
  return 0;
}
