/*
 * Reads and changes the owner and permission bits of paths, and reaches into directories when the
 * change asks for their contents. ApplyAttrs runs one Applier over each root. Root lstats the
 * root, changes it, then walks below through a DirChain of open directory descriptors, changing
 * each entry by its name relative to its parent's descriptor. Each failure goes to the Tally's
 * Fail while the walk goes on, and a cancellation stops it. The name helpers map between user or
 * group names and numbers through the reentrant passwd and group calls.
 */
#include "fs/attrs/attrs.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <optional>

#include "core/format.h"
#include "fs/dirread.h"
#include "fs/walk.h"

#ifndef SYS_fchmodat2
#define SYS_fchmodat2 452
#endif

namespace vfs {

namespace {

// chmod that cannot be led through a link put in the entry's place after it
// was examined; kernels before fchmodat2 get plain fchmodat.
int chmodNoFollow(int dirfd, const char* name, mode_t mode) {
  // Shared by all calls: once the kernel answers ENOSYS, later calls go straight to fchmodat with
  // no second try, and relaxed order is enough because the flag only caches that answer.
  static std::atomic<bool> noSyscall{false};
  if (!noSyscall.load(std::memory_order_relaxed)) {
    if (syscall(SYS_fchmodat2, dirfd, name, mode, AT_SYMLINK_NOFOLLOW) == 0) return 0;
    // Any error other than ENOSYS is the result, and errno is left set for the caller's message.
    if (errno != ENOSYS) return -1;
    noSyscall = true;
  }
  return fchmodat(dirfd, name, mode, 0);
}

// Takes the whole string as a decimal uint32, so "", "12a", "-1" and values above 4294967295 all
// give nullopt.
std::optional<uint32_t> number(const std::string& s) {
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Holds references to the change, the token and the callback, so they must outlive it, and keeps
// one Tally across every root.
class Applier {
 public:
  Applier(const core::AttrChange& c, const core::CancelToken& ctx, const std::function<void(int64_t)>& onEntry)
      : c_(c), ctx_(ctx), onEntry_(onEntry) {}

  void Root(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return t_.Fail(core::OsError("lstat", path, errno));
    apply(AT_FDCWD, path.c_str(), path, st);
    // Only a real directory is entered: lstat reports a link to a directory as a link.
    if (!S_ISDIR(st.st_mode) || c_.Apply == core::Contents::None) return;
    core::UniqueFd fd = OpenDirAt(AT_FDCWD, path.c_str());
    if (!fd.Valid()) return t_.Fail(core::OsError("open", path, errno));
    DirChain chain;
    chain.Start(std::move(fd), path);
    // A directory that cannot be listed is recorded and treated as empty, so the walk goes on past
    // it.
    auto read = [&](int dfd, const std::string& dir) -> core::Result<std::vector<DirName>> {
      auto names = ReadDirNames(dfd, dir);
      if (!names) t_.Fail(names.error());
      return names ? std::move(*names) : std::vector<DirName>{};
    };
    // Returning true tells WalkBelow to descend into the entry, after the change has been applied
    // to it.
    auto visit = [&](const DirName& d) -> core::Result<bool> {
      struct stat cst;
      const std::string child = chain.Child(d.name);
      if (fstatat(chain.Fd(), d.name.c_str(), &cst, AT_SYMLINK_NOFOLLOW) != 0) {
        t_.Fail(core::OsError("lstat", child, errno));
        return false;
      }
      const bool dir = S_ISDIR(cst.st_mode);
      if (c_.Reaches(dir)) apply(chain.Fd(), d.name.c_str(), child, cst);
      if (!dir) return false;
      // Tried here so that one directory we cannot enter does not end the walk.
      core::UniqueFd probe = OpenDirAt(chain.Fd(), d.name.c_str());
      if (!probe.Valid()) t_.Fail(core::OsError("open", child, errno));
      return probe.Valid();
    };
    auto s = WalkBelow(chain, ctx_, read, visit, [] {});
    if (!s) {
      // Cancellation is marked on the tally rather than counted as a failure, which lets
      // ApplyAttrs stop at the next root.
      if (core::IsCancelled(s.error())) t_.Cancelled = true;
      else t_.Fail(s.error());
    }
  }

  core::Tally& Result() { return t_; }

 private:
  // Changes the owner first, then the mode, and counts the entry once if either step ran.
  void apply(int dirfd, const char* name, const std::string& path, const struct stat& st) {
    const bool link = S_ISLNK(st.st_mode);
    bool did = false;
    if (!c_.Owner.Empty()) {
      // An id of -1 tells fchownat to leave that side unchanged.
      uid_t uid = c_.Owner.Uid ? uid_t(*c_.Owner.Uid) : uid_t(-1);
      gid_t gid = c_.Owner.Gid ? gid_t(*c_.Owner.Gid) : gid_t(-1);
      if (fchownat(dirfd, name, uid, gid, AT_SYMLINK_NOFOLLOW) != 0)
        return t_.Fail(core::OsError("chown", path, errno));
      did = true;
    }
    // Links get only the owner change.
    if (!c_.Mode.Empty() && !link) {
      const uint32_t want = c_.Mode.Apply(st.st_mode, S_ISDIR(st.st_mode));
      // After a chown the kernel may have dropped setuid and setgid: set again what the change keeps.
      if ((want != (st.st_mode & core::kPermBits) || did) && chmodNoFollow(dirfd, name, want) != 0)
        return t_.Fail(core::OsError("chmod", path, errno));
      // Set even when the bits already matched and no chmod ran: for example a wanted 0644 on a
      // 0644 file with no owner change still counts as done.
      did = true;
    }
    if (did) {
      t_.Done++;
      if (onEntry_) onEntry_(t_.Done);
    }
  }

  const core::AttrChange& c_;
  const core::CancelToken& ctx_;
  const std::function<void(int64_t)>& onEntry_;
  core::Tally t_;
};

}  // namespace

// Falls back to the decimal uid when there is no entry or the lookup fails, for instance when the
// entry does not fit the buffer.
std::string UserName(uint32_t uid) {
  struct passwd pw, *res = nullptr;
  char buf[4096];
  if (getpwuid_r(uid_t(uid), &pw, buf, sizeof buf, &res) == 0 && res) return res->pw_name;
  return std::to_string(uid);
}

std::string GroupName(uint32_t gid) {
  struct group gr, *res = nullptr;
  char buf[16384];
  if (getgrgid_r(gid_t(gid), &gr, buf, sizeof buf, &res) == 0 && res) return res->gr_name;
  return std::to_string(gid);
}

// Uses lstat, so a link reports its own owner and mode, not those of its target.
core::Result<EntryAttrs> ReadAttrs(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return core::Fail(core::OsError("lstat", path, errno));
  return EntryAttrs{st.st_mode, st.st_uid, st.st_gid, UserName(st.st_uid), GroupName(st.st_gid)};
}

// The first path that cannot be examined ends it with an error, and the modes already added are
// dropped.
core::Result<core::ModeSummary> SummarizeModes(const std::vector<std::string>& paths) {
  core::ModeSummary sum;
  for (const auto& p : paths) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return core::Fail(core::OsError("lstat", p, errno));
    sum.Add(st.st_mode);
  }
  return sum;
}

core::Result<core::OwnerChange> LookupOwner(const std::string& user, const std::string& group) {
  core::OwnerChange out;
  // A name first, as chown does; digits that name nobody are a number.
  if (!user.empty()) {
    struct passwd pw, *res = nullptr;
    char buf[4096];
    if (getpwnam_r(user.c_str(), &pw, buf, sizeof buf, &res) == 0 && res) out.Uid = res->pw_uid;
    else if (auto n = number(user)) out.Uid = *n;
    else return core::Fail(core::Errorf("unknown user %q", user));
  }
  if (!group.empty()) {
    struct group gr, *res = nullptr;
    char buf[16384];
    if (getgrnam_r(group.c_str(), &gr, buf, sizeof buf, &res) == 0 && res) out.Gid = res->gr_gid;
    else if (auto n = number(group)) out.Gid = *n;
    else return core::Fail(core::Errorf("unknown group %q", group));
  }
  return out;
}

// Cancellation is checked before each root and after it, so no new root starts once the token
// fires.
core::Tally ApplyAttrs(const std::vector<std::string>& paths, const core::AttrChange& change,
                     const core::CancelToken& ctx, const std::function<void(int64_t)>& onEntry) {
  Applier a(change, ctx, onEntry);
  for (const auto& p : paths) {
    if (ctx.Cancelled()) {
      a.Result().Cancelled = true;
      break;
    }
    a.Root(p);
    if (a.Result().Cancelled) break;
  }
  return a.Result();
}

}  // namespace vfs
