// Copies between the local file system and hosts, and between two hosts. The
// bytes are streamed with several SFTP requests in flight; nothing is held
// whole in memory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/path.h"
#include "core/sigstack.h"
#include "core/text.h"
#include "remote/client.h"
#include "remote/client_impl.h"
#include "remote/crypto.h"

namespace remote {

namespace {

constexpr int64_t kLocalBuf = 1 << 20;

// Reads the local file into the remote handle; errors name the local file.
core::Status uploadContent(detail::Sftp& s, const std::string& handle, int fd, const std::string& localPath,
                           const std::string& remotePath, int64_t sizeHint, const BytesFunc& onBytes) {
  detail::Sftp::Writer w(s, handle, remotePath);
  // Small files are the many: no megabyte to clear for each of them.
  std::string buf(size_t(std::clamp<int64_t>(sizeHint + 1, 4096, kLocalBuf)), '\0');
  uint64_t off = 0;
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      (void)w.Finish();
      return core::Fail(core::OsError("read", localPath, err));
    }
    if (n == 0) break;
    if (auto st = w.Write(off, std::string_view(buf.data(), size_t(n))); !st) return st;
    off += uint64_t(n);
    if (onBytes) {
      if (auto st = onBytes(int64_t(off)); !st) {
        (void)w.Finish();
        return st;
      }
    }
  }
  return w.Finish();
}

core::Status pwriteAll(int fd, const std::string& path, uint64_t off, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::pwrite(fd, data.data(), data.size(), off_t(off));
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::Fail(core::OsError("write", path, errno));
    }
    data.remove_prefix(size_t(n));
    off += uint64_t(n);
  }
  return {};
}

// Local tree walk in lexical order, not following symbolic links: the visitor
// sees each path with its lstat, or the error met there. An explicit stack,
// so any depth works; each directory is read whole and closed before its
// entries are visited, so one descriptor at most is open.
core::Status walkLocal(const std::string& root,
                       const std::function<core::Status(const std::string&, const struct stat*,
                                                        const core::Error*)>& visit) {
  struct Frame {
    std::string path;
    std::vector<std::string> names;
    size_t next = 0;
  };
  std::vector<Frame> stack;
  auto enter = [&](const std::string& path) -> core::Status {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      core::Error e = core::OsError("lstat", path, errno);
      return visit(path, nullptr, &e);
    }
    if (auto r = visit(path, &st, nullptr); !r) return r;
    if (!S_ISDIR(st.st_mode)) return {};
    DIR* d = ::opendir(path.c_str());
    if (!d) {
      core::Error e = core::OsError("open", path, errno);
      return visit(path, &st, &e);
    }
    Frame f{path, {}, 0};
    errno = 0;
    while (dirent* de = ::readdir(d)) {
      std::string n = de->d_name;
      if (n != "." && n != "..") f.names.push_back(std::move(n));
    }
    int err = errno;
    ::closedir(d);
    if (err != 0) {
      core::Error e = core::OsError("readdirent", path, err);
      return visit(path, &st, &e);
    }
    std::sort(f.names.begin(), f.names.end());
    stack.push_back(std::move(f));
    return {};
  };
  if (auto r = enter(root); !r) return r;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.names.size()) {
      stack.pop_back();
      continue;
    }
    std::string child = core::localpath::Join(f.path, f.names[f.next++]);
    if (auto r = enter(child); !r) return r;
  }
  return {};
}

std::string relTarget(const std::string& root, const std::string& path, const std::string& dstRoot) {
  auto rel = core::path::Rel(root, path);
  return core::path::Join(dstRoot, rel ? *rel : core::path::Base(path));
}

// FIFOs, sockets and devices: opening one may block for ever, and they have
// no content to copy.
bool isSpecial(uint32_t mode) { return S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode) || S_ISBLK(mode); }

core::Error notRegular(const std::string& path) { return core::Errorf("open %s: not a regular file", path); }

void logSkip(const std::string& path, const char* why) { core::Log("[SKIP] %s: %q", why, path); }

void noteSkip(TransferResult& res, int& counter, const std::string& path, const char* why) {
  logSkip(path, why);
  counter++;
  if (res.FirstSkipped.empty()) res.FirstSkipped = path;
}

// What a remote entry of a tree is, as the listing describes it, links
// followed once: a tree copies regular files only and never follows a link
// to a directory.
enum class EntryUse { Copy, Special, Link };
EntryUse remoteEntryUse(SSHClient& c, const std::string& path, const FileInfo& fi) {
  if (fi.IsRegular()) return EntryUse::Copy;
  if (!fi.IsLink()) return EntryUse::Special;
  auto st = c.Stat(path);
  if (!st || st->IsDir()) return EntryUse::Link;  // dangling, or a directory
  return isSpecial(st->Mode) ? EntryUse::Special : EntryUse::Copy;
}

// --- temporary names ------------------------------------------------------

constexpr char kTempPrefix[] = ".duet-tmp-";

}  // namespace

// A fresh hidden name inside dir for writing a file beside its final place.
std::string detail::TempName(const std::string& dir) {
  static const char* letters = "abcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<uint64_t> counter{0};
  std::string rnd;
  if (auto r = crypto::RandomBytes(12)) rnd = *r;
  uint64_t v = uint64_t(core::MonotonicMillis()) * 2654435761u ^ uint64_t(::getpid()) ^ (++counter << 20);
  while (rnd.size() < 12) rnd.push_back(char(v >>= 5));
  std::string name = kTempPrefix;
  for (unsigned char b : rnd) name.push_back(letters[b % 36]);
  return core::path::Join(dir, name);
}

namespace {

// Temporaries that a failed transfer could not remove (the connection was
// gone): the error names them, and the next connection to the host removes them.
std::mutex gLeftMu;
std::vector<std::pair<SSHHost, std::string>> gLeft;
constexpr size_t kMaxLeft = 4096;

class Leftovers {
 public:
  explicit Leftovers(const SSHHost& host) : host_(host) {}
  void Add(const std::string& path) {
    core::Log("[JOB] left partial on %s: %s", host_.DisplayName(), path);
    {
      std::lock_guard lk(mu_);
      paths_.push_back(path);
    }
    std::lock_guard lk(gLeftMu);
    if (gLeft.size() < kMaxLeft) gLeft.emplace_back(host_, path);
  }
  core::Error Annotate(const core::Error& e) const {
    std::lock_guard lk(mu_);
    if (paths_.empty()) return e;
    std::string names;
    for (const auto& p : paths_) names += (names.empty() ? "" : ", ") + p;
    return core::Errorf("%w; left partial: %s", e, names);
  }

 private:
  SSHHost host_;
  mutable std::mutex mu_;
  std::vector<std::string> paths_;
};

// A remote temporary of a failed transfer goes; when it cannot, it is named.
void discardRemote(detail::Sftp& s, const std::string& tmp, Leftovers* left) {
  if (s.Remove(tmp)) return;
  if (left) left->Add(tmp);
}

// Puts the finished temporary in the target's place. A server without the
// posix-rename extension cannot rename over an existing name: the old file
// goes aside first and comes back if the new one cannot take its place.
core::Status commitRemote(detail::Sftp& s, const std::string& tmp, const std::string& target) {
  if (s.HasPosixRename()) {
    auto st = s.PosixRename(tmp, target);
    if (st || core::IsNotConnected(st.error())) return st;
    core::Log("[JOB] posix-rename refused, renaming in steps: %v", st.error());
  }
  auto plain = s.Rename(tmp, target);
  if (plain) return {};
  // Only a file is put aside: never a directory that appeared meanwhile.
  auto there = s.Lstat(target);
  if (!there || there->IsDir()) return plain;
  const std::string old = detail::TempName(core::slashpath::Dir(target));
  if (auto st = s.Rename(target, old); !st) return st;
  if (auto st = s.Rename(tmp, target); !st) {
    (void)s.Rename(old, target);
    return st;
  }
  if (auto st = s.Remove(old); !st) core::Log("[JOB] could not remove the replaced file %s: %v", old, st.error());
  return {};
}

// Where a remote file is written: refused over a directory; an existing
// file's permission bits are kept (*perm, -1 for a new file).
core::Status checkRemoteTarget(detail::Sftp& s, const std::string& target, int64_t* perm) {
  *perm = -1;
  auto st = s.Stat(target);
  if (!st) return {};
  if (st->IsDir()) return core::Fail(core::OsError("open", target, EISDIR));
  if (st->IsRegular()) *perm = st->Perm();
  return {};
}

core::Status downloadFile(detail::Sftp& s, const std::string& remotePath, const std::string& localPath,
                          int64_t sizeHint = -1, const BytesFunc& onBytes = {});
core::Status copyBetween(const SSHClientPtr& src, const SSHClientPtr& dst, const std::string& srcPath,
                         const std::string& dstPath, const BytesFunc& onBytes, Leftovers* left);

// The files of a tree go over several at a time: each file costs a few round
// trips of its own (open, the last write, close), which one after another
// would make a tree of small files crawl on a long link. The walk stays on
// the caller's thread and makes each directory before handing out the files
// inside it; the queue is bounded, so a huge tree is never held whole.
class FilePool {
 public:
  FilePool(const core::CancelToken& ctx, const TransferProgressFunc& cb, const BytesFunc& onBytes,
           TransferResult& res)
      : ctx_(ctx), cb_(cb), onBytes_(onBytes), res_(res) {}
  ~FilePool() { (void)Wait(); }
  FilePool(const FilePool&) = delete;
  FilePool& operator=(const FilePool&) = delete;

  // Queues one file (shown to the callback as cbPath); an error once a copy
  // failed or the job was cancelled, so that the walk stops.
  core::Status Add(std::string cbPath, std::function<core::Status()> copy) {
    std::unique_lock lk(mu_);
    space_.wait(lk, [&] { return err_ || q_.size() < kQueued; });
    if (err_) return core::Fail(*err_);
    q_.push_back({std::move(cbPath), std::move(copy)});
    if (threads_.size() < kParallelFiles && threads_.size() < q_.size() + busy_)
      threads_.emplace_back([this] {
        core::EnsureSignalStack();  // a crash here still restores the terminal
        work();
      });
    work_.notify_one();
    return {};
  }
  // For each file's transfer: its bytes add to the tree's, and a big file
  // stops where it is once the job is cancelled, rather than at its end.
  BytesFunc FileBytes() {
    return [this, last = int64_t(0)](int64_t n) mutable -> core::Status {
      if (ctx_.Cancelled()) return core::Fail(core::Cancelled());
      std::lock_guard lk(bytesMu_);
      bytes_ += n - last;
      last = n;
      if (onBytes_) (void)onBytes_(bytes_);
      return {};
    };
  }
  // Waits for the files queued; the first failure, if any.
  core::Status Wait() {
    {
      std::lock_guard lk(mu_);
      closed_ = true;
    }
    work_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
    if (err_) return core::Fail(*err_);
    return {};
  }

 private:
  static constexpr size_t kParallelFiles = 4, kQueued = 64;

  void work() {
    std::unique_lock lk(mu_);
    while (true) {
      work_.wait(lk, [&] { return closed_ || !q_.empty(); });
      if (q_.empty()) return;
      auto job = std::move(q_.front());
      q_.pop_front();
      space_.notify_one();
      if (err_) continue;  // drained after a failure
      if (ctx_.Cancelled()) {
        fail(core::Cancelled());
        continue;
      }
      ++busy_;
      lk.unlock();
      core::Status st = job.second();
      lk.lock();
      --busy_;
      if (!st) {
        fail(st.error());
        continue;
      }
      int n = ++res_.Files;
      if (cb_) cb_(job.first, n);  // under the lock: counts reach the callback in order
    }
  }
  void fail(const core::Error& e) {
    if (!err_) err_ = std::make_unique<core::Error>(e);
    space_.notify_all();
  }

  const core::CancelToken& ctx_;
  const TransferProgressFunc& cb_;
  const BytesFunc& onBytes_;
  TransferResult& res_;
  std::mutex mu_;
  std::condition_variable work_, space_;
  std::deque<std::pair<std::string, std::function<core::Status()>>> q_;
  std::vector<std::thread> threads_;
  size_t busy_ = 0;
  bool closed_ = false;
  std::unique_ptr<core::Error> err_;
  std::mutex bytesMu_;
  int64_t bytes_ = 0;
};

// Directories a tree transfer made, so that a cancelled or failed one leaves
// no empty ones behind (files that arrived whole stay, and keep theirs).
struct MadeDirs {
  std::vector<std::string> paths;
  template <class Rmdir>
  void RemoveEmpty(Rmdir rmdir) {
    for (auto it = paths.rbegin(); it != paths.rend(); ++it) rmdir(*it);
  }
};

core::Status mkdirRemoteTracked(SSHClient& c, detail::Sftp& s, const std::string& dir, MadeDirs& made) {
  auto st = s.Lstat(dir);
  if (st) return c.MkdirAll(dir);
  if (!core::IsNotExist(st.error())) return core::Fail(st.error());
  if (auto r = c.MkdirAll(dir); !r) return r;
  made.paths.push_back(dir);
  return {};
}

core::Status mkdirLocalTracked(const std::string& dir, MadeDirs& made) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) == 0) return core::MkdirAll(dir, 0755);
  if (errno != ENOENT) return core::Fail(core::OsError("lstat", dir, errno));
  if (auto r = core::MkdirAll(dir, 0755); !r) return r;
  made.paths.push_back(dir);
  return {};
}

// makeParent: the remote directory may be missing (a tree's walk has made it).
core::Status uploadFile(SSHClient& c, detail::Sftp& s, const std::string& localPath, const std::string& remotePath,
                        bool makeParent, const BytesFunc& onBytes, Leftovers* left) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  core::UniqueFd fd(::open(localPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.Valid()) return core::Fail(core::Errorf("open local: %w", core::OsError("open", localPath, errno)));
  struct stat lst {};
  if (fstat(fd.Get(), &lst) == 0 && isSpecial(lst.st_mode))
    return core::Fail(core::Errorf("open local: %w", notRegular(localPath)));
  if (S_ISDIR(lst.st_mode))
    return core::Fail(core::Errorf("copy to remote: %w", core::OsError("read", localPath, EISDIR)));
  fcntl(fd.Get(), F_SETFL, fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
  if (makeParent) {
    if (auto st = c.MkdirAll(core::slashpath::Dir(remotePath)); !st)
      return core::Fail(core::Errorf("mkdir remote: %w", st.error()));
  }
  int64_t perm = -1;
  if (auto st = checkRemoteTarget(s, remotePath, &perm); !st)
    return core::Fail(core::Errorf("create remote: %w", st.error()));
  const std::string tmp = detail::TempName(core::slashpath::Dir(remotePath));
  auto h = s.Open(tmp, detail::kOpenWrite | detail::kOpenCreate | detail::kOpenExcl);
  if (!h) return core::Fail(core::Errorf("create remote: %w", h.error()));
  // Errors name the file the user asked for, not its temporary.
  auto st = uploadContent(s, *h, fd.Get(), localPath, remotePath, lst.st_size, onBytes);
  auto closed = s.CloseHandle(*h);
  if (st && !closed) st = closed;
  if (st && perm >= 0) st = s.Chmod(tmp, uint32_t(perm));
  if (st) st = commitRemote(s, tmp, remotePath);
  if (!st) {
    discardRemote(s, tmp, left);
    return core::Fail(core::Errorf("copy to remote: %w", st.error()));
  }
  return {};
}

}  // namespace

core::Status SSHClient::CopyFileToRemote(const std::string& localPath, const std::string& remotePath,
                                         const BytesFunc& onBytes) {
  auto s = impl_->sftp();
  if (!s) return core::Fail(core::NotConnected());
  Leftovers left(Host());
  auto st = uploadFile(*this, *s, localPath, remotePath, true, onBytes, &left);
  if (!st) return core::Fail(left.Annotate(st.error()));
  return {};
}

core::Status SSHClient::CopyFileFromRemote(const std::string& remotePath, const std::string& localPath,
                                           const BytesFunc& onBytes) {
  auto s = impl_->sftp();
  if (!s) return core::Fail(core::NotConnected());
  // Opening a FIFO would stall the server until the connection is given up.
  auto st = s->Stat(remotePath);
  if (st && isSpecial(st->Mode)) return core::Fail(core::Errorf("open remote: %w", notRegular(remotePath)));
  return downloadFile(*s, remotePath, localPath, st ? st->Size : -1, onBytes);
}

namespace {

core::Status downloadFile(detail::Sftp& s, const std::string& remotePath, const std::string& localPath,
                          int64_t sizeHint, const BytesFunc& onBytes) {
  auto h = s.Open(remotePath, detail::kOpenRead);
  if (!h) return core::Fail(core::Errorf("open remote: %w", h.error()));
  struct Closer {
    detail::Sftp& s;
    const std::string& h;
    ~Closer() { (void)s.CloseHandle(h); }
  } closer{s, *h};
  const std::string dir = core::localpath::Dir(localPath);
  if (auto st = core::MkdirAll(dir, 0755); !st) return core::Fail(core::Errorf("mkdir local: %w", st.error()));
  // The old file stays whole until the new one is complete beside it.
  struct stat old {};
  const bool replacing = ::stat(localPath.c_str(), &old) == 0;
  if (replacing && S_ISDIR(old.st_mode))
    return core::Fail(core::Errorf("create local: %w", core::OsError("open", localPath, EISDIR)));
  const std::string tmp = detail::TempName(dir);
  core::UniqueFd fd(::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd.Valid()) return core::Fail(core::Errorf("create local: %w", core::OsError("open", tmp, errno)));
  if (replacing && S_ISREG(old.st_mode)) (void)::fchmod(fd.Get(), old.st_mode & 07777);
  int64_t got = 0;
  auto st = s.ReadAll(
      *h,
      [&](uint64_t off, std::string_view data) -> core::Status {
        if (auto w = pwriteAll(fd.Get(), localPath, off, data); !w) return w;
        got += int64_t(data.size());
        return onBytes ? onBytes(got) : core::Status();
      },
      sizeHint);
  if (st && ::close(fd.Release()) != 0) st = core::Fail(core::OsError("close", tmp, errno));
  if (st && ::rename(tmp.c_str(), localPath.c_str()) != 0)
    st = core::Fail(core::OsError("rename", tmp + " " + localPath, errno));
  if (!st) {
    fd.Reset();
    if (::unlink(tmp.c_str()) == 0) core::Log("[JOB] removed partial download: %s", tmp);
    return core::Fail(core::Errorf("copy from remote: %w", st.error()));
  }
  return {};
}

}  // namespace

core::Status CopyFileBetweenRemotes(const SSHClientPtr& src, const SSHClientPtr& dst, const std::string& srcPath,
                                    const std::string& dstPath, const BytesFunc& onBytes) {
  auto s = src ? src->impl().sftp() : nullptr;
  if (!s) return core::Fail("source client not connected");
  if (!dst || !dst->impl().sftp()) return core::Fail("destination client not connected");
  if (auto st = s->Stat(srcPath); st && isSpecial(st->Mode))
    return core::Fail(core::Errorf("open remote source %s: %w", srcPath, notRegular(srcPath)));
  Leftovers left(dst->Host());
  auto st = copyBetween(src, dst, srcPath, dstPath, onBytes, &left);
  if (!st) return core::Fail(left.Annotate(st.error()));
  return {};
}

namespace {

core::Status copyBetween(const SSHClientPtr& src, const SSHClientPtr& dst, const std::string& srcPath,
                         const std::string& dstPath, const BytesFunc& onBytes, Leftovers* left) {
  auto s = src ? src->impl().sftp() : nullptr;
  if (!s) return core::Fail("source client not connected");
  auto d = dst ? dst->impl().sftp() : nullptr;
  if (!d) return core::Fail("destination client not connected");
  auto in = s->Open(srcPath, detail::kOpenRead);
  if (!in) return core::Fail(core::Errorf("open remote source %s: %w", srcPath, in.error()));
  struct Closer {
    detail::Sftp& s;
    const std::string& h;
    ~Closer() { (void)s.CloseHandle(h); }
  } closeIn{*s, *in};
  std::string parent = core::slashpath::Dir(dstPath);
  if (auto st = dst->MkdirAll(parent); !st)
    return core::Fail(core::Errorf("mkdir remote dest %s: %w", parent, st.error()));
  int64_t perm = -1;
  if (auto st = checkRemoteTarget(*d, dstPath, &perm); !st)
    return core::Fail(core::Errorf("create remote dest %s: %w", dstPath, st.error()));
  const std::string tmp = detail::TempName(parent);
  auto out = d->Open(tmp, detail::kOpenWrite | detail::kOpenCreate | detail::kOpenExcl);
  if (!out) return core::Fail(core::Errorf("create remote dest %s: %w", dstPath, out.error()));
  core::Status st;
  {
    detail::Sftp::Writer w(*d, *out, dstPath);
    int64_t got = 0;
    st = s->ReadAll(*in, [&](uint64_t off, std::string_view data) -> core::Status {
      if (auto wr = w.Write(off, data); !wr) return wr;
      got += int64_t(data.size());
      return onBytes ? onBytes(got) : core::Status();
    });
    auto fin = w.Finish();
    if (st && !fin) st = fin;
  }
  auto closed = d->CloseHandle(*out);
  if (st && !closed) st = closed;
  if (st && perm >= 0) st = d->Chmod(tmp, uint32_t(perm));
  if (st) st = commitRemote(*d, tmp, dstPath);
  if (!st) {
    discardRemote(*d, tmp, left);
    return core::Fail(core::Errorf("copy remote to remote %s → %s: %w", srcPath, dstPath, st.error()));
  }
  return {};
}

// The end of a tree transfer: on failure the empty directories it made go,
// and the error names what could not be removed.
core::Result<TransferResult> finishTree(core::Status walked, FilePool& pool, TransferResult& res, MadeDirs& made,
                                        const Leftovers& left, const std::function<void(const std::string&)>& rmdir) {
  if (auto done = pool.Wait(); walked && !done) walked = done;
  if (walked) return res;
  made.RemoveEmpty(rmdir);
  return core::Fail(left.Annotate(walked.error()));
}

}  // namespace

core::Result<TransferResult> SSHClient::CopyDirToRemoteProgress(const core::CancelToken& ctx,
                                                                 const std::string& localDir,
                                                                 const std::string& remoteDir,
                                                                 const TransferProgressFunc& cb,
                                                                 const BytesFunc& onBytes) {
  auto s = impl_->sftp();
  if (!s) return core::Fail(core::NotConnected());
  TransferResult res;
  FilePool pool(ctx, cb, onBytes, res);
  MadeDirs made;
  Leftovers left(Host());
  auto st = walkLocal(localDir, [&](const std::string& v, const struct stat* st, const core::Error* err) -> core::Status {
    if (err) return core::Fail(*err);
    if (ctx.Cancelled()) return core::Fail(core::Cancelled());
    std::string target = relTarget(localDir, v, remoteDir);
    if (S_ISDIR(st->st_mode)) return mkdirRemoteTracked(*this, *s, target, made);
    if (isSpecial(st->st_mode)) {
      noteSkip(res, res.SkippedSpecial, v, "not a regular file");
      return {};
    }
    if (S_ISLNK(st->st_mode)) {
      // Like sftp put -r: a link is copied as the file it names; a link to a
      // directory or to nothing is left out.
      struct stat to;
      if (::stat(v.c_str(), &to) != 0 || S_ISDIR(to.st_mode)) {
        noteSkip(res, res.SkippedLinks, v, "link to a directory or to nothing");
        return {};
      }
      if (isSpecial(to.st_mode)) {
        noteSkip(res, res.SkippedSpecial, v, "not a regular file");
        return {};
      }
    }
    return pool.Add(target, [this, s, v, target, bytes = pool.FileBytes(), l = &left] {
      return uploadFile(*this, *s, v, target, false, bytes, l);
    });
  });
  return finishTree(st, pool, res, made, left, [&](const std::string& d) { (void)s->Rmdir(d); });
}

core::Result<TransferResult> SSHClient::CopyDirFromRemoteProgress(const core::CancelToken& ctx,
                                                                   const std::string& remoteDir,
                                                                   const std::string& localDir,
                                                                   const TransferProgressFunc& cb,
                                                                   const BytesFunc& onBytes) {
  auto s = impl_->sftp();
  if (!s) return core::Fail(core::NotConnected());
  TransferResult res;
  FilePool pool(ctx, cb, onBytes, res);
  MadeDirs made;
  Leftovers left(Host());
  detail::WalkCounts counts;
  counts.skipLoops = true;
  auto st = detail::WalkTree(*this, remoteDir, [&](const std::string& v, const FileInfo* fi, const core::Error* err) -> core::Status {
    if (ctx.Cancelled()) return core::Fail(core::Cancelled());
    if (err) return core::Fail(*err);
    std::string target = relTarget(remoteDir, v, localDir);
    if (!core::path::IsWithin(localDir, target)) {  // cannot happen with checked names; never write outside
      noteSkip(res, res.SkippedNames, v, "remote name leads outside the target");
      return {};
    }
    if (fi->IsDir()) return mkdirLocalTracked(target, made);
    switch (remoteEntryUse(*this, v, *fi)) {
      case EntryUse::Special: noteSkip(res, res.SkippedSpecial, v, "not a regular file"); return {};
      case EntryUse::Link: noteSkip(res, res.SkippedLinks, v, "link to a directory or to nothing"); return {};
      case EntryUse::Copy: break;
    }
    const int64_t size = fi->IsRegular() ? fi->Size : -1;
    return pool.Add(target, [s, v, target, size, bytes = pool.FileBytes()] {
      return downloadFile(*s, v, target, size, bytes);
    });
  }, nullptr, &counts);
  res.SkippedNames += counts.rejectedNames;
  res.SkippedLoops += counts.loops;
  return finishTree(st, pool, res, made, left, [](const std::string& d) { (void)::rmdir(d.c_str()); });
}

core::Result<TransferResult> CopyDirBetweenRemotesProgress(const core::CancelToken& ctx, const SSHClientPtr& src,
                                                           const SSHClientPtr& dst, const std::string& srcDir,
                                                           const std::string& dstDir, const TransferProgressFunc& cb,
                                                           const BytesFunc& onBytes) {
  auto s = src ? src->impl().sftp() : nullptr;
  if (!s) return core::Fail("source client not connected");
  auto d = dst ? dst->impl().sftp() : nullptr;
  if (!d) return core::Fail("destination client not connected");
  // On one machine, a tree copied below itself would grow as it is walked.
  if (src->SameHostAs(dst))
    if (auto st = detail::CheckNotInside(*s, srcDir, dstDir); !st) return core::Fail(st.error());
  TransferResult res;
  FilePool pool(ctx, cb, onBytes, res);
  MadeDirs made;
  Leftovers left(dst->Host());
  detail::WalkCounts counts;
  counts.skipLoops = true;
  // Two routes to one address may well be one machine: the copy never walks
  // into what it writes.
  const SSHHost& a = src->Host();
  const SSHHost& b = dst->Host();
  if (core::AsciiLower(a.HostName) == core::AsciiLower(b.HostName) && a.Addr().substr(a.HostName.size()) ==
                                                                          b.Addr().substr(b.HostName.size()))
    counts.prune = [dstRoot = core::slashpath::Clean(dstDir)](const std::string& p) {
      return core::slashpath::Clean(p) == dstRoot;
    };
  auto st = detail::WalkTree(*src, srcDir, [&](const std::string& v, const FileInfo* fi, const core::Error* err) -> core::Status {
    if (err) return core::Fail(*err);
    if (ctx.Cancelled()) return core::Fail(core::Cancelled());
    std::string target = relTarget(srcDir, v, dstDir);
    if (fi->IsDir()) return mkdirRemoteTracked(*dst, *d, target, made);
    switch (remoteEntryUse(*src, v, *fi)) {
      case EntryUse::Special: noteSkip(res, res.SkippedSpecial, v, "not a regular file"); return {};
      case EntryUse::Link: noteSkip(res, res.SkippedLinks, v, "link to a directory or to nothing"); return {};
      case EntryUse::Copy: break;
    }
    return pool.Add(v, [src, dst, v, target, bytes = pool.FileBytes(), l = &left] {
      return copyBetween(src, dst, v, target, bytes, l);
    });
  }, nullptr, &counts);
  res.SkippedNames += counts.rejectedNames;
  res.SkippedLoops += counts.loops;
  return finishTree(st, pool, res, made, left, [&](const std::string& dir) { (void)d->Rmdir(dir); });
}

void detail::RemoveLeftovers(SSHClient& c) {
  auto s = c.impl().sftp();
  if (!s) return;
  std::vector<std::string> mine;
  {
    std::lock_guard lk(gLeftMu);
    std::erase_if(gLeft, [&](const auto& e) {
      if (!e.first.SameAs(c.Host())) return false;
      mine.push_back(e.second);
      return true;
    });
  }
  for (const auto& p : mine) {
    if (!core::path::Base(p).starts_with(kTempPrefix)) continue;
    auto st = s->Remove(p);
    core::Log("[REMOTE] partial file of an earlier connection: %s %s", p, st ? "removed" : st.error().Message());
  }
}

}  // namespace remote
