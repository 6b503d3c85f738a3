#pragma once
// Permissions and owners, links, bulk renames and new files on a host, over
// the client's SFTP session: the remote side of fs/attrs. Owners go by
// number; names only where the server gives them.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/attrs.h"
#include "core/cancel.h"
#include "core/error.h"
#include "core/renameplan.h"
#include "remote/client.h"

namespace remote {

struct RemoteAttrs {
  uint32_t Mode = 0;  // type and permission bits, of the entry itself (not through a link)
  uint32_t Uid = 0;
  uint32_t Gid = 0;
  std::string User;   // the server's name, or the number
  std::string Group;
};
core::Result<RemoteAttrs> ReadAttrs(SSHClient& c, const std::string& path);
core::Result<core::ModeSummary> SummarizeModes(SSHClient& c, const std::vector<std::string>& paths);

// As vfs::ApplyAttrs: every entry tried, links never followed (a link's
// owner is changed only where the server offers lsetstat@openssh.com; its
// mode never), directories walked as change.Apply says.
core::Tally ApplyAttrs(SSHClient& c, const std::vector<std::string>& paths, const core::AttrChange& change,
                       const core::CancelToken& ctx = {}, const std::function<void(int64_t done)>& onEntry = {});

// A symbolic link's text: the source's path, or that path seen from the
// link's directory (both directories as the server resolves them).
core::Result<std::string> LinkTarget(SSHClient& c, const std::string& source, const std::string& linkPath,
                                     core::LinkKind kind);
// Makes one link; an existing linkPath is never replaced ("target already
// exists: <path>"); a directory is not hard-linked.
core::Status MakeLink(SSHClient& c, const std::string& source, const std::string& linkPath, core::LinkKind kind);

// core::PlanRename against the directory's listing on the host.
core::Result<std::vector<core::RenamePair>> PlanRenameIn(SSHClient& c, const std::string& dir,
                                                         const std::vector<std::string>& oldNames,
                                                         const std::vector<std::string>& lines);
// Carries a plan out with SFTP renames, which never replace an entry.
core::Status ApplyRenameIn(SSHClient& c, const std::string& dir, const std::vector<core::RenamePair>& plan,
                           const core::CancelToken& ctx = {});

// An empty file parent/name created exclusively (missing parents made);
// an existing name: "File exists".
core::Result<std::string> MakeFile(SSHClient& c, const std::string& parent, const std::string& name);

}  // namespace remote
