#pragma once
// File search on an SSH host through the pane's SFTP session: several
// directories are read at once (their requests in flight together), and
// files whose content is looked for are read into memory, never to disk.
#include <cstdint>
#include <string>

#include "core/cancel.h"
#include "core/error.h"
#include "core/find.h"
#include "remote/client.h"

namespace remote {

struct FindOptions {
  std::string Root;  // absolute, as the pane shows it
  bool Hidden = true;
  bool FollowLinks = false;
  int64_t MaxContentBytes = int64_t{64} << 20;
  int Requests = 4;  // directories or files being read at once
};

// As vfs::find::Find, on the host: hits and counts go to out, which is closed
// at the end. Names from the server that cannot be a path element are
// counted (FindSkip::BadName) and never used. Fails when the root cannot be
// read, the connection is lost, or with the cancellation error.
core::Status FindOnHost(const core::CancelToken& ctx, SSHClient& client, const FindOptions& o,
                        const core::FindMatcher& matcher, core::FindResults& out);

}  // namespace remote
