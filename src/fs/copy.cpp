#include "fs/copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <mutex>
#include <vector>

#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/path.h"
#include "core/timefmt.h"
#include "fs/dirread.h"
#include "fs/walk.h"

namespace vfs {

namespace {

using core::CancelToken;
using core::Error;
using core::Fail;
using core::OsError;
using core::Result;
using core::Status;

constexpr int64_t kEmitIntervalMs = 75;
// Large enough to keep up with cp, small enough that a cancel is seen within
// a few milliseconds even on fast storage.
constexpr size_t kChunk = 1 << 20;
constexpr size_t kBufSize = 1 << 20;

struct copyProgressState {
  CancelToken ctx;
  int64_t filesDone = 0;
  int64_t bytesDone = 0;
  TransferStats stats;
  ProgressCallback callback;
  int64_t lastEmit = -1;  // never
  std::string stage = "Scanning files...";
  bool discover = false;
  bool noRange = false;  // copy_file_range cannot serve this copy
  std::unique_ptr<char[]> buf;  // read/write fallback buffer, made on first need
  int64_t skipped = 0;
  std::string firstSkipped;

  void emit(const std::string& path, bool force) {
    if (!callback) return;
    int64_t now = core::MonotonicMillis();
    if (!force && lastEmit >= 0 && now - lastEmit < kEmitIntervalMs) return;
    lastEmit = now;
    CopyProgress p;
    p.FilesDone = filesDone;
    p.FilesTotal = stats.FilesTotal;
    p.BytesDone = bytesDone;
    p.BytesTotal = stats.BytesTotal;
    p.CurrentPath = path;
    p.Stage = stage.empty() ? "Transferring data" : stage;
    p.TotalsKnown = !discover;
    callback(std::move(p));
  }
  void addBytes(int64_t n, const std::string& path) {
    bytesDone += n;
    emit(path, false);
  }
  void discoverFiles(int64_t n, const std::string& path) {
    stats.FilesTotal += n;
    emit(path, false);
  }
  void finishFile(const std::string& path) {
    filesDone++;
    emit(path, true);
  }
};

// Fills in DT_UNKNOWN types (some file systems do not report them).
Status resolveTypes(int dirfd, const std::string& dirPath, std::vector<DirName>& items) {
  for (auto& it : items) {
    if (it.type != DT_UNKNOWN) continue;
    struct stat st;
    if (fstatat(dirfd, it.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return Fail(OsError("lstat", core::path::Join(dirPath, it.name), errno));
    it.type = IFTODT(st.st_mode);
  }
  return {};
}

Result<std::string> readLinkAt(int dirfd, const char* name, const std::string& path) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = readlinkat(dirfd, name, buf.data(), buf.size());
    if (n < 0) return Fail(OsError("readlink", path, errno));
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// Go-like link error: "symlink <old> <new>: <description>".
Error linkError(const std::string& oldname, const std::string& newname, int err) {
  return OsError("symlink", oldname + " " + newname, err);
}

// Streams srcFd into dstFd: copy_file_range in large chunks, read/write when
// the kernel cannot do it for this pair of files.
Status copyContents(int srcFd, int dstFd, int64_t size, const std::string& src, const std::string& dst,
                    copyProgressState& st) {
  bool useRange = !st.noRange;
  int64_t copied = 0;
  for (;;) {
    if (st.ctx.Cancelled()) return Fail(core::Cancelled());
    // The size seen at open is enough to stop without one more call at the
    // end; files that report no size (proc and the like) are read to the end.
    if (size > 0 && copied >= size) return {};
    if (useRange) {
      ssize_t n = copy_file_range(srcFd, nullptr, dstFd, nullptr, kChunk, 0);
      if (n > 0) {
        copied += n;
        st.addBytes(n, src);
        continue;
      }
      if (n == 0) return {};
      int err = errno;
      if (err == EINTR) continue;
      if (err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EBADF ||
          err == EPERM || err == ETXTBSY) {
        // Nothing was copied by the failed call; the read loop carries on
        // from the current offsets. A file system pair that cannot do it
        // will not for the next file either.
        if (err != EINVAL) st.noRange = true;
        useRange = false;
        continue;
      }
      if (err == EIO) return Fail(OsError("read", src, err));
      return Fail(OsError("write", dst, err));
    }
    if (!st.buf) st.buf.reset(new char[kBufSize]);
    ssize_t n = read(srcFd, st.buf.get(), kBufSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(OsError("read", src, errno));
    }
    if (n == 0) return {};
    ssize_t off = 0;
    while (off < n) {
      ssize_t w = write(dstFd, st.buf.get() + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return Fail(OsError("write", dst, errno));
      }
      off += w;
    }
    copied += n;
    st.addBytes(n, src);
  }
}

// Copies [from, to) at the same offsets: copy_file_range, else pread/pwrite.
Status copyRange(int srcFd, int dstFd, int64_t from, int64_t to, const std::string& src, const std::string& dst,
                 copyProgressState& st) {
  loff_t in = from, out = from;
  while (in < to) {
    if (st.ctx.Cancelled()) return Fail(core::Cancelled());
    size_t want = static_cast<size_t>(std::min<int64_t>(to - in, kChunk));
    if (!st.noRange) {
      ssize_t n = copy_file_range(srcFd, &in, dstFd, &out, want, 0);
      if (n > 0) {
        st.addBytes(n, src);
        continue;
      }
      if (n == 0) return {};  // shrank meanwhile
      int err = errno;
      if (err == EINTR) continue;
      if (err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EBADF || err == EPERM ||
          err == ETXTBSY) {
        st.noRange = true;
        continue;
      }
      if (err == EIO) return Fail(OsError("read", src, err));
      return Fail(OsError("write", dst, err));
    }
    if (!st.buf) st.buf.reset(new char[kBufSize]);
    ssize_t n = pread(srcFd, st.buf.get(), std::min(want, kBufSize), in);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(OsError("read", src, errno));
    }
    if (n == 0) return {};
    for (ssize_t off = 0; off < n;) {
      ssize_t w = pwrite(dstFd, st.buf.get() + off, static_cast<size_t>(n - off), out);
      if (w < 0) {
        if (errno == EINTR) continue;
        return Fail(OsError("write", dst, errno));
      }
      off += w;
      out += w;
    }
    in += n;
    st.addBytes(n, src);
  }
  return {};
}

// A file with holes: only its data regions are copied and the holes stay
// holes (neither copy_file_range nor read/write keep them on every file
// system). Holes count as done bytes.
Status copySparse(int srcFd, int dstFd, int64_t size, const std::string& src, const std::string& dst,
                  copyProgressState& st) {
  int64_t pos = 0;
  while (pos < size) {
    if (st.ctx.Cancelled()) return Fail(core::Cancelled());
    off_t data = lseek(srcFd, pos, SEEK_DATA);
    if (data < 0) {
      if (errno != ENXIO) return copyRange(srcFd, dstFd, pos, size, src, dst, st);
      data = size;  // nothing but a hole up to the end
    }
    if (data > size) data = size;
    if (data > pos) st.addBytes(data - pos, src);
    if (data >= size) break;
    off_t hole = lseek(srcFd, data, SEEK_HOLE);
    if (hole < 0 || hole > size) hole = size;
    if (auto s = copyRange(srcFd, dstFd, data, hole, src, dst, st); !s) return s;
    pos = hole;
  }
  if (ftruncate(dstFd, size) != 0) return Fail(OsError("write", dst, errno));
  return {};
}

// copyFile relative to directory fds (AT_FDCWD with full paths works too).
Status copyFileAt(int srcDir, const char* srcName, int dstDir, const char* dstName,
                  const std::string& src, const std::string& dst, copyProgressState& st) {
  if (st.ctx.Cancelled()) return Fail(core::Cancelled());
  // O_NONBLOCK: a FIFO that slipped in after the type check must not block us.
  core::UniqueFd in(openat(srcDir, srcName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!in.Valid()) return Fail(OsError("open", src, errno));
  struct stat sst;
  if (fstat(in.Get(), &sst) != 0) return Fail(OsError("stat", src, errno));
  if (!S_ISREG(sst.st_mode)) return Fail(core::Errorf("copy %s: not a regular file", src));
  core::UniqueFd out(
      openat(dstDir, dstName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, sst.st_mode & 0777));
  if (!out.Valid()) return Fail(OsError("open", dst, errno));
  // Fewer blocks than the size needs: the file has holes worth keeping.
  bool sparse = sst.st_size > 0 && static_cast<int64_t>(sst.st_blocks) * 512 < sst.st_size;
  auto s = sparse ? copySparse(in.Get(), out.Get(), sst.st_size, src, dst, st)
                  : copyContents(in.Get(), out.Get(), sst.st_size, src, dst, st);
  if (s && st.ctx.Cancelled()) s = Fail(core::Cancelled());
  if (!s) {
    out.Reset();
    unlinkat(dstDir, dstName, 0);
    return s;
  }
  if (close(out.Release()) != 0) {
    int err = errno;
    unlinkat(dstDir, dstName, 0);
    return Fail(OsError("close", dst, err));
  }
  st.finishFile(src);
  return {};
}

// Named pipes, sockets and device nodes are recreated as such, never read.
// Inside a tree, one the user may not create (a device node, for anyone but
// root) is left out and counted rather than failing the whole copy.
Status copySpecialAt(int dstDir, const char* dstName, const std::string& src,
                     const std::string& dst, const struct stat& sst, copyProgressState& st, bool inTree) {
  if (st.ctx.Cancelled()) return Fail(core::Cancelled());
  int rc = S_ISFIFO(sst.st_mode)
               ? mkfifoat(dstDir, dstName, sst.st_mode & 0777)
               : mknodat(dstDir, dstName, (sst.st_mode & S_IFMT) | (sst.st_mode & 0777), sst.st_rdev);
  if (rc != 0) {
    int err = errno;
    if (!inTree || err != EPERM) return Fail(OsError("mknod", dst, err));
    core::Log("[SKIP] copy: %s: cannot recreate special file: %s", src, core::ErrnoText(err));
    if (st.skipped++ == 0) st.firstSkipped = src;
  }
  st.finishFile(src);
  return {};
}

// Entries of an open directory for a walk, in name order with their types.
Result<std::vector<DirName>> readLevel(int fd, const std::string& path) {
  auto items = ReadDirNames(fd, path);
  if (!items) return Fail(items.error());
  if (auto s = resolveTypes(fd, path, *items); !s) return Fail(s.error());
  return items;
}

// One directory of a walk: its entries and how far the walk is through them.
struct WalkLevel {
  std::vector<DirName> items;
  size_t next = 0;
  mode_t perm = 0;    // copy: the source's permission bits, applied when done
  bool left = false;  // move: something stays in this source directory
  int round = 0;      // removal: how often the entries were read
};

// Copies a directory tree: both trees are walked with an explicit stack, so
// any depth copies on the worker's stack and within the open-file limit.
class TreeCopier {
 public:
  explicit TreeCopier(copyProgressState& st) : st_(st) {}

  Status run(int srcParent, const char* srcName, int dstParent, const char* dstName, const std::string& src,
             const std::string& dst, mode_t mode) {
    if (st_.ctx.Cancelled()) return Fail(core::Cancelled());
    if (auto s = enter(srcParent, srcName, dstParent, dstName, mode, &src, &dst); !s) return s;
    while (!levels_.empty()) {
      if (st_.ctx.Cancelled()) return Fail(core::Cancelled());
      WalkLevel& l = levels_.back();
      if (l.next == l.items.size()) {
        if (auto s = leave(); !s) return s;
        continue;
      }
      DirName it = std::move(l.items[l.next++]);
      if (auto s = child(it); !s) return s;
    }
    if (st_.ctx.Cancelled()) return Fail(core::Cancelled());
    return {};
  }

 private:
  // Opens a source directory, makes its copy (owner-writable so it can be
  // filled; the source's bits come when it is done) and reads its entries.
  // The root passes its paths; below it they are made only for messages.
  Status enter(int sp, const char* sn, int dp, const char* dn, mode_t mode, const std::string* srcPath,
               const std::string* dstPath) {
    auto srcOf = [&] { return srcPath ? *srcPath : src_.Child(sn); };
    auto dstOf = [&] { return dstPath ? *dstPath : dst_.Child(dn); };
    core::UniqueFd sfd = OpenDirAt(sp, sn);
    if (!sfd.Valid()) return Fail(OsError("open", srcOf(), errno));
    if (mode == 0) {
      struct stat sst;
      if (fstat(sfd.Get(), &sst) != 0) return Fail(OsError("stat", srcOf(), errno));
      mode = sst.st_mode;
    }
    mode_t perm = mode & 0777;
    if (mkdirat(dp, dn, perm | 0700) != 0) return Fail(OsError("mkdir", dstOf(), errno));
    core::UniqueFd dfd = OpenDirAt(dp, dn);
    if (!dfd.Valid()) return Fail(OsError("open", dstOf(), errno));
    if (levels_.empty()) {
      src_.Start(std::move(sfd), *srcPath);
      dst_.Start(std::move(dfd), *dstPath);
    } else {
      src_.Enter(std::move(sfd), sn);
      dst_.Enter(std::move(dfd), dn);
    }
    auto items = readLevel(src_.Fd(), src_.Path());
    if (!items) return Fail(items.error());
    if (st_.discover) {
      int64_t n = std::count_if(items->begin(), items->end(), [](const DirName& i) { return i.type != DT_DIR; });
      if (n > 0) st_.discoverFiles(n, src_.Path());
    }
    levels_.push_back(WalkLevel{std::move(*items), 0, perm});
    return {};
  }

  Status leave() {
    mode_t perm = levels_.back().perm;
    if ((perm & 0700) != 0700) {
      struct stat dst_st;
      if (fstat(dst_.Fd(), &dst_st) == 0) {
        mode_t final = (dst_st.st_mode & 0777 & ~0700u) | (perm & 0700);
        if (fchmod(dst_.Fd(), final) != 0) return Fail(OsError("chmod", dst_.Path(), errno));
      }
    }
    levels_.pop_back();
    if (auto s = src_.Leave(); !s) return s;
    return dst_.Leave();
  }

  Status child(const DirName& it) {
    const char* name = it.name.c_str();
    const int sfd = src_.Fd(), dfd = dst_.Fd();
    unsigned char type = it.type;
    struct stat cst {};
    if (type != DT_LNK && type != DT_REG) {
      if (fstatat(sfd, name, &cst, AT_SYMLINK_NOFOLLOW) != 0) return Fail(OsError("lstat", src_.Child(name), errno));
      type = IFTODT(cst.st_mode);
    }
    if (type == DT_DIR) return enter(sfd, name, dfd, name, cst.st_mode, nullptr, nullptr);
    std::string csrc = src_.Child(name);
    if (type == DT_LNK) {
      auto text = readLinkAt(sfd, name, csrc);
      if (!text) return Fail(text.error());
      if (symlinkat(text->c_str(), dfd, name) != 0) return Fail(linkError(*text, dst_.Child(name), errno));
      st_.finishFile(csrc);
      return {};
    }
    if (type == DT_REG) return copyFileAt(sfd, name, dfd, name, csrc, dst_.Child(name), st_);
    return copySpecialAt(dfd, name, csrc, dst_.Child(name), cst, st_, true);
  }

  copyProgressState& st_;
  DirChain src_, dst_;
  std::vector<WalkLevel> levels_;
};

// Removes a tree with an explicit stack, checking the cancellation between
// entries; onRemoved hears the running count of removed entries.
class TreeRemover {
 public:
  TreeRemover(bool force, const CancelToken& ctx, const RemoveCallback& onRemoved)
      : force_(force), ctx_(ctx), onRemoved_(onRemoved) {}

  Status run(int parent, const std::string& name, const std::string& path) {
    if (ctx_.Cancelled()) return Fail(core::Cancelled());
    bool gone = false;
    core::UniqueFd fd;
    if (auto s = unlinkOrOpen(parent, name.c_str(), [&] { return path; }, gone, fd); !s || gone) return s;
    chain_.Start(std::move(fd), path);
    if (auto s = load(); !s) return s;
    while (!levels_.empty()) {
      if (ctx_.Cancelled()) return Fail(core::Cancelled());
      WalkLevel& l = levels_.back();
      if (l.next == l.items.size()) {
        // Entries are read again until the directory is empty, so entries
        // that appear while removing do not make it fail.
        if (!l.items.empty() && ++l.round < 3) {
          if (auto s = reload(l); !s) return s;
          if (!l.items.empty()) continue;
        }
        levels_.pop_back();
        if (levels_.empty()) break;
        std::string dirName(chain_.Name());
        if (auto s = chain_.Leave(); !s) return s;
        if (unlinkat(chain_.Fd(), dirName.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
          return Fail(OsError("remove", chain_.Child(dirName), errno));
        removed();
        continue;
      }
      std::string n = std::move(l.items[l.next++].name);
      if (auto s = unlinkOrOpen(chain_.Fd(), n.c_str(), [&] { return chain_.Child(n); }, gone, fd); !s) return s;
      if (gone) continue;
      chain_.Enter(std::move(fd), n);
      if (auto s = load(); !s) return s;
    }
    if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
      return Fail(OsError("remove", path, errno));
    removed();
    return {};
  }

 private:
  // Unlinks a non-directory (gone), or opens the directory to empty it.
  template <class PathFn>
  Status unlinkOrOpen(int parent, const char* name, PathFn pathOf, bool& gone, core::UniqueFd& fd) {
    gone = true;
    if (unlinkat(parent, name, 0) == 0) {
      removed();
      return {};
    }
    int err = errno;
    if (err == ENOENT) return {};
    if (err != EISDIR && err != EPERM) return Fail(OsError("remove", pathOf(), err));
    fd = OpenDirAt(parent, name);
    if (!fd.Valid() && force_ && errno == EACCES) {
      fchmodat(parent, name, 0700, 0);
      fd = OpenDirAt(parent, name);
    }
    if (!fd.Valid()) {
      int e = errno;
      if (e == ENOENT) return {};
      // Not a directory after all: report the unlink failure.
      if (e == ENOTDIR || e == ELOOP) return Fail(OsError("remove", pathOf(), err));
      return Fail(OsError("open", pathOf(), e));
    }
    if (force_) fchmod(fd.Get(), 0700);
    gone = false;
    return {};
  }

  Status reload(WalkLevel& l) {
    auto items = ReadDirNames(chain_.Fd(), chain_.Path());
    if (!items) return Fail(items.error());
    l.items = std::move(*items);
    l.next = 0;
    return {};
  }

  Status load() {
    levels_.emplace_back();
    return reload(levels_.back());
  }

  void removed() {
    ++count_;
    if (onRemoved_) onRemoved_(count_);
  }

  bool force_;
  const CancelToken& ctx_;
  const RemoveCallback& onRemoved_;
  DirChain chain_;
  std::vector<WalkLevel> levels_;
  int64_t count_ = 0;
};

// Longest existing prefix resolved through links, the rest appended.
std::string resolveExisting(const std::string& p) {
  auto abs = core::localpath::Abs(p);
  std::string cur = abs ? *abs : core::path::Clean(p);
  std::string rest;
  for (;;) {
    char* r = realpath(cur.c_str(), nullptr);
    if (r) {
      std::string out(r);
      free(r);
      return rest.empty() ? out : core::path::Join(out, rest);
    }
    std::string parent = core::path::Dir(cur);
    if (parent == cur) return core::path::Join(cur, rest);
    rest = rest.empty() ? core::path::Base(cur) : core::path::Join(core::path::Base(cur), rest);
    cur = parent;
  }
}

// The refusals shared by copy and move, before anything is written. Sets
// replace when an existing target is to be replaced (nothing is removed here).
Status checkTarget(const CancelToken& ctx, const std::string& source, const std::string& targetDir,
                   const std::string& target, bool overwrite, bool& replace) {
  replace = false;
  auto same = samePath(source, target);
  if (!same) return Fail(same.error());
  // The same entry reached through a linked directory counts as the same path:
  // replacing it would delete the source.
  if (*same || (resolveExisting(core::path::Dir(source)) == resolveExisting(targetDir) &&
                core::path::Base(source) == core::path::Base(target)))
    return Fail(core::Errorf("source and target are the same: %s", target));
  struct stat sst;
  if (lstat(source.c_str(), &sst) == 0 && S_ISDIR(sst.st_mode)) {
    if (auto s = checkNotInside(source, targetDir); !s) return s;
  }
  if (ctx.Cancelled()) return Fail(core::Cancelled());
  auto exists = PathExists(target);
  if (!exists) return Fail(exists.error());
  if (*exists) {
    if (!overwrite) return Fail(ErrOverwrite(target));
    if (core::path::IsWithin(resolveExisting(target), resolveExisting(source)))
      return Fail(core::Errorf("cannot replace %s: it holds the source", target));
    if (lstat(source.c_str(), &sst) != 0)
      return Fail(core::Errorf("stat %s: %w", source, OsError("lstat", source, errno)));
    replace = true;
  }
  return {};
}

bool isDirAt(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Puts the finished copy at temp in the place of target. A non-directory
// over a non-directory is one atomic rename; otherwise the two are swapped
// in one step where the file system can, or the old one is moved aside
// first, and the old one is then removed.
Status replaceWith(const std::string& temp, const std::string& target) {
  if (!isDirAt(temp) && !isDirAt(target)) {
    if (rename(temp.c_str(), target.c_str()) != 0)
      return Fail(OsError("rename", temp + " " + target, errno));
    return {};
  }
  std::string old = temp;
  if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    int err = errno;
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP)
      return Fail(OsError("rename", temp + " " + target, err));
    old = tempSibling(core::path::Dir(target));
    if (rename(target.c_str(), old.c_str()) != 0) return Fail(OsError("rename", target + " " + old, errno));
    if (rename(temp.c_str(), target.c_str()) != 0) {
      err = errno;
      rename(old.c_str(), target.c_str());
      return Fail(OsError("rename", temp + " " + target, err));
    }
  }
  if (auto s = removeAll(old, true); !s) return Fail(core::Errorf("remove replaced %s: %w", target, s.error()));
  return {};
}

// After a copy across file systems: deletes from the source what the copy
// holds (same name, same type) and the directories left empty. Entries that
// are not in the copy (they appeared during the move, or were left out) stay;
// kept names the first directory that still holds some.
Status removeCopied(core::UniqueFd sfd, core::UniqueFd dfd, const std::string& path, const std::string& copy,
                    std::string& kept) {
  DirChain src, dst;
  src.Start(std::move(sfd), path);
  dst.Start(std::move(dfd), copy);
  std::vector<WalkLevel> levels;
  auto load = [&]() -> Status {
    auto items = readLevel(src.Fd(), src.Path());
    if (!items) return Fail(items.error());
    levels.push_back(WalkLevel{std::move(*items)});
    return {};
  };
  if (auto s = load(); !s) return s;
  while (!levels.empty()) {
    WalkLevel& l = levels.back();
    if (l.next == l.items.size()) {
      if (l.left && kept.empty()) kept = src.Path();
      levels.pop_back();
      if (levels.empty()) break;
      std::string name(src.Name());
      if (auto s = src.Leave(); !s) return s;
      if (auto s = dst.Leave(); !s) return s;
      if (unlinkat(src.Fd(), name.c_str(), AT_REMOVEDIR) != 0) {
        if (errno != ENOTEMPTY && errno != EEXIST) return Fail(OsError("remove", src.Child(name), errno));
        levels.back().left = true;
      }
      continue;
    }
    const DirName it = std::move(l.items[l.next++]);
    const char* name = it.name.c_str();
    struct stat dst_st;
    if (fstatat(dst.Fd(), name, &dst_st, AT_SYMLINK_NOFOLLOW) != 0 || IFTODT(dst_st.st_mode) != it.type) {
      l.left = true;
      continue;
    }
    if (it.type == DT_DIR) {
      core::UniqueFd cs = OpenDirAt(src.Fd(), name);
      if (!cs.Valid()) return Fail(OsError("open", src.Child(name), errno));
      core::UniqueFd cd = OpenDirAt(dst.Fd(), name);
      if (!cd.Valid()) {
        l.left = true;
        continue;
      }
      src.Enter(std::move(cs), it.name);
      dst.Enter(std::move(cd), it.name);
      if (auto s = load(); !s) return s;
      continue;
    }
    if (unlinkat(src.Fd(), name, 0) != 0 && errno != ENOENT) return Fail(OsError("remove", src.Child(name), errno));
  }
  return {};
}

// What a walked tree holds below its root.
struct TreeCount {
  int64_t files = 0;  // every entry that is not a directory
  int64_t bytes = 0;  // sizes of the regular files
  int64_t dirs = 0;
};

Status countTree(core::UniqueFd fd, const std::string& path, TreeCount& out, const CancelToken& ctx) {
  DirChain chain;
  chain.Start(std::move(fd), path);
  return WalkBelow(
      chain, ctx, readLevel,
      [&](const DirName& it) -> Result<bool> {
        if (it.type == DT_DIR) {
          out.dirs++;
          return true;
        }
        out.files++;
        struct stat st;
        if (it.type == DT_REG && fstatat(chain.Fd(), it.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode))
          out.bytes += st.st_size;
        return false;
      },
      [] {});
}

}  // namespace

core::Error ErrOverwrite(const std::string& path) {
  return core::Errorf("target already exists: %s", path);
}

core::Result<bool> PathExists(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return Fail(OsError("lstat", path, errno));
}

core::Result<bool> samePath(const std::string& a, const std::string& b) {
  auto aa = core::localpath::Abs(a);
  if (!aa) return Fail(aa.error());
  auto bb = core::localpath::Abs(b);
  if (!bb) return Fail(bb.error());
  return *aa == *bb;
}

core::Status removeAll(const std::string& path, bool force) { return removeTree(path, force, {}, {}); }

core::Status removeTree(const std::string& path, bool force, const core::CancelToken& ctx,
                        const RemoveCallback& onRemoved) {
  std::string clean = core::path::Clean(path);
  std::string parent = core::path::Dir(clean);
  std::string base = core::path::Base(clean);
  if (base == "/" || base == "." || base == "..") return Fail(OsError("remove", clean, EINVAL));
  core::UniqueFd pfd(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!pfd.Valid()) {
    if (errno == ENOENT) return {};
    return Fail(OsError("open", parent, errno));
  }
  return TreeRemover(force, ctx, onRemoved).run(pfd.Get(), base, clean);
}

core::Status checkNotInside(const std::string& source, const std::string& targetDir) {
  std::string s = resolveExisting(source);
  std::string t = resolveExisting(targetDir);
  if (core::path::IsWithin(s, t))
    return Fail(core::Errorf("cannot copy or move a directory into itself: %s", targetDir));
  return {};
}

core::Result<TransferStats> CopyStats(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return Fail(core::Errorf("stat %s: %w", path, OsError("lstat", path, errno)));
  if (S_ISLNK(st.st_mode)) return TransferStats{1, 0};
  if (!S_ISDIR(st.st_mode)) return TransferStats{1, static_cast<int64_t>(st.st_size)};
  core::UniqueFd fd = OpenDirAt(AT_FDCWD, path.c_str());
  if (!fd.Valid()) return Fail(OsError("open", path, errno));
  TreeCount out;
  if (auto s = countTree(std::move(fd), path, out, {}); !s) return Fail(s.error());
  return TransferStats{out.files, out.bytes};
}

core::Result<int64_t> CountEntries(const std::string& path, const core::CancelToken& ctx) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return 0;
    return Fail(core::Errorf("stat %s: %w", path, OsError("lstat", path, errno)));
  }
  if (!S_ISDIR(st.st_mode)) return 1;
  core::UniqueFd fd = OpenDirAt(AT_FDCWD, path.c_str());
  if (!fd.Valid()) return Fail(OsError("open", path, errno));
  TreeCount out;
  if (auto s = countTree(std::move(fd), path, out, ctx); !s) return Fail(s.error());
  return 1 + out.files + out.dirs;
}

std::string tempSibling(const std::string& dir) {
  static const char* letters = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char rnd[12];
  if (getrandom(rnd, sizeof rnd, 0) != static_cast<ssize_t>(sizeof rnd)) {
    uint64_t v = static_cast<uint64_t>(core::MonotonicMillis()) * 2654435761u ^ static_cast<uint64_t>(getpid());
    for (auto& b : rnd) b = static_cast<unsigned char>(v >>= 5);
  }
  std::string name = ".duet-tmp-";
  for (unsigned char b : rnd) name.push_back(letters[b % 36]);
  return core::path::Join(dir, name);
}

namespace {
std::mutex g_pendingMu;
std::vector<std::string>& pendingTemps() {
  static auto* v = new std::vector<std::string>();  // never destroyed: the end may come from any thread
  return *v;
}
}  // namespace

PendingTemp::PendingTemp(std::string path) : path_(std::move(path)) {
  std::lock_guard lk(g_pendingMu);
  pendingTemps().push_back(path_);
}

PendingTemp::~PendingTemp() {
  std::lock_guard lk(g_pendingMu);
  auto& v = pendingTemps();
  if (auto it = std::find(v.begin(), v.end(), path_); it != v.end()) v.erase(it);
}

void RemovePendingTemps() {
  std::lock_guard lk(g_pendingMu);
  for (const auto& p : pendingTemps()) removeAll(p, true);
  pendingTemps().clear();
}

std::string CopyResult::Notice() const {
  if (Skipped == 0) return {};
  return core::Format("Copied with %d %s skipped: %s", Skipped, Skipped == 1 ? "entry" : "entries", FirstSkipped);
}

core::Result<CopyResult> CopyPathWithProgressContext(const core::CancelToken& ctx,
                                                     const std::string& sourcePath,
                                                     const std::string& targetDir, bool overwrite,
                                                     TransferStats stats,
                                                     const ProgressCallback& callback) {
  struct stat sst;
  if (lstat(sourcePath.c_str(), &sst) != 0)
    return Fail(core::Errorf("stat %s: %w", sourcePath, OsError("lstat", sourcePath, errno)));
  std::string target = core::path::Join(targetDir, core::path::Base(sourcePath));
  bool replace = false;
  if (auto s = checkTarget(ctx, sourcePath, targetDir, target, overwrite, replace); !s) return Fail(s.error());
  // Replacing: the copy is made beside the old target and swapped in at the
  // end. Messages still name the target.
  const std::string writeAt = replace ? tempSibling(targetDir) : target;
  std::optional<PendingTemp> pending;
  if (replace) pending.emplace(writeAt);

  copyProgressState st;
  st.ctx = ctx;
  st.stats = stats;
  st.callback = callback;
  st.discover = stats.FilesTotal == 0;
  st.emit(sourcePath, true);
  st.stage = "Copying files...";

  if (S_ISLNK(sst.st_mode)) {
    auto text = readLinkAt(AT_FDCWD, sourcePath.c_str(), sourcePath);
    if (!text) return Fail(text.error());
    if (symlink(text->c_str(), writeAt.c_str()) != 0) return Fail(linkError(*text, target, errno));
    st.filesDone++;
  } else if (S_ISDIR(sst.st_mode)) {
    if (auto s = core::MkdirAll(targetDir, 0755); !s) return Fail(s.error());
    auto s = TreeCopier(st).run(AT_FDCWD, sourcePath.c_str(), AT_FDCWD, writeAt.c_str(), sourcePath, target,
                                sst.st_mode);
    if (s && ctx.Cancelled()) s = Fail(core::Cancelled());
    if (!s) {
      // A tree that was never created must not take an unrelated one with it.
      if (!(s.error().Kind() == core::ErrKind::Exist && s.error().Message().starts_with("mkdir")))
        removeAll(writeAt, true);
      return Fail(s.error());
    }
  } else {
    Status s;
    if (S_ISREG(sst.st_mode)) {
      s = copyFileAt(AT_FDCWD, sourcePath.c_str(), AT_FDCWD, writeAt.c_str(), sourcePath, target, st);
    } else {
      s = copySpecialAt(AT_FDCWD, writeAt.c_str(), sourcePath, target, sst, st, false);
    }
    if (!s) return Fail(s.error());
  }
  if (replace) {
    Status s = ctx.Cancelled() ? Status(Fail(core::Cancelled())) : replaceWith(writeAt, target);
    if (!s) {
      removeAll(writeAt, true);
      return Fail(s.error());
    }
  }
  st.emit(sourcePath, true);
  return CopyResult{target, st.skipped, st.firstSkipped};
}

core::Result<CopyResult> MovePathWithProgressContext(const core::CancelToken& ctx,
                                                     const std::string& sourcePath,
                                                     const std::string& targetDir, bool overwrite,
                                                     TransferStats stats,
                                                     const ProgressCallback& callback) {
  std::string target = core::path::Join(targetDir, core::path::Base(sourcePath));
  bool replace = false;
  if (auto s = checkTarget(ctx, sourcePath, targetDir, target, overwrite, replace); !s) return Fail(s.error());
  auto done = [&](const char* stage) {
    if (!callback) return;
    CopyProgress p;
    p.FilesDone = p.FilesTotal = stats.FilesTotal;
    p.BytesDone = p.BytesTotal = stats.BytesTotal;
    p.CurrentPath = sourcePath;
    p.Stage = stage;
    callback(std::move(p));
  };
  // A directory on either side cannot simply be renamed over: the old target
  // goes aside first and comes back if the rename fails.
  std::string aside;
  if (replace && (isDirAt(sourcePath) || isDirAt(target))) {
    aside = tempSibling(targetDir);
    if (rename(target.c_str(), aside.c_str()) != 0) return Fail(OsError("rename", target + " " + aside, errno));
  }
  if (rename(sourcePath.c_str(), target.c_str()) == 0) {
    if (!aside.empty()) {
      if (auto s = removeAll(aside, true); !s) return Fail(core::Errorf("remove replaced %s: %w", target, s.error()));
    }
    done("Move completed");
    CopyResult moved;
    moved.Path = target;
    return moved;
  }
  int err = errno;
  if (!aside.empty()) rename(aside.c_str(), target.c_str());
  if (err != EXDEV) return Fail(OsError("rename", sourcePath + " " + target, err));
  auto copied = CopyPathWithProgressContext(ctx, sourcePath, targetDir, overwrite, stats, callback);
  if (!copied) return copied;
  if (ctx.Cancelled()) {
    removeAll(copied->Path, true);
    return Fail(core::Cancelled());
  }
  done("Finalizing move");
  struct stat sst;
  if (lstat(sourcePath.c_str(), &sst) != 0) return copied;
  if (!S_ISDIR(sst.st_mode)) {
    if (unlink(sourcePath.c_str()) != 0 && errno != ENOENT) return Fail(OsError("remove", sourcePath, errno));
    return copied;
  }
  core::UniqueFd sfd = OpenDirAt(AT_FDCWD, sourcePath.c_str());
  if (!sfd.Valid()) return Fail(OsError("open", sourcePath, errno));
  core::UniqueFd dfd = OpenDirAt(AT_FDCWD, copied->Path.c_str());
  if (!dfd.Valid()) return Fail(OsError("open", copied->Path, errno));
  std::string kept;
  if (auto s = removeCopied(std::move(sfd), std::move(dfd), sourcePath, copied->Path, kept); !s)
    return Fail(s.error());
  if (kept.empty() && rmdir(sourcePath.c_str()) != 0) {
    if (errno != ENOTEMPTY && errno != EEXIST) return Fail(OsError("remove", sourcePath, errno));
    kept = sourcePath;
  }
  if (!kept.empty()) return Fail(core::Errorf("cannot remove %s: it holds entries that were not moved", kept));
  return copied;
}

}  // namespace vfs
