#include "fs/watch.h"

#include <errno.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <set>

namespace vfs {

namespace {
// What makes a listing differ: entries coming, going, renamed, or changing
// size, time or mode. The directory itself vanishing counts too.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY |
                           IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
}  // namespace

DirWatcher::DirWatcher(int maxWatches) : maxWatches_(maxWatches) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) openErr_ = errno;
}

DirWatcher::~DirWatcher() {
  if (fd_ >= 0) close(fd_);
}

bool DirWatcher::LimitReached(const core::Error& e) { return e.Errno() == ENOSPC || e.Errno() == EMFILE; }

core::Status DirWatcher::Add(const std::string& dir) {
  if (fd_ < 0) return core::Fail(core::OsError("inotify init", openErr_));
  if (auto it = byDir_.find(dir); it != byDir_.end()) {
    it->second.users++;
    return {};
  }
  if (maxWatches_ > 0 && static_cast<int>(byDir_.size()) >= maxWatches_)
    return core::Fail(core::OsError("watch", dir, ENOSPC));
  int wd = inotify_add_watch(fd_, dir.c_str(), kMask);
  if (wd < 0) return core::Fail(core::OsError("watch", dir, errno));
  // Two paths of one directory (a link) share the kernel's watch.
  if (auto it = byWd_.find(wd); it != byWd_.end()) {
    byDir_[dir] = Watch{wd, 1};
    return {};
  }
  byDir_[dir] = Watch{wd, 1};
  byWd_[wd] = dir;
  return {};
}

void DirWatcher::Remove(const std::string& dir) {
  auto it = byDir_.find(dir);
  if (it == byDir_.end()) return;
  if (--it->second.users > 0) return;
  int wd = it->second.wd;
  byDir_.erase(it);
  bool shared = std::any_of(byDir_.begin(), byDir_.end(), [&](const auto& kv) { return kv.second.wd == wd; });
  if (shared) {
    // Another path keeps the kernel's watch; it now answers for it.
    for (const auto& [d, w] : byDir_)
      if (w.wd == wd) byWd_[wd] = d;
    return;
  }
  byWd_.erase(wd);
  inotify_rm_watch(fd_, wd);
}

std::vector<std::string> DirWatcher::Changed() {
  std::set<int> wds;
  bool overflow = false;
  if (fd_ >= 0) {
    alignas(struct inotify_event) char buf[16384];
    for (;;) {
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;  // EAGAIN: nothing more queued
      for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        if (ev->mask & IN_Q_OVERFLOW) overflow = true;
        // IN_IGNORED follows a removed watch; the directory may be gone.
        if (ev->wd >= 0) wds.insert(ev->wd);
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
  }
  std::vector<std::string> out;
  for (const auto& [dir, w] : byDir_)
    if (overflow || wds.count(w.wd)) out.push_back(dir);
  return out;
}

}  // namespace vfs
