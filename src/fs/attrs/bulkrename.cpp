/*
 * Writes the names of a directory's entries to a private temporary file, reads the edited lines
 * back, plans renames against what the directory holds now, and carries the plan out. Checks and
 * the order of renames come from core; this code supplies the file reading and writing, the
 * directory listing, a rename callback that never replaces an existing name, and a source of
 * hidden temporary names in the same directory.
 */
#include "fs/attrs/bulkrename.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/file.h"
#include "core/format.h"
#include "core/path.h"
#include "fs/copy.h"
#include "fs/dirread.h"
#include "fs/walk.h"

namespace vfs {

core::Result<std::string> WriteNamesFile(const std::vector<std::string>& names, const std::string& tmpDir) {
  if (auto s = core::CheckEditableNames(names); !s) return core::Fail(s.error());
  std::string dir = tmpDir;
  if (dir.empty()) {
    const char* t = getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    dir = (t && *t) ? t : "/tmp";
  }
  std::string path = core::path::Join(dir, "duet-rename-XXXXXX.txt");
  // mkstemps fills in the six X's, keeps the 4-character ".txt" suffix and creates the file
  // exclusively with mode 0600; path holds the real name afterwards.
  core::UniqueFd fd(mkstemps(path.data(), 4));
  if (!fd.Valid()) return core::Fail(core::OsError("create", path, errno));
  const std::string text = core::JoinNameLines(names);
  size_t off = 0;
  // Short writes resume from off and EINTR retries; on any other error the partly written file is
  // unlinked, so the caller never gets a path it must clean up.
  while (off < text.size()) {
    ssize_t n = write(fd.Get(), text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      core::Error e = core::OsError("write", path, errno);
      unlink(path.c_str());
      return core::Fail(e);
    }
    off += size_t(n);
  }
  // A late write error can surface at close, so it is checked; Release stops UniqueFd from closing
  // the descriptor a second time.
  if (close(fd.Release()) != 0) {
    core::Error e = core::OsError("close", path, errno);
    unlink(path.c_str());
    return core::Fail(e);
  }
  return path;
}

core::Result<std::vector<std::string>> ReadNamesFile(const std::string& path, size_t maxBytes) {
  // Editors may replace the file instead of writing into it: it is opened
  // again by name, but never through a link put in its place.
  core::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) return core::Fail(core::OsError("open", path, errno));
  std::string text;
  char buf[65536];
  while (true) {
    ssize_t n = read(fd.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::Fail(core::OsError("read", path, errno));
    if (n == 0) break;
    // The limit is checked before appending, so the text never grows past maxBytes: with maxBytes
    // 100 and 80 bytes held, a further 30-byte read fails.
    if (text.size() + size_t(n) > maxBytes) return core::Fail(core::Errorf("%s: too large for a list of names", path));
    text.append(buf, size_t(n));
  }
  return core::SplitNameLines(text);
}

core::Result<std::vector<core::RenamePair>> PlanRenameIn(const std::string& dir,
                                                         const std::vector<std::string>& oldNames,
                                                         const std::vector<std::string>& lines) {
  core::UniqueFd fd = OpenDirAt(AT_FDCWD, dir.c_str());
  if (!fd.Valid()) return core::Fail(core::OsError("open", dir, errno));
  auto listed = ReadDirNames(fd.Get(), dir);
  if (!listed) return core::Fail(listed.error());
  std::vector<std::string> names;
  names.reserve(listed->size());
  // Only names go to the planner; the entry types ReadDirNames reports are dropped.
  for (auto& d : *listed) names.push_back(std::move(d.name));
  return core::PlanRename(oldNames, lines, names);
}

core::Status ApplyRenameIn(const std::string& dir, const std::vector<core::RenamePair>& plan,
                           const core::CancelToken& ctx) {
  core::UniqueFd fd = OpenDirAt(AT_FDCWD, dir.c_str());
  if (!fd.Valid()) return core::Fail(core::OsError("open", dir, errno));
  auto rename = [&](const std::string& from, const std::string& to) -> core::Status {
    // With RENAME_NOREPLACE the existence check and the rename are one kernel step.
    if (renameat2(fd.Get(), from.c_str(), fd.Get(), to.c_str(), RENAME_NOREPLACE) == 0) return {};
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
      // A file system without RENAME_NOREPLACE: the name is looked at first.
      struct stat st;
      // An entry found by lstat counts as taken, even a dangling link.
      if (fstatat(fd.Get(), to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) err = EEXIST;
      else if (renameat(fd.Get(), from.c_str(), fd.Get(), to.c_str()) == 0) return {};
      else err = errno;
    }
    // EEXIST, from the kernel or from the check above, becomes the shared "target already exists"
    // error naming the full path.
    if (err == EEXIST) return core::Fail(ErrOverwrite(core::path::Join(dir, to)));
    return core::Fail(core::OsError("rename", core::path::Join(dir, from) + " " + core::path::Join(dir, to), err));
  };
  // A fresh random hidden name in dir on each call, returned as a base name because the renames
  // are relative to fd.
  auto temp = [&] { return core::path::Base(tempSibling(dir)); };
  return core::ApplyRenamePlan(plan, rename, temp, ctx);
}

}  // namespace vfs
