/*
 * Creates links and empty files. LinkTarget works out the text a symbolic link holds, MakeLink
 * creates one symbolic or hard link without replacing anything, and MakeLinks repeats it into one
 * directory. Relative targets are computed between the kernel-resolved directories of link and
 * source, while the source's final name stays unresolved. System-call errors map to the messages
 * the header lists.
 */
#include "fs/attrs/link.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/file.h"
#include "core/format.h"
#include "core/path.h"
#include "fs/copy.h"

namespace vfs {

namespace {

// The directory as the kernel resolves it; the lexical form when it cannot be.
std::string resolvedDir(const std::string& abs) {
  std::string dir = core::path::Dir(abs);
  char* r = realpath(dir.c_str(), nullptr);
  // A directory that does not exist or cannot be resolved is used as written.
  if (!r) return dir;
  std::string out = r;
  // realpath with a null buffer allocates its result, which is released with free.
  free(r);
  return out;
}

}  // namespace

core::Result<std::string> LinkTarget(const std::string& source, const std::string& linkPath, LinkKind kind) {
  auto src = core::localpath::Abs(source);
  if (!src) return core::Fail(src.error());
  // Absolute and Hard both yield the absolute source path.
  if (kind != LinkKind::Relative) return *src;
  auto link = core::localpath::Abs(linkPath);
  if (!link) return core::Fail(link.error());
  // The source's own name stays as it is: a link to a link points at that link.
  std::string from = resolvedDir(*link);
  std::string to = core::path::Join(resolvedDir(*src), core::path::Base(*src));
  // With no links on the way, link /a/b/l and source /a/c/f give from /a/b and to /a/c/f, so the
  // link holds ../c/f.
  return core::path::Rel(from, to);
}

core::Status MakeLink(const std::string& source, const std::string& linkPath, LinkKind kind) {
  if (kind == LinkKind::Hard) {
    struct stat st;
    if (lstat(source.c_str(), &st) != 0) return core::Fail(core::OsError("lstat", source, errno));
    // lstat is used, so a link to a directory is not refused here; linkat with flags 0 links the
    // link itself.
    if (S_ISDIR(st.st_mode)) return core::Fail(core::Errorf("cannot hard-link a directory: %s", source));
    if (linkat(AT_FDCWD, source.c_str(), AT_FDCWD, linkPath.c_str(), 0) == 0) return {};
    int err = errno;
    if (err == EEXIST) return core::Fail(ErrOverwrite(linkPath));
    // EXDEV gets a message of its own but keeps its errno.
    if (err == EXDEV)
      return core::Fail(core::Error(core::Format("cannot hard-link across file systems: %s", source),
                                    core::ErrKind::Other, EXDEV));
    return core::Fail(core::OsError("link", source + " " + linkPath, err));
  }
  auto target = LinkTarget(source, linkPath, kind);
  if (!target) return core::Fail(target.error());
  if (symlink(target->c_str(), linkPath.c_str()) == 0) return {};
  if (errno == EEXIST) return core::Fail(ErrOverwrite(linkPath));
  return core::Fail(core::OsError("symlink", linkPath, errno));
}

core::Tally MakeLinks(const std::vector<std::string>& sources, const std::string& dir, LinkKind kind) {
  core::Tally t;
  for (const auto& s : sources) {
    // The link takes the source's base name, so a second source with the same base name fails as
    // an existing target.
    if (auto r = MakeLink(s, core::path::Join(dir, core::path::Base(s)), kind)) t.Done++;
    else t.Fail(r.error());
  }
  return t;
}

core::Result<std::string> MakeFile(const std::string& parent, const std::string& name) {
  std::string path = core::path::Join(parent, name);
  if (auto s = core::MkdirAll(core::path::Dir(path), 0755); !s) return core::Fail(s.error());
  // O_EXCL makes any existing name, a link included, fail instead of being opened.
  core::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd.Valid()) {
    // Unlike the other errors here, this one carries no path.
    if (errno == EEXIST) return core::Fail(core::Error("File exists", core::ErrKind::Exist, EEXIST));
    return core::Fail(core::OsError("open", path, errno));
  }
  if (close(fd.Release()) != 0) return core::Fail(core::OsError("close", path, errno));
  return path;
}

}  // namespace vfs
