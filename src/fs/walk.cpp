/*
 * Keeps DirChain's stack of levels, one per directory from the walk's root down to the current
 * one. path_ holds the joined path, and each level's parentLen marks where its parent's part of
 * path_ ends. push gives up the shallowest open descriptor once more than kOpenLevels are held,
 * recording its device and inode. Leave reopens such a parent through ".." and checks that it is
 * the same directory.
 */
#include "fs/walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/format.h"

namespace vfs {

core::UniqueFd OpenDirAt(int dirfd, const char* name) {
  // With O_DIRECTORY and O_NOFOLLOW, a link or a non-directory fails to open; errno is left for
  // the caller.
  return core::UniqueFd(openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Discards any earlier walk. The root's name is taken from the whole path, because Name ignores
// parentLen at depth one.
void DirChain::Start(core::UniqueFd fd, std::string path) {
  levels_.clear();
  firstOpen_ = 0;
  path_ = std::move(path);
  levels_.push_back(Level{std::move(fd), 0, 0, path_.size()});
}

std::string DirChain::Child(std::string_view name) const {
  std::string p;
  p.reserve(path_.size() + 1 + name.size());
  p.append(path_);
  // "/" and "a" give "/a"; "x" and "a" give "x/a"; an empty path gives just "a".
  if (!p.empty() && p.back() != '/') p.push_back('/');
  p.append(name);
  return p;
}

std::string_view DirChain::Name() const {
  std::string_view p = path_;
  // With path "/src/lib" and parentLen 4, the rest is "/lib", and skipping the slash gives "lib".
  size_t from = levels_.size() > 1 ? levels_.back().parentLen : 0;
  if (from < p.size() && p[from] == '/') from++;
  return p.substr(from);
}

void DirChain::push(core::UniqueFd fd, std::string_view name) {
  // Taken before the append, so that Leave can cut path_ back to it.
  size_t parentLen = path_.size();
  if (!path_.empty() && path_.back() != '/') path_.push_back('/');
  path_.append(name);
  levels_.push_back(Level{std::move(fd), 0, 0, parentLen});
  // Levels from firstOpen_ to the end hold descriptors. With 17 of them, level firstOpen_ gives
  // its descriptor up and firstOpen_ moves one down.
  if (levels_.size() - firstOpen_ > kOpenLevels) {
    // The shallowest open level gives its descriptor up; what it is, is
    // kept to recognise it when the walk comes back.
    Level& l = levels_[firstOpen_++];
    struct stat st;
    if (fstat(l.fd.Get(), &st) == 0) {
      l.dev = st.st_dev;
      l.ino = st.st_ino;
    }
    l.fd.Reset();
  }
}

core::Status DirChain::Enter(std::string_view name) {
  // Copied so that openat gets a terminated string, which a string_view need not be.
  std::string n(name);
  core::UniqueFd fd = OpenDirAt(Fd(), n.c_str());
  // Nothing has been pushed yet, so the chain stays where it was.
  if (!fd.Valid()) return core::Fail(core::OsError("open", Child(name), errno));
  push(std::move(fd), name);
  return {};
}

void DirChain::Enter(core::UniqueFd fd, std::string_view name) { push(std::move(fd), name); }

core::Status DirChain::Leave() {
  const size_t n = levels_.size();
  size_t parentLen = levels_.back().parentLen;
  // Closed levels form a prefix, so only the direct parent ever needs reopening here; the current
  // level always holds its descriptor.
  if (n >= 2 && !levels_[n - 2].fd.Valid()) {
    Level& up = levels_[n - 2];
    auto upPath = [&] { return path_.substr(0, parentLen); };
    core::UniqueFd fd(openat(levels_.back().fd.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid()) return core::Fail(core::OsError("open", upPath(), errno));
    struct stat st;
    if (fstat(fd.Get(), &st) != 0) return core::Fail(core::OsError("stat", upPath(), errno));
    // A parent that was moved or replaced shows up as a different device or inode behind "..".
    if (st.st_dev != up.dev || st.st_ino != up.ino)
      return core::Fail(core::Errorf("%s: the directory was moved while it was being walked", upPath()));
    up.fd = std::move(fd);
    // Once this level is popped, the reopened parent is the shallowest open one.
    firstOpen_ = n - 2;
  }
  levels_.pop_back();
  // Leaving the root empties the chain, which resets it for another Start.
  if (levels_.empty()) {
    path_.clear();
    firstOpen_ = 0;
  } else {
    path_.resize(parentLen);
  }
  return {};
}

}  // namespace vfs
