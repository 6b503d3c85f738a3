/*
 * Remote attribute, link, rename and file-creation operations over an SSH client's SFTP session.
 * Each one first gets the session through session(), which fails with NotConnected when there is
 * none. ApplyAttrs runs Applier on each root and, for directories whose change reaches their
 * contents, on every entry the client's walk finds. It gathers failures and a running count in a
 * Tally instead of stopping. Operations that create a name turn a bare server failure into an
 * "exists" error when a later Lstat finds the name taken.
 */
#include "remote/attrs.h"

#include "core/format.h"
#include "core/path.h"
#include "remote/client_impl.h"

namespace remote {

namespace {

using detail::Sftp;

core::Result<std::shared_ptr<Sftp>> session(SSHClient& c) {
  auto s = c.impl().sftp();
  if (!s) return core::Fail(core::NotConnected());
  return s;
}

// ErrKind::Exist and EEXIST let callers tell a taken name from other failures.
core::Error exists(const std::string& path) {
  return core::Error(core::Format("target already exists: %s", path), core::ErrKind::Exist, EEXIST);
}

// A failed create tells only "failure" on most servers: whether the name
// was taken is asked afterwards.
core::Error takenOr(SSHClient& c, const std::string& path, core::Error e) {
  // Any entry found, a link included, counts as taken; if the lookup fails too, the server's own
  // error is returned.
  if (auto st = c.Lstat(path)) return exists(path);
  return e;
}

class Applier {
 public:
  Applier(Sftp& s, const core::AttrChange& ch, const std::function<void(int64_t)>& onEntry)
      : s_(s), c_(ch), onEntry_(onEntry) {}

  // Owner is set before mode; a failure is recorded in t and ends work on this entry only.
  void apply(const std::string& path, const FileInfo& fi) {
    bool did = false;
    if (!c_.Owner.Empty()) {
      // Changing a link's owner without following it needs the server's lsetstat extension, so
      // without it the entry fails.
      if (fi.IsLink() && !s_.HasExtension("lsetstat@openssh.com"))
        return t.Fail(core::Errorf("chown %s: the server cannot change a link's owner", path));
      // An unset uid or gid keeps the entry's current value, so either one can change alone.
      auto st = s_.SetOwner(path, c_.Owner.Uid.value_or(fi.Uid), c_.Owner.Gid.value_or(fi.Gid), true);
      if (!st) return t.Fail(st.error());
      did = true;
    }
    // Links never get a mode change.
    if (!c_.Mode.Empty() && !fi.IsLink()) {
      const uint32_t want = c_.Mode.Apply(fi.Mode, fi.IsDir());
      // The mode is written when it differs, or again after an owner change even if equal.
      if (want != fi.Perm() || did) {
        if (auto st = s_.SetPerm(path, want, true); !st) return t.Fail(st.error());
      }
      // An entry whose mode already matched still counts as done.
      did = true;
    }
    if (did) {
      t.Done++;
      if (onEntry_) onEntry_(t.Done);
    }
  }

  core::Tally t;

 private:
  Sftp& s_;
  const core::AttrChange& c_;
  const std::function<void(int64_t)>& onEntry_;
};

}  // namespace

core::Result<RemoteAttrs> ReadAttrs(SSHClient& c, const std::string& path) {
  auto s = session(c);
  if (!s) return core::Fail(s.error());
  auto fi = (*s)->Lstat(path);
  if (!fi) return core::Fail(fi.error());
  // The names start as the numeric ids and are replaced only by non-empty names from the server; a
  // failed name lookup is ignored.
  RemoteAttrs a{fi->Mode, fi->Uid, fi->Gid, std::to_string(fi->Uid), std::to_string(fi->Gid)};
  if (auto names = (*s)->UserGroupNames({fi->Uid}, {fi->Gid})) {
    if (!names->first[0].empty()) a.User = names->first[0];
    if (!names->second[0].empty()) a.Group = names->second[0];
  }
  return a;
}

// Stops at the first path that cannot be read.
core::Result<core::ModeSummary> SummarizeModes(SSHClient& c, const std::vector<std::string>& paths) {
  core::ModeSummary sum;
  for (const auto& p : paths) {
    auto fi = c.Lstat(p);
    if (!fi) return core::Fail(fi.error());
    sum.Add(fi->Mode);
  }
  return sum;
}

core::Tally ApplyAttrs(SSHClient& c, const std::vector<std::string>& paths, const core::AttrChange& change,
                       const core::CancelToken& ctx, const std::function<void(int64_t)>& onEntry) {
  auto s = session(c);
  // Without a session, the whole call is one recorded failure.
  if (!s) {
    core::Tally t;
    t.Fail(s.error());
    return t;
  }
  Applier a(**s, change, onEntry);
  for (const auto& root : paths) {
    if (ctx.Cancelled()) {
      a.t.Cancelled = true;
      break;
    }
    auto info = (*s)->Lstat(root);
    // A root that cannot be read is recorded, and the other roots go on.
    if (!info) {
      a.t.Fail(info.error());
      continue;
    }
    a.apply(root, *info);
    // Only directories are walked, and only when the change reaches their contents.
    if (!info->IsDir() || change.Apply == core::Contents::None) continue;
    auto walked = c.walk(root, [&](const std::string& path, const FileInfo* fi, const core::Error* err) -> core::Status {
      if (ctx.Cancelled()) return core::Fail(core::Cancelled());
      if (err) a.t.Fail(*err);  // a directory that cannot be listed: the rest goes on
      else if (path != root && change.Reaches(fi->IsDir())) a.apply(path, *fi);
      return {};
    }, &*info);
    // A cancel ends all roots; any other walk error is recorded, and the next root follows.
    if (!walked && core::IsCancelled(walked.error())) {
      a.t.Cancelled = true;
      break;
    }
    if (!walked) a.t.Fail(walked.error());
  }
  return a.t;
}

core::Result<std::string> LinkTarget(SSHClient& c, const std::string& source, const std::string& linkPath,
                                     core::LinkKind kind) {
  auto s = session(c);
  if (!s) return core::Fail(s.error());
  // Only the directory is resolved; the name stays as given, so a link whose source is itself a
  // link points at that link.
  const std::string name = core::slashpath::Base(source);
  auto srcDir = (*s)->RealPath(core::slashpath::Dir(source));
  if (!srcDir) return core::Fail(srcDir.error());
  const std::string abs = core::slashpath::Join(*srcDir, name);
  // Every kind but Relative gets the absolute path: source "docs/a" whose "docs" resolves to
  // "/home/u/docs" gives "/home/u/docs/a".
  if (kind != core::LinkKind::Relative) return abs;
  auto linkDir = (*s)->RealPath(core::slashpath::Dir(linkPath));
  if (!linkDir) return core::Fail(linkDir.error());
  return core::slashpath::Rel(*linkDir, abs);
}

core::Status MakeLink(SSHClient& c, const std::string& source, const std::string& linkPath, core::LinkKind kind) {
  auto s = session(c);
  if (!s) return core::Fail(s.error());
  // An existing linkPath is refused before anything is created.
  if (c.Lstat(linkPath)) return core::Fail(exists(linkPath));
  if (kind == core::LinkKind::Hard) {
    auto fi = (*s)->Lstat(source);
    if (!fi) return core::Fail(fi.error());
    if (fi->IsDir()) return core::Fail(core::Errorf("cannot hard-link a directory: %s", source));
    // If the name was taken in the meantime, the failure becomes an "exists" error.
    if (auto st = (*s)->Hardlink(source, linkPath); !st) return core::Fail(takenOr(c, linkPath, st.error()));
    return {};
  }
  auto target = LinkTarget(c, source, linkPath, kind);
  if (!target) return core::Fail(target.error());
  if (auto st = (*s)->Symlink(*target, linkPath); !st) return core::Fail(takenOr(c, linkPath, st.error()));
  return {};
}

core::Result<std::vector<core::RenamePair>> PlanRenameIn(SSHClient& c, const std::string& dir,
                                                         const std::vector<std::string>& oldNames,
                                                         const std::vector<std::string>& lines) {
  // Every old name is checked before the directory is listed.
  for (const auto& n : oldNames)
    if (!ValidRemoteName(n)) return core::Fail(core::Errorf("Cannot rename %q: not a name in %s", n, dir));
  auto listed = c.ReadDir(dir);
  if (!listed) return core::Fail(listed.error());
  std::vector<std::string> names;
  names.reserve(listed->size());
  // The directory's current names go to PlanRename along with the old names and the new lines.
  for (auto& fi : *listed) names.push_back(std::move(fi.Name));
  return core::PlanRename(oldNames, lines, names);
}

core::Status ApplyRenameIn(SSHClient& c, const std::string& dir, const std::vector<core::RenamePair>& plan,
                           const core::CancelToken& ctx) {
  auto s = session(c);
  if (!s) return core::Fail(s.error());
  auto rename = [&](const std::string& from, const std::string& to) -> core::Status {
    const std::string target = core::slashpath::Join(dir, to);
    if (auto st = (*s)->Rename(core::slashpath::Join(dir, from), target); !st)
      return core::Fail(takenOr(c, target, st.error()));
    return {};
  };
  // TempName's result is cut to its base, because rename joins dir itself.
  auto temp = [&] { return core::slashpath::Base(detail::TempName(dir)); };
  return core::ApplyRenamePlan(plan, rename, temp, ctx);
}

core::Result<std::string> MakeFile(SSHClient& c, const std::string& parent, const std::string& name) {
  auto s = session(c);
  if (!s) return core::Fail(s.error());
  const std::string path = core::slashpath::Join(parent, name);
  // Missing parent directories are created first.
  if (auto st = c.MkdirAll(core::slashpath::Dir(path)); !st) return core::Fail(st.error());
  // The exclusive create never truncates an existing file; a failure is checked against Lstat to
  // report "File exists".
  auto h = (*s)->Open(path, detail::kOpenWrite | detail::kOpenCreate | detail::kOpenExcl);
  if (!h) {
    if (c.Lstat(path)) return core::Fail(core::Error("File exists", core::ErrKind::Exist, EEXIST));
    return core::Fail(h.error());
  }
  if (auto st = (*s)->CloseHandle(*h); !st) return core::Fail(st.error());
  return path;
}

}  // namespace remote
