#pragma once
// The local file search: a small pool of walkers reads the tree below a
// directory, matching names and contents, and streams hits into a
// FindResults as they are found.
#include <cstdint>
#include <string>

#include "core/cancel.h"
#include "core/error.h"
#include "core/find.h"

namespace vfs::find {

struct Options {
  std::string Root;
  bool Hidden = true;        // names beginning with a dot, and what is below them
  bool FollowLinks = false;  // links to directories are entered, links to files read
  bool Archives = false;     // zip, tar and tar.gz files are searched as directories
  int64_t MaxContentBytes = int64_t{64} << 20;
  int Workers = 2;
};

// Walks below o.Root until done or cancelled, then closes out. Hits go to out
// as they are found (the walk waits while out is full); everything that
// cannot be read is counted there and passed over. Fails only when the root
// cannot be opened, or with the cancellation error; the hits pushed before
// either stay in out. A cancel closes out at once, so the walk returns
// promptly even while out is full.
core::Status Find(const core::CancelToken& ctx, const Options& o, const core::FindMatcher& matcher,
                  core::FindResults& out);

}  // namespace vfs::find
