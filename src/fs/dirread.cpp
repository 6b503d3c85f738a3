/*
 * Lists the names of a directory open as a descriptor, working on a close-on-exec duplicate so
 * that closedir leaves the caller's descriptor open; dot entries are skipped and the list comes
 * back sorted.
 */
#include "fs/dirread.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vfs {

core::Result<std::vector<DirName>> ReadDirNames(int fd, const std::string& path) {
  // fdopendir takes over the descriptor it is given, so it gets a copy.
  int dupfd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dupfd < 0) return core::Fail(core::OsError("open", path, errno));
  DIR* d = fdopendir(dupfd);
  if (!d) {
    int err = errno;
    close(dupfd);
    return core::Fail(core::OsError("open", path, err));
  }
  std::vector<DirName> out;
  for (;;) {
    // Cleared so that a null from readdir with errno still 0 means the end of the directory, not
    // an error.
    errno = 0;
    dirent* de = readdir(d);
    if (!de) {
      int err = errno;
      if (err != 0) {
        closedir(d);
        return core::Fail(core::OsError("readdirent", path, err));
      }
      break;
    }
    const char* n = de->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    out.push_back({n, de->d_type});
  }
  closedir(d);
  std::sort(out.begin(), out.end(), [](const DirName& a, const DirName& b) { return a.name < b.name; });
  return out;
}

}  // namespace vfs
