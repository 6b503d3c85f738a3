#pragma once
// Watching directories for changes to their entries (inotify), read without
// blocking so the caller decides when to look.
#include <map>
#include <string>
#include <vector>

#include "core/error.h"

namespace vfs {

class DirWatcher {
 public:
  // maxWatches > 0 refuses more watches than that, as the kernel does when its
  // per-user limit is reached (for tests of that case).
  explicit DirWatcher(int maxWatches = 0);
  ~DirWatcher();
  DirWatcher(const DirWatcher&) = delete;
  DirWatcher& operator=(const DirWatcher&) = delete;

  // Starts watching dir (once per directory however often it is asked for;
  // each Add needs one Remove). The limit reached fails with errno ENOSPC.
  core::Status Add(const std::string& dir);
  void Remove(const std::string& dir);
  bool Watching(const std::string& dir) const { return byDir_.count(dir) > 0; }
  size_t Count() const { return byDir_.size(); }

  // The watched directories whose entries changed since the last call
  // (every watched one when the kernel's queue overflowed). Never blocks.
  std::vector<std::string> Changed();

  static bool LimitReached(const core::Error& e);

  // Readable when Changed has something to say; -1 when no watch could be made.
  int Fd() const { return fd_; }

 private:
  struct Watch {
    int wd = -1;
    int users = 0;
  };
  int fd_ = -1;
  int openErr_ = 0;
  int maxWatches_ = 0;
  std::map<std::string, Watch> byDir_;
  std::map<int, std::string> byWd_;
};

}  // namespace vfs
