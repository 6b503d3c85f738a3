#pragma once
// Renaming many entries of one local directory from a list the user edited.
// The checks and the order of renames are core/renameplan.h's; this is the
// names file and the local renames.
#include <string>
#include <vector>

#include "core/cancel.h"
#include "core/error.h"
#include "core/renameplan.h"

namespace vfs {

// Writes the names, one a line, to a new private file (0600) in tmpDir
// (empty: $TMPDIR, else /tmp) and returns its path; the caller removes it.
// Names holding a line break are refused before anything is written.
core::Result<std::string> WriteNamesFile(const std::vector<std::string>& names, const std::string& tmpDir = "");

// The lines of an edited names file (see core::SplitNameLines). A file larger
// than maxBytes is refused: "<path>: too large for a list of names".
core::Result<std::vector<std::string>> ReadNamesFile(const std::string& path, size_t maxBytes = 64u << 20);

// core::PlanRename against what dir holds now.
core::Result<std::vector<core::RenamePair>> PlanRenameIn(const std::string& dir,
                                                         const std::vector<std::string>& oldNames,
                                                         const std::vector<std::string>& lines);

// Carries out a plan in dir (core::ApplyRenamePlan with renames that never
// replace anything).
core::Status ApplyRenameIn(const std::string& dir, const std::vector<core::RenamePair>& plan,
                           const core::CancelToken& ctx = {});

}  // namespace vfs
