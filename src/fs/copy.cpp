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
#include <vector>

#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/path.h"
#include "core/timefmt.h"
#include "fs/dirread.h"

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

Status copyDirAt(int srcParent, const char* srcName, int dstParent, const char* dstName,
                 const std::string& src, const std::string& dst, mode_t mode,
                 copyProgressState& st);

// One child of a directory being copied.
Status copyChild(int srcFd, int dstFd, const DirName& it, const std::string& src,
                 const std::string& dst, copyProgressState& st) {
  const char* name = it.name.c_str();
  std::string csrc = core::path::Join(src, it.name);
  std::string cdst = core::path::Join(dst, it.name);
  switch (it.type) {
    case DT_LNK: {
      auto text = readLinkAt(srcFd, name, csrc);
      if (!text) return Fail(text.error());
      if (symlinkat(text->c_str(), dstFd, name) != 0) return Fail(linkError(*text, cdst, errno));
      st.finishFile(csrc);
      return {};
    }
    case DT_REG:
      return copyFileAt(srcFd, name, dstFd, name, csrc, cdst, st);
    default:
      break;
  }
  struct stat cst;
  if (fstatat(srcFd, name, &cst, AT_SYMLINK_NOFOLLOW) != 0) return Fail(OsError("lstat", csrc, errno));
  if (S_ISDIR(cst.st_mode)) return copyDirAt(srcFd, name, dstFd, name, csrc, cdst, cst.st_mode, st);
  if (S_ISREG(cst.st_mode)) return copyFileAt(srcFd, name, dstFd, name, csrc, cdst, st);
  if (S_ISLNK(cst.st_mode)) {
    DirName l{it.name, DT_LNK};
    return copyChild(srcFd, dstFd, l, src, dst, st);
  }
  return copySpecialAt(dstFd, name, csrc, cdst, cst, st, true);
}

Status copyDirAt(int srcParent, const char* srcName, int dstParent, const char* dstName,
                 const std::string& src, const std::string& dst, mode_t mode,
                 copyProgressState& st) {
  if (st.ctx.Cancelled()) return Fail(core::Cancelled());
  core::UniqueFd sfd(openat(srcParent, srcName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sfd.Valid()) return Fail(OsError("open", src, errno));
  if (mode == 0) {
    struct stat sst;
    if (fstat(sfd.Get(), &sst) != 0) return Fail(OsError("stat", src, errno));
    mode = sst.st_mode;
  }
  // Made owner-writable so it can be filled; the source's bits come after.
  mode_t perm = mode & 0777;
  if (mkdirat(dstParent, dstName, perm | 0700) != 0) return Fail(OsError("mkdir", dst, errno));
  core::UniqueFd dfd(openat(dstParent, dstName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dfd.Valid()) return Fail(OsError("open", dst, errno));

  auto items = ReadDirNames(sfd.Get(), src);
  if (!items) return Fail(items.error());
  if (auto s = resolveTypes(sfd.Get(), src, *items); !s) return s;
  if (st.discover) {
    int64_t n = std::count_if(items->begin(), items->end(),
                              [](const DirName& i) { return i.type != DT_DIR; });
    if (n > 0) st.discoverFiles(n, src);
  }
  for (const auto& it : *items) {
    if (st.ctx.Cancelled()) return Fail(core::Cancelled());
    if (auto s = copyChild(sfd.Get(), dfd.Get(), it, src, dst, st); !s) return s;
  }
  if ((perm & 0700) != 0700) {
    struct stat dst_st;
    if (fstat(dfd.Get(), &dst_st) == 0) {
      mode_t final = (dst_st.st_mode & 0777 & ~0700u) | (perm & 0700);
      if (fchmod(dfd.Get(), final) != 0) return Fail(OsError("chmod", dst, errno));
    }
  }
  if (st.ctx.Cancelled()) return Fail(core::Cancelled());
  return {};
}

Status removeAt(int parent, const std::string& name, const std::string& path, bool force) {
  if (unlinkat(parent, name.c_str(), 0) == 0) return {};
  int err = errno;
  if (err == ENOENT) return {};
  if (err != EISDIR && err != EPERM) return Fail(OsError("remove", path, err));
  core::UniqueFd fd(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid() && force && errno == EACCES) {
    fchmodat(parent, name.c_str(), 0700, 0);
    fd = core::UniqueFd(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!fd.Valid()) {
    int e = errno;
    if (e == ENOENT) return {};
    // Not a directory after all: report the unlink failure.
    if (e == ENOTDIR || e == ELOOP) return Fail(OsError("remove", path, err));
    return Fail(OsError("open", path, e));
  }
  if (force) fchmod(fd.Get(), 0700);
  // Entries are re-read until the directory is empty, so entries that appear
  // while removing do not make it fail.
  for (int round = 0; round < 3; round++) {
    auto items = ReadDirNames(fd.Get(), path);
    if (!items) return Fail(items.error());
    if (items->empty()) break;
    for (const auto& it : *items) {
      auto s = removeAt(fd.Get(), it.name, core::path::Join(path, it.name), force);
      if (!s) return s;
    }
  }
  if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
    return Fail(OsError("remove", path, errno));
  return {};
}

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
Status removeCopied(int sfd, int dfd, const std::string& path, std::string& kept) {
  auto items = ReadDirNames(sfd, path);
  if (!items) return Fail(items.error());
  if (auto s = resolveTypes(sfd, path, *items); !s) return s;
  bool left = false;
  for (const auto& it : *items) {
    const char* name = it.name.c_str();
    std::string child = core::path::Join(path, it.name);
    struct stat dst;
    if (fstatat(dfd, name, &dst, AT_SYMLINK_NOFOLLOW) != 0 || IFTODT(dst.st_mode) != it.type) {
      left = true;
      continue;
    }
    if (it.type == DT_DIR) {
      core::UniqueFd cs(openat(sfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!cs.Valid()) return Fail(OsError("open", child, errno));
      core::UniqueFd cd(openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!cd.Valid()) {
        left = true;
        continue;
      }
      if (auto s = removeCopied(cs.Get(), cd.Get(), child, kept); !s) return s;
      if (unlinkat(sfd, name, AT_REMOVEDIR) != 0) {
        if (errno != ENOTEMPTY && errno != EEXIST) return Fail(OsError("remove", child, errno));
        left = true;
      }
      continue;
    }
    if (unlinkat(sfd, name, 0) != 0 && errno != ENOENT) return Fail(OsError("remove", child, errno));
  }
  if (left && kept.empty()) kept = path;
  return {};
}

// Counts a walked directory: every non-directory below it is one file, and
// regular files add their sizes.
Status countTree(int fd, const std::string& path, TransferStats& out) {
  auto items = ReadDirNames(fd, path);
  if (!items) return Fail(items.error());
  if (auto s = resolveTypes(fd, path, *items); !s) return s;
  for (const auto& it : *items) {
    if (it.type != DT_DIR) {
      out.FilesTotal++;
      struct stat st;
      if (it.type == DT_REG && fstatat(fd, it.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        out.BytesTotal += st.st_size;
      continue;
    }
    std::string child = core::path::Join(path, it.name);
    core::UniqueFd cfd(openat(fd, it.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!cfd.Valid()) return Fail(OsError("open", child, errno));
    if (auto s = countTree(cfd.Get(), child, out); !s) return s;
  }
  return {};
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

core::Status removeAll(const std::string& path, bool force) {
  std::string clean = core::path::Clean(path);
  std::string parent = core::path::Dir(clean);
  std::string base = core::path::Base(clean);
  if (base == "/" || base == "." || base == "..") return Fail(OsError("remove", clean, EINVAL));
  core::UniqueFd pfd(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!pfd.Valid()) {
    if (errno == ENOENT) return {};
    return Fail(OsError("open", parent, errno));
  }
  return removeAt(pfd.Get(), base, clean, force);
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
  core::UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) return Fail(OsError("open", path, errno));
  TransferStats out;
  if (auto s = countTree(fd.Get(), path, out); !s) return Fail(s.error());
  return out;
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
    auto s = copyDirAt(AT_FDCWD, sourcePath.c_str(), AT_FDCWD, writeAt.c_str(), sourcePath, target,
                       sst.st_mode, st);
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
  core::UniqueFd sfd(open(sourcePath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sfd.Valid()) return Fail(OsError("open", sourcePath, errno));
  core::UniqueFd dfd(open(copied->Path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dfd.Valid()) return Fail(OsError("open", copied->Path, errno));
  std::string kept;
  if (auto s = removeCopied(sfd.Get(), dfd.Get(), sourcePath, kept); !s) return Fail(s.error());
  if (kept.empty() && rmdir(sourcePath.c_str()) != 0) {
    if (errno != ENOTEMPTY && errno != EEXIST) return Fail(OsError("remove", sourcePath, errno));
    kept = sourcePath;
  }
  if (!kept.empty()) return Fail(core::Errorf("cannot remove %s: it holds entries that were not moved", kept));
  return copied;
}

}  // namespace vfs
