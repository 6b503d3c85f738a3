#include "fs/ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

core::Status writeTrashInfo(const std::string& infoPath, const std::string& original) {
  auto abs = core::localpath::Abs(original);
  std::string text = core::Format("[Trash Info]\nPath=%s\nDeletionDate=%s\n", trashInfoPath(abs ? *abs : original),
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

core::Status MoveToTrash(const std::string& path) {
  auto home = core::localpath::HomeDir();
  if (!home) return Fail(core::Errorf("cannot determine home directory: %w", home.error()));
  std::string root = core::path::Join(*home, ".local/share/Trash");
  std::string files = core::path::Join(root, "files");
  std::string info = core::path::Join(root, "info");
  if (auto s = core::MkdirAll(files, 0700); !s)
    return Fail(core::Errorf("cannot create trash files directory: %w", s.error()));
  if (auto s = core::MkdirAll(info, 0700); !s)
    return Fail(core::Errorf("cannot create trash info directory: %w", s.error()));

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
    if (auto s = writeTrashInfo(infoPath, path); !s) {
      rename(dest.c_str(), path.c_str());
      return Fail(core::Errorf("cannot write trash info: %w", s.error()));
    }
    return {};
  }
}

core::Status DeletePath(const std::string& path) {
  // Checked before cleaning: "dir/sub/.." would otherwise clean to "dir".
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  std::string_view last = p.substr(p.rfind('/') == std::string_view::npos ? 0 : p.rfind('/') + 1);
  if (last == "." || last == "..")
    return Fail(core::Errorf("refusing to delete %s: the path ends in \".\" or \"..\"", path));
  return removeAll(path);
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
