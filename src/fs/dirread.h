#pragma once
// Reading a directory's names through an open descriptor, shared by the
// copier and the archiver.
#include <string>
#include <vector>

#include "core/error.h"

namespace vfs {

struct DirName {
  std::string name;
  unsigned char type;  // DT_*; DT_UNKNOWN where the file system does not say
};

// Names of the directory open as fd, without "." and "..", sorted bytewise.
// The fd stays open. Errors read "open <path>: ..." / "readdirent <path>: ...".
core::Result<std::vector<DirName>> ReadDirNames(int fd, const std::string& path);

}  // namespace vfs
