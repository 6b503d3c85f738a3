#pragma once
// Making links to entries: symbolic ones with a target relative to the
// link's directory or absolute, and hard ones. An existing name is never
// replaced.
#include <string>
#include <vector>

#include "core/error.h"
#include "core/attrs.h"

namespace vfs {

using core::LinkKind;

// What a symbolic link at linkPath to source holds: the source's absolute
// path, or that path seen from the link's directory (both directories taken
// as the kernel resolves them, so the link reaches the source even where a
// directory on the way is itself a link). For a hard link: the absolute path.
core::Result<std::string> LinkTarget(const std::string& source, const std::string& linkPath, LinkKind kind);

// Makes one link. Refused: an existing linkPath ("target already exists:
// <path>"), a hard link to a directory ("cannot hard-link a directory:
// <path>") or across file systems ("cannot hard-link across file systems:
// <source>").
core::Status MakeLink(const std::string& source, const std::string& linkPath, LinkKind kind);

// A link in dir to each source, under the source's name; every source is
// tried, failures counted.
core::Tally MakeLinks(const std::vector<std::string>& sources, const std::string& dir, LinkKind kind);

// Creates an empty file parent/name (missing parents as MakeDir makes them)
// and never opens an existing one: then "File exists". Its mode is 0666 less
// the umask. Returns the path.
core::Result<std::string> MakeFile(const std::string& parent, const std::string& name);

}  // namespace vfs
