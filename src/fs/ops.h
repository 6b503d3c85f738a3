#pragma once
// Single local operations: the desktop trash, permanent deletion, renaming in
// place and new directories.
#include <cstdint>
#include <functional>
#include <string>

#include "core/cancel.h"
#include "core/error.h"

namespace vfs {

// Moves path into a trash (freedesktop.org layout) and writes its info file:
// the home trash (~/.local/share/Trash) when it is on the item's file
// system, else the trash of that file system's top directory
// ($topdir/.Trash/$uid, or $topdir/.Trash-$uid made 0700). Where no trash
// can be had: "cannot trash <name>: no trash on this file system (<topdir>)".
core::Status MoveToTrash(const std::string& path);

// Whether a MoveToTrash error says there is no trash for the item (it can
// only be deleted permanently).
bool IsNoTrash(const core::Error& e);

// Removes path and everything below it; a missing path is success. A
// cancellation is seen between any two entries; onRemoved hears the running
// count of removed entries.
core::Status DeletePath(const std::string& path, const core::CancelToken& ctx = {},
                        const std::function<void(int64_t)>& onRemoved = {});

// Renames an entry inside its own directory; never replaces anything.
core::Result<std::string> RenamePath(const std::string& sourcePath, const std::string& newName);

// Creates parent/name and any missing parents (0755); an existing directory is success.
core::Result<std::string> MakeDir(const std::string& parent, const std::string& name);

}  // namespace vfs
