#pragma once
// A search query compiled into the matcher the walkers share.
#include <memory>
#include <string>

#include "core/error.h"
#include "core/find.h"

namespace vfs::find {

struct Query {
  // Shell globs (fnmatch rules) separated by spaces, any of which a name must
  // match; empty matches every name. With Regex, one expression found
  // anywhere in the name.
  std::string Names;
  // The text (with Regex, an expression) a file's line must hold; empty
  // searches names only.
  std::string Content;
  bool CaseSensitive = false;
  bool Regex = false;
};

// An invalid expression fails with "invalid regular expression: " and the
// engine's own message; nothing is searched.
core::Result<std::shared_ptr<const core::FindMatcher>> Compile(const Query& q);

}  // namespace vfs::find
