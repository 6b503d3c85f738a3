#include "fs/ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "core/file.h"
#include "core/format.h"
#include "core/path.h"
#include "core/timefmt.h"
#include "fs/copy.h"

namespace vfs {

namespace {

using core::Fail;
using core::OsError;

// rename that refuses to replace an existing entry where the file system
// supports it, so a name taken between our check and the rename is kept.
int renameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  return rename(from.c_str(), to.c_str());
}

// The path goes in as written, except that "%", control characters and every
// byte from 0x80 up are percent-encoded: a name holding a line break would
// otherwise add lines of its own to the info file, other trash tools read the
// file as UTF-8 and fail on any other byte, and they decode "%XX" on restore.
std::string trashInfoPath(std::string_view path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    if (c == '%' || c < 0x20 || c >= 0x7F) {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// original: the absolute path, or for a top directory's trash the path
// relative to that directory.
core::Status writeTrashInfo(const std::string& infoPath, const std::string& original) {
  std::string text = core::Format("[Trash Info]\nPath=%s\nDeletionDate=%s\n", trashInfoPath(original),
                                  core::FormatLocal(core::Timestamp::Now(), "%Y-%m-%dT%H:%M:%S"));
  core::UniqueFd fd(open(infoPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.Valid()) return Fail(OsError("open", infoPath, errno));
  fchmod(fd.Get(), 0600);
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = write(fd.Get(), text.data() + off, text.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(OsError("write", infoPath, errno));
    }
    off += static_cast<size_t>(n);
  }
  if (close(fd.Release()) != 0) return Fail(OsError("close", infoPath, errno));
  return {};
}

}  // namespace

namespace {

// One trash directory: its root (holding files/ and info/), and the top
// directory of its file system when it is not the home trash (info paths
// are then written relative to it).
struct TrashDir {
  std::string root;
  std::string topdir;
};

// The top directory of the file system holding path: the highest directory
// above it still on its device.
std::string mountTop(const std::string& abs, dev_t dev) {
  std::string cur = core::path::Dir(abs);
  for (;;) {
    std::string up = core::path::Dir(cur);
    struct stat st;
    if (up == cur || lstat(up.c_str(), &st) != 0 || st.st_dev != dev) return cur;
    cur = up;
  }
}

// A directory of ours that is no link: made 0700 when missing.
bool ownDir(const std::string& p) {
  if (mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  return lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid();
}

// The trash of a top directory, as file managers following the freedesktop
// rules look for it: $topdir/.Trash/$uid when $topdir/.Trash is a sticky
// directory that is no link, else $topdir/.Trash-$uid.
std::optional<TrashDir> topdirTrash(const std::string& topdir) {
  const std::string uid = std::to_string(getuid());
  std::string shared = core::path::Join(topdir, ".Trash");
  struct stat st;
  if (lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
    std::string mine = core::path::Join(shared, uid);
    if (ownDir(mine)) return TrashDir{mine, topdir};
  }
  std::string own = core::path::Join(topdir, ".Trash-" + uid);
  if (ownDir(own)) return TrashDir{own, topdir};
  return std::nullopt;
}

core::Error noTrash(const std::string& path, const std::string& topdir) {
  return core::Error(core::Format("cannot trash %s: no trash on this file system (%s)", core::path::Base(path), topdir),
                     core::ErrKind::Other, EXDEV);
}

// Moves path into one trash; EXDEV when that trash is on another file system.
core::Status trashInto(const TrashDir& trash, const std::string& path, const std::string& abs) {
  std::string files = core::path::Join(trash.root, "files");
  std::string info = core::path::Join(trash.root, "info");
  if (auto s = core::MkdirAll(files, 0700); !s)
    return Fail(core::Errorf("cannot create trash files directory: %w", s.error()));
  if (auto s = core::MkdirAll(info, 0700); !s)
    return Fail(core::Errorf("cannot create trash info directory: %w", s.error()));
  std::string shown = abs;
  if (!trash.topdir.empty()) {
    auto rel = core::path::Rel(trash.topdir, abs);
    if (rel && !rel->starts_with("..")) shown = *rel;
  }
  std::string base = core::path::Base(path);
  std::string candidate = base;
  for (int counter = 1;; counter++) {
    std::string dest = core::path::Join(files, candidate);
    struct stat st;
    // lstat: a dangling link already in the trash is a taken name too.
    if (lstat(dest.c_str(), &st) == 0) {
      candidate = core::Format("%s.%d", base, counter);
      continue;
    }
    if (errno != ENOENT)
      return Fail(core::Errorf("cannot stat trash path: %w", OsError("lstat", dest, errno)));
    if (renameNoReplace(path, dest) != 0) {
      int err = errno;
      if (err == EEXIST) {
        candidate = core::Format("%s.%d", base, counter);
        continue;
      }
      return Fail(core::Errorf("cannot move to trash: %w", OsError("rename", path + " " + dest, err)));
    }
    std::string infoPath = core::path::Join(info, candidate + ".trashinfo");
    if (auto s = writeTrashInfo(infoPath, shown); !s) {
      rename(dest.c_str(), path.c_str());
      return Fail(core::Errorf("cannot write trash info: %w", s.error()));
    }
    return {};
  }
}

}  // namespace

bool IsNoTrash(const core::Error& e) { return e.Errno() == EXDEV && e.Message().starts_with("cannot trash "); }

core::Status MoveToTrash(const std::string& path) {
  auto home = core::localpath::HomeDir();
  if (!home) return Fail(core::Errorf("cannot determine home directory: %w", home.error()));
  auto absr = core::localpath::Abs(path);
  std::string abs = absr ? *absr : path;
  struct stat pst;
  if (lstat(path.c_str(), &pst) != 0)
    return Fail(core::Errorf("cannot move to trash: %w", OsError("lstat", path, errno)));
  // The home trash when it is on the item's file system (or does not
  // exist yet where home is), else the trash of the item's own file system.
  TrashDir homeTrash{core::path::Join(*home, ".local/share/Trash"), ""};
  std::string probe = homeTrash.root;
  struct stat hst;
  while (lstat(probe.c_str(), &hst) != 0 && core::path::Dir(probe) != probe) probe = core::path::Dir(probe);
  std::string topdir = mountTop(abs, pst.st_dev);
  if (hst.st_dev == pst.st_dev) {
    auto s = trashInto(homeTrash, path, abs);
    if (s || s.error().Errno() != EXDEV) return s;
  }
  auto top = topdirTrash(topdir);
  if (!top) return Fail(noTrash(path, topdir));
  auto s = trashInto(*top, path, abs);
  if (!s && s.error().Errno() == EXDEV) return Fail(noTrash(path, topdir));
  return s;
}

core::Status DeletePath(const std::string& path, const core::CancelToken& ctx,
                        const std::function<void(int64_t)>& onRemoved) {
  // Checked before cleaning: "dir/sub/.." would otherwise clean to "dir".
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  std::string_view last = p.substr(p.rfind('/') == std::string_view::npos ? 0 : p.rfind('/') + 1);
  if (last == "." || last == "..")
    return Fail(core::Errorf("refusing to delete %s: the path ends in \".\" or \"..\"", path));
  return removeTree(path, false, ctx, onRemoved);
}

core::Result<std::string> RenamePath(const std::string& sourcePath, const std::string& newName) {
  std::string name = core::path::Base(core::path::Clean(newName));
  if (newName.empty() || name == ".") return Fail(core::Error("invalid target name"));
  std::string target = core::path::Join(core::path::Dir(sourcePath), name);
  auto same = samePath(sourcePath, target);
  if (!same) return Fail(same.error());
  if (*same) return Fail(core::Errorf("source and target are the same: %s", target));
  auto exists = PathExists(target);
  if (!exists) return Fail(exists.error());
  if (*exists) return Fail(ErrOverwrite(target));
  if (renameNoReplace(sourcePath, target) != 0) {
    int err = errno;
    if (err == EEXIST) return Fail(ErrOverwrite(target));
    return Fail(OsError("rename", sourcePath + " " + target, err));
  }
  return target;
}

core::Result<std::string> MakeDir(const std::string& parent, const std::string& name) {
  std::string path = core::path::Join(parent, name);
  if (auto s = core::MkdirAll(path, 0755); !s) return Fail(s.error());
  return path;
}

}  // namespace vfs
