#pragma once
// Single local operations: the desktop trash, permanent deletion, renaming in
// place and new directories.
#include <string>

#include "core/error.h"

namespace vfs {

// Moves path into the home trash (~/.local/share/Trash, freedesktop.org
// layout) and writes its info file.
core::Status MoveToTrash(const std::string& path);

// Removes path and everything below it; a missing path is success.
core::Status DeletePath(const std::string& path);

// Renames an entry inside its own directory; never replaces anything.
core::Result<std::string> RenamePath(const std::string& sourcePath, const std::string& newName);

// Creates parent/name and any missing parents (0755); an existing directory is success.
core::Result<std::string> MakeDir(const std::string& parent, const std::string& name);

}  // namespace vfs
