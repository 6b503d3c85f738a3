#pragma once
// zip, tar and tar.gz archives: naming, creating, counting and extracting.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cancel.h"
#include "core/error.h"
#include "fs/copy.h"

namespace vfs {

// The extension for a format word: "tar" -> ".tar"; "tgz", "targz", "tar.gz"
// -> ".tar.gz"; anything else -> ".zip".
std::string ArchiveFormat(std::string_view word);

// File name for an archive of sources (at least one) in the format word.
std::string ArchiveName(const std::vector<std::string>& sources, std::string_view word);

// What an archive creation that ran to its end left out.
struct CreateResult {
  int64_t Skipped = 0;       // special files (pipes, sockets, devices), never read
  std::string FirstSkipped;  // the first of them, its path
  // "" when nothing was skipped, else "Archived with N entries skipped: <first>".
  std::string Notice() const;
};

// Writes an archive of sources to targetPath, format by its ending. The archive
// is written beside the target under a temporary name and renamed into place
// when complete: on failure or cancellation nothing is left at targetPath
// (an archive that was there before stays as it was), and a cancellation
// ends it at once, without finishing the entry under way.
core::Result<CreateResult> CreateArchive(const core::CancelToken& ctx, const std::vector<std::string>& sources,
                                         const std::string& targetPath, const ProgressCallback& callback);

// What an extraction that ran to its end did not write.
struct ExtractResult {
  int64_t Skipped = 0;       // entries not written (unsafe names, links, devices, ...)
  std::string FirstSkipped;  // the first of them, as named in the archive
  // "" when nothing was skipped, else "Extracted with N entries skipped: <first>".
  std::string Notice() const;
};

// Unpacks archivePath into targetDir; entries that would land outside it or
// pass through a symbolic link are not written and are counted in the result.
// A damaged archive (a gzip checksum included) is an error; files written
// before a failure stay.
core::Result<ExtractResult> ExtractArchiveToDir(const core::CancelToken& ctx, const std::string& archivePath,
                                 const std::string& targetDir, const ProgressCallback& callback);

// Unpacks into a new "duet-archive-*" directory under the temporary directory
// and returns it; the caller removes it.
core::Result<std::string> ExtractArchiveToTemp(const std::string& archivePath);

// Files and bytes an extraction will write; (0, 0) when unknown.
TransferStats countArchiveEntries(const std::string& archivePath);
TransferStats countZipEntries(const std::string& archivePath);
TransferStats countTarEntries(const std::string& archivePath, bool gzipped);

// How many files an extraction into targetDir would write over something
// already there: one pass over the entry names, nothing is extracted.
core::Result<int64_t> CountExistingTargets(const std::string& archivePath, const std::string& targetDir);

// True for names of the formats read here: .zip, .tar, .tar.gz, .tgz.
bool IsArchiveName(std::string_view name);

// One entry of an archive's table.
struct ArchiveMember {
  std::string Name;       // cleaned relative path ("docs/a.txt")
  bool SafeName = false;  // false: a name that would lead outside (see safeArchivePath)
  bool IsDir = false;
  bool IsFile = false;    // a regular file whose data can be read
  int64_t Size = -1;      // as the table says; -1 when it does not
};

// Reads the current member's data into out (replacing it), at most limit bytes.
using ArchiveData = std::function<core::Status(std::string& out, size_t limit)>;
// Called for each member in stored order; an error ends the reading with it.
using ArchiveVisitor = std::function<core::Status(const ArchiveMember& m, const ArchiveData& read)>;

// Reads an archive's table, handing each member to visit, which may read the
// member's data into memory: nothing is written to disk. A damaged archive
// ends with an error after the members before the damage.
core::Status ReadArchive(const core::CancelToken& ctx, const std::string& archivePath, const ArchiveVisitor& visit);

// The cleaned entry name and whether it may be extracted.
std::pair<std::string, bool> safeArchivePath(std::string_view name);

}  // namespace vfs
