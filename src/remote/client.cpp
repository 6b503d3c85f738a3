/*
 * Connects to a host and wraps its SSH connection and SFTP session for file operations, tree walks
 * and remote commands. Connect dials, starts SFTP (closing the connection if that fails), builds
 * the client, starts a keep-alive thread and runs RemoveLeftovers once before handing the client
 * out. Every operation fetches the session or connection through Impl and fails with NotConnected
 * once Close has cleared them. Close and the keep-alive thread share stopMu, stopCv and
 * keepaliveStop, while mu guards the two session pointers. RemoteFile reads sequentially from one
 * SFTP handle, advancing its own offset.
 */
#include "remote/client.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "core/format.h"
#include "core/log.h"
#include "core/path.h"
#include "core/sigstack.h"
#include "remote/client_impl.h"

namespace remote {

namespace {

constexpr std::chrono::milliseconds kKeepaliveEvery = std::chrono::seconds(30);
// Read once per Connect, so changing it affects only connections made afterwards.
std::atomic<int64_t> gKeepaliveMs{kKeepaliveEvery.count()};
// Limit for a single output line in ExecWithProgress, and for the unfinished remainder it keeps.
constexpr size_t kMaxLine = 64 * 1024;

// Runs on the client's keep-alive thread. It holds stopMu only while waiting and ends when Close
// sets keepaliveStop, when a probe goes unanswered, or when the transport is gone.
void keepaliveLoop(SSHClient::Impl* impl, std::shared_ptr<detail::Conn> conn, std::chrono::milliseconds every) {
  core::EnsureSignalStack();  // a crash here still restores the terminal
  std::unique_lock lk(impl->stopMu);
  while (true) {
    // The predicate form returns true as soon as keepaliveStop is seen, whether woken by Close's
    // notify or by the timeout; false means a full interval passed and a probe is due.
    if (impl->stopCv.wait_for(lk, every, [&] { return impl->keepaliveStop; })) return;
    // Released during the network probe so Close can take stopMu and set the flag without waiting
    // for a round trip.
    lk.unlock();
    auto r = conn->Keepalive();
    if (r == detail::Conn::KeepaliveResult::Unanswered) {
      // TCP still acknowledges but the server is stuck: without this, a
      // command waiting for output would wait for ever.
      conn->Break(core::Error("ssh: server not responding"));
      return;
    }
    // wait_for requires the lock to be held again before the next wait.
    lk.lock();
    if (r == detail::Conn::KeepaliveResult::Gone) return;  // later operations report the transport's error
  }
}

core::Error exitError(int status) {
  // A negative status stands for a command that ended without reporting an exit status.
  if (status < 0) return core::Error("process exited without exit status");
  return core::Errorf("process exited with status %d", status);
}

}  // namespace

void SetKeepaliveIntervalForTesting(std::chrono::milliseconds every) {
  // Zero restores the default, for example 0 becomes 30000 ms.
  gKeepaliveMs.store(every.count() ? every.count() : kKeepaliveEvery.count());
}

// For example "a/b" and ".." are rejected, while "..." and ".x" are accepted.
bool ValidRemoteName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string MoveCommand(std::string_view src, std::string_view dst) {
  return "mv -- " + ShellQuote(src) + " " + ShellQuote(dst);
}

std::string CopyCommand(std::string_view src, std::string_view dst, bool recursive) {
  if (recursive) return "cp -r -- " + ShellQuote(src) + " " + ShellQuote(dst);
  // A file goes to a temporary beside dst and replaces it only when whole; a
  // directory standing at dst is left alone.
  const std::string tmp = ShellQuote(detail::TempName(core::slashpath::Dir(dst)));
  const std::string to = ShellQuote(dst);
  return "[ ! -d " + to + " ] && cp -- " + ShellQuote(src) + " " + tmp + " && mv -f -- " + tmp + " " + to +
         " || { rm -f -- " + tmp + "; exit 1; }";
}

// Closes the quote, writes an escaped quote, and reopens the quote. For example, it's becomes
// 'it'\''s'.
std::string ShellQuote(std::string_view s) {
  std::string out = "'";
  for (char ch : s) {
    if (ch == '\'')
      out += "'\\''";
    else
      out += ch;
  }
  return out + "'";
}

ConnectResult Connect(const SSHHost& host, const ConnectOptions& opts) {
  auto conn = detail::Conn::Dial(host, opts);
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto sftp = detail::Sftp::Start(*conn);
  if (!sftp) {
    (void)(*conn)->Close();
    return std::unexpected(ConnectError{core::Errorf("sftp client: %w", sftp.error()), std::nullopt});
  }
  auto impl = std::make_unique<SSHClient::Impl>();
  impl->host = host;
  impl->sshConn = *conn;
  impl->sftpCli = *sftp;
  auto* raw = impl.get();
  auto client = std::make_shared<SSHClient>(std::move(impl));
  // The thread gets the raw Impl pointer. This holds because the destructor calls Close, which
  // joins the thread before impl_ goes away.
  raw->keepalive = std::thread(keepaliveLoop, raw, *conn, std::chrono::milliseconds(gKeepaliveMs.load()));
  detail::RemoveLeftovers(*client);
  return client;
}

SSHClient::SSHClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SSHClient::~SSHClient() { (void)Close(); }

const SSHHost& SSHClient::Host() const { return impl_->host; }

core::Status SSHClient::Close() {
  {
    std::lock_guard lk(impl_->stopMu);
    // Set under stopMu so the waiting predicate cannot miss it; notify is called after the lock is
    // released.
    impl_->keepaliveStop = true;
  }
  impl_->stopCv.notify_all();
  std::shared_ptr<detail::Sftp> sftp;
  std::shared_ptr<detail::Conn> conn;
  {
    // Taken out under mu so concurrent operations see either the live session or none. The local
    // copies keep the objects alive until this function returns.
    std::lock_guard lk(impl_->mu);
    sftp = std::move(impl_->sftpCli);
    conn = std::move(impl_->sshConn);
    impl_->sftpCli.reset();
    impl_->sshConn.reset();
  }
  core::Status result;
  if (conn) {
    // Closing the connection first wakes a keep-alive or an operation that
    // waits on a network that no longer answers.
    result = conn->Close();
  }
  if (sftp) sftp->Close();
  // Joining from the keep-alive thread itself would throw std::system_error. On a second Close
  // both pointers are empty and the thread is no longer joinable, so the call returns an empty
  // status.
  if (impl_->keepalive.joinable() && impl_->keepalive.get_id() != std::this_thread::get_id())
    impl_->keepalive.join();
  return result;
}

bool SSHClient::SameHostAs(const SSHClient* other) const {
  if (!other) return false;
  return impl_->host.SameAs(other->impl_->host);
}

core::Result<std::vector<FileInfo>> SSHClient::ReadDir(const std::string& path, int* rejected) {
  // Each wrapper takes the session once, so a concurrent Close cannot clear it partway through the
  // call.
  auto s = impl_->sftp();
  if (!s) return core::Fail(core::NotConnected());
  return s->ReadDir(path, rejected);
}

core::Result<FileInfo> SSHClient::Lstat(const std::string& path) {
  auto s = impl_->sftp();
  if (!s) return core::Fail(core::NotConnected());
  return s->Lstat(path);
}

core::Result<FileInfo> SSHClient::Stat(const std::string& path) {
  auto s = impl_->sftp();
  if (!s) return core::Fail(core::NotConnected());
  return s->Stat(path);
}

core::Result<std::unique_ptr<RemoteFile>> SSHClient::ReadFile(const std::string& path) {
  auto s = impl_->sftp();
  if (!s) return core::Fail(core::NotConnected());
  auto h = s->Open(path, detail::kOpenRead);
  if (!h) return core::Fail(h.error());
  auto fi = std::make_unique<RemoteFile::Impl>();
  // The file holds its own shared reference to the session, independent of the client's member.
  fi->sftp = s;
  fi->handle = *h;
  return std::make_unique<RemoteFile>(std::move(fi));
}

core::Status SSHClient::Rename(const std::string& from, const std::string& to) {
  auto s = impl_->sftp();
  if (!s) return core::Fail(core::NotConnected());
  return s->Rename(from, to);
}

// For example, with "/a" existing and path "/a/b/c": both "/a/b/c" and "/a/b" are recorded as
// missing, then Mkdir makes "/a/b" and then "/a/b/c". Any Stat error other than not-exist aborts
// before anything is made.
core::Status SSHClient::MkdirAll(const std::string& path) {
  auto s = impl_->sftp();
  if (!s) return core::Fail(core::NotConnected());
  // Up to the nearest existing ancestor, then down again making each level.
  std::vector<std::string> missing;
  for (std::string p = path;;) {
    auto st = s->Stat(p);
    if (st) break;
    if (!core::IsNotExist(st.error())) return core::Fail(st.error());
    missing.push_back(p);
    std::string parent = core::slashpath::Dir(p);
    // Stops at the root ("/" is its own Dir) or at the top of a relative path.
    if (parent == p || parent == "." || parent == core::slashpath::Clean(p)) break;
    p = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (auto st = s->Mkdir(*it); !st) return st;
  return {};
}

namespace {

std::atomic<size_t> gMaxWalkPath{kMaxWalkPath};

// The server's form of a path that may not exist yet: its nearest existing
// ancestor resolved, the rest added as written.
core::Result<std::string> resolveRemote(detail::Sftp& s, const std::string& path) {
  std::string rest;
  for (std::string cur = path;;) {
    auto r = s.RealPath(cur);
    if (r) return core::slashpath::Join(*r, rest);
    if (!core::IsNotExist(r.error())) return core::Fail(r.error());
    std::string parent = core::slashpath::Dir(cur);
    if (parent == cur || parent == ".") return core::slashpath::Clean(path);
    rest = core::slashpath::Join(core::slashpath::Base(cur), rest);
    cur = parent;
  }
}

}  // namespace

// Zero restores kMaxWalkPath.
void SetMaxWalkPathForTesting(size_t n) { gMaxWalkPath.store(n ? n : kMaxWalkPath); }

core::Status detail::CheckNotInside(Sftp& s, const std::string& srcDir, const std::string& dstDir) {
  auto src = resolveRemote(s, srcDir);
  if (!src) return core::Fail(src.error());
  auto dst = resolveRemote(s, dstDir);
  if (!dst) return core::Fail(dst.error());
  // Compared in the server-resolved form, so a path reached through a link still counts as inside.
  if (core::slashpath::IsWithin(*src, *dst))
    return core::Fail(core::Errorf("cannot copy or move a directory into itself: %s", core::slashpath::Dir(dstDir)));
  return {};
}

namespace {
// Whether the directory dir that d shows is one that s shows too: a marker
// made there through d is looked for through s. Hosts that are not known to
// be one (another user, another route) may still be one machine.
bool sameDirectory(detail::Sftp& s, detail::Sftp& d, const std::string& dir) {
  const std::string marker = detail::TempName(dir);
  auto h = d.Open(marker, detail::kOpenWrite | detail::kOpenCreate | detail::kOpenExcl);
  if (!h) return false;  // nothing can be written there anyway
  (void)d.CloseHandle(*h);
  const bool seen = bool(s.Lstat(marker));
  (void)d.Remove(marker);
  return seen;
}
}  // namespace

// onto is true when the source's directory is the target directory; into is true when a directory
// source contains the target. Neither being true returns success without any probe.
core::Status CheckCopyTarget(SSHClient& src, SSHClient& dst, const std::string& source, const std::string& targetDir) {
  auto s = src.impl().sftp();
  auto d = dst.impl().sftp();
  if (!s || !d) return core::Fail(core::NotConnected());
  auto info = s->Lstat(source);
  if (!info) return core::Fail(info.error());
  auto from = resolveRemote(*s, source);
  if (!from) return core::Fail(from.error());
  auto fromDir = resolveRemote(*s, core::slashpath::Dir(source));
  if (!fromDir) return core::Fail(fromDir.error());
  auto dir = resolveRemote(*d, targetDir);
  if (!dir) return core::Fail(dir.error());
  const bool onto = *fromDir == *dir;
  const bool into = info->IsDir() && core::slashpath::IsWithin(*from, *dir);
  if (!onto && !into) return {};
  // The paths say it; whether they name one place depends on the machine.
  if (&src != &dst && !src.SameHostAs(&dst) && !sameDirectory(*s, *d, *dir)) return {};
  if (onto)
    return core::Fail(core::Errorf("source and target are the same: %s",
                                   core::slashpath::Join(targetDir, core::slashpath::Base(source))));
  return core::Fail(core::Errorf("cannot copy or move a directory into itself: %s", targetDir));
}

// Visits in pre-order. The root is followed through a link when its information is not given, and
// a failed root Stat goes to visit, whose return value becomes the walk's result. A directory is
// visited before it is listed; a listing error is passed to visit together with that directory's
// information.
core::Status detail::WalkTree(SSHClient& c, const std::string& root, const WalkFunc& visit, const FileInfo* rootInfo,
                              WalkCounts* counts) {
  FileInfo info;
  if (!rootInfo) {
    auto st = c.Stat(root);
    if (!st) return visit(root, nullptr, &st.error());
    info = *st;
    rootInfo = &info;
  }
  // An explicit stack: any depth works. Each directory is listed whole (its
  // handle closed) before its entries are visited, so one handle at most is open.
  struct Frame {
    std::string path;
    std::vector<FileInfo> list;
    size_t next = 0;
  };
  std::vector<Frame> stack;
  auto enter = [&](const std::string& path, const FileInfo& fi) -> core::Status {
    if (auto r = visit(path, &fi, nullptr); !r) return r;
    if (!fi.IsDir()) return {};
    int rejected = 0;
    auto list = c.ReadDir(path, &rejected);
    if (counts) counts->rejectedNames += rejected;
    if (!list) return visit(path, &fi, &list.error());
    stack.push_back({path, std::move(*list), 0});
    return {};
  };
  if (auto r = enter(root, *rootInfo); !r) return r;
  const size_t maxPath = gMaxWalkPath.load();
  while (!stack.empty()) {
    // This reference may be invalidated by the push_back in enter, so it is not used after enter
    // in the same iteration.
    Frame& f = stack.back();
    if (f.next == f.list.size()) {
      stack.pop_back();
      continue;
    }
    const FileInfo e = std::move(f.list[f.next++]);
    const std::string child = core::slashpath::Join(f.path, e.Name);
    core::Status r;
    if (!e.IsDir()) {
      r = visit(child, &e, nullptr);
    } else if (counts && counts->prune && counts->prune(child)) {
      core::Log("[REMOTE] skipped %q: the copy's own target", child);
      counts->loops++;
    } else if (child.size() <= maxPath) {
      r = enter(child, e);
    } else if (counts && counts->skipLoops) {
      // A server can make up directories for ever; no real tree gets here.
      core::Log("[REMOTE] skipped %q: path too long", child);
      counts->loops++;
    } else {
      core::Error err = core::Errorf("walk %s: path too long", child);
      r = visit(child, &e, &err);
    }
    if (!r) return r;
  }
  return {};
}

core::Status SSHClient::walk(const std::string& root, const WalkFunc& visit, const FileInfo* rootInfo) {
  return detail::WalkTree(*this, root, visit, rootInfo, nullptr);
}

core::Status SSHClient::Walk(const std::string& root, const WalkFunc& visit) { return walk(root, visit, nullptr); }

// Uses Lstat, so a link to a directory is removed as the link itself. Files are removed first,
// then directories in reverse pre-order, so children go before parents: for example "/t/a/b", then
// "/t/a", then "/t". The first failure stops the removal, leaving the rest in place.
core::Status SSHClient::RemoveRecursive(const std::string& path) {
  auto s = impl_->sftp();
  if (!s) return core::Fail(core::NotConnected());
  auto st = s->Lstat(path);
  if (!st) return core::Fail(st.error());
  if (!st->IsDir()) return s->Remove(path);
  std::vector<std::string> dirs, files;
  auto w = Walk(path, [&](const std::string& p, const FileInfo* fi, const core::Error* err) -> core::Status {
    if (err) return core::Fail(*err);
    if (p == path) return {};
    (fi->IsDir() ? dirs : files).push_back(p);
    return {};
  });
  if (!w) return w;
  for (const auto& f : files)
    if (auto r = s->Remove(f); !r) return r;
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it)
    if (auto r = s->Rmdir(*it); !r) return r;
  return s->Rmdir(path);
}

core::Result<int64_t> SSHClient::DirectorySize(const std::string& path) {
  int64_t total = 0;
  // Adds the sizes of all non-directories. Any error met during the walk aborts the total.
  auto w = Walk(path, [&](const std::string&, const FileInfo* fi, const core::Error* err) -> core::Status {
    if (err) return core::Fail(*err);
    if (!fi->IsDir()) total += fi->Size;
    return {};
  });
  if (!w) return core::Fail(w.error());
  return total;
}

core::Status SSHClient::Exec(const std::string& command, std::string* output) {
  auto c = impl_->conn();
  if (!c) return core::Fail(core::NotConnected());
  auto ch = c->OpenChannel();
  if (!ch) return core::Fail(ch.error());
  if (auto st = (*ch)->RequestExec(command); !st) return st;
  std::string buf(64 * 1024, '\0');
  while (true) {
    bool eof = false, eof2 = false;
    // Waits up to 50 ms on standard output, then reads standard error without waiting, so neither
    // stream's buffer fills and stalls the command. Output from the two streams is interleaved in
    // whole chunks.
    auto n = (*ch)->Read(buf.data(), buf.size(), 50, false, &eof);
    if (!n) return core::Fail(n.error());
    if (output) output->append(buf.data(), *n);
    auto m = (*ch)->Read(buf.data(), buf.size(), 0, true, &eof2);
    if (!m) return core::Fail(m.error());
    if (output) output->append(buf.data(), *m);
    // Ends only when both reads return nothing and standard output has reached EOF; eof2 is not
    // consulted.
    if (*n == 0 && *m == 0 && eof) break;
  }
  auto status = (*ch)->ExitStatus();
  if (!status) return core::Fail(status.error());
  if (*status != 0) return core::Fail(exitError(*status));
  return {};
}

core::Status SSHClient::ExecWithProgress(const std::string& command,
                                         const std::function<void(const std::string&)>& onLine) {
  auto c = impl_->conn();
  if (!c) return core::Fail(core::NotConnected());
  auto ch = c->OpenChannel();
  if (!ch) return core::Fail(ch.error());
  if (auto st = (*ch)->RequestExec(command); !st) return core::Fail(core::Errorf("start command: %w", st.error()));
  std::string buf(64 * 1024, '\0');
  std::string pending;
  // Strips a trailing carriage return so CRLF output gives the same lines as LF output. For
  // example, "a\r\nbc" emits "a" and keeps "bc".
  auto emit = [&](std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (onLine) onLine(line);
  };
  while (true) {
    bool eof = false, eof2 = false;
    auto n = (*ch)->Read(buf.data(), buf.size(), 50, false, &eof);
    if (!n) return core::Fail(n.error());
    pending.append(buf.data(), *n);
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      // A line of exactly 65536 bytes is still accepted.
      if (nl - start > kMaxLine) return core::Fail("read output: line longer than 64 KiB");
      emit(pending.substr(start, nl - start));
    }
    pending.erase(0, start);
    if (pending.size() > kMaxLine) return core::Fail("read output: line longer than 64 KiB");
    // Standard error is not wanted but must be drained, or the command stalls.
    auto m = (*ch)->Read(buf.data(), buf.size(), 0, true, &eof2);
    if (!m) return core::Fail(m.error());
    if (*n == 0 && *m == 0 && eof) break;
  }
  // An unterminated last line is still handed to onLine.
  if (!pending.empty()) emit(pending);
  auto status = (*ch)->ExitStatus();
  if (!status) return core::Fail(status.error());
  if (*status != 0) return core::Fail(exitError(*status));
  return {};
}

// --- RemoteFile ---------------------------------------------------------------

RemoteFile::RemoteFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RemoteFile::~RemoteFile() { (void)Close(); }

// One ReadAt per call, capped at kMaxChunk. The offset advances by the bytes actually returned,
// and an empty reply means end of file.
core::Result<size_t> RemoteFile::Read(void* buf, size_t n) {
  if (impl_->closed) return core::Fail("read: file already closed");
  if (n == 0) return size_t{0};
  auto data = impl_->sftp->ReadAt(impl_->handle, impl_->off, uint32_t(std::min(n, detail::kMaxChunk)));
  if (!data) return core::Fail(data.error());
  std::memcpy(buf, data->data(), data->size());
  impl_->off += data->size();
  return data->size();
}

// Grows the string by the amount wanted, then shrinks it to what was read. A limit of 0 returns an
// empty string without reading.
core::Result<std::string> RemoteFile::ReadUpTo(size_t limit) {
  std::string out;
  while (out.size() < limit) {
    size_t want = std::min(limit - out.size(), detail::kMaxChunk);
    size_t old = out.size();
    out.resize(old + want);
    auto n = Read(out.data() + old, want);
    if (!n) return core::Fail(n.error());
    out.resize(old + *n);
    if (*n == 0) break;
  }
  return out;
}

core::Status RemoteFile::Close() {
  if (!impl_ || impl_->closed) return {};
  // Marked closed before CloseHandle, so a failed close is not retried and later Reads fail.
  impl_->closed = true;
  return impl_->sftp->CloseHandle(impl_->handle);
}

}  // namespace remote
