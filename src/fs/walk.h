#pragma once
// Walking directory trees without recursion: the chain of open directories
// from a walk's root down to where it is, holding a bounded number of
// descriptors, so a tree of any depth is walked on a small stack and within
// the open-file limit.
#include <sys/types.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/cancel.h"
#include "core/error.h"
#include "core/file.h"

namespace vfs {

class DirChain {
 public:
  // Descriptors held at most: the deepest levels keep theirs.
  static constexpr size_t kOpenLevels = 16;

  // Starts at an open directory (taken over); path names it in messages.
  void Start(core::UniqueFd fd, std::string path);
  // Opens name in the current directory, never through a link, and goes
  // down into it. Fails with "open <path>: ..." and stays where it was.
  core::Status Enter(std::string_view name);
  // Goes down into an already opened child directory (taken over).
  void Enter(core::UniqueFd fd, std::string_view name);
  // Goes back up one level. A parent whose descriptor was given up is
  // reopened through "..", and must be the directory it was: one that was
  // moved away meanwhile ends the walk with an error.
  core::Status Leave();

  bool Empty() const { return levels_.empty(); }
  size_t Depth() const { return levels_.size(); }
  // The current directory's descriptor (always open).
  int Fd() const { return levels_.back().fd.Get(); }
  // The current directory's path and its name in its parent.
  const std::string& Path() const { return path_; }
  std::string_view Name() const;
  // The path of an entry of the current directory.
  std::string Child(std::string_view name) const;

 private:
  struct Level {
    core::UniqueFd fd;
    dev_t dev = 0;  // known once the descriptor was given up
    ino_t ino = 0;
    size_t parentLen = 0;  // path_ up to the parent
  };
  void push(core::UniqueFd fd, std::string_view name);
  std::vector<Level> levels_;
  std::string path_;
  size_t firstOpen_ = 0;  // levels from here down hold their descriptor
};

// Opens a directory for a walk, never through a final link.
core::UniqueFd OpenDirAt(int dirfd, const char* name);

// Walks everything below the chain's current directory, depth first with an
// explicit stack, stopping when ctx is cancelled. read(fd, path) lists one
// directory (a Result of a vector of items that have a name); visit(item) is
// called for every entry with the chain standing in its parent and answers
// (a Result<bool>) whether to go down into it; left() is called each time
// the walk comes back up out of a directory.
template <class Read, class Visit, class Left>
core::Status WalkBelow(DirChain& chain, const core::CancelToken& ctx, Read read, Visit visit, Left left) {
  using Items = std::remove_cvref_t<decltype(*read(chain.Fd(), chain.Path()))>;
  struct Level {
    Items items;
    size_t next = 0;
  };
  std::vector<Level> levels;
  auto load = [&]() -> core::Status {
    auto items = read(chain.Fd(), chain.Path());
    if (!items) return core::Fail(items.error());
    levels.push_back(Level{std::move(*items)});
    return {};
  };
  if (auto s = load(); !s) return s;
  while (!levels.empty()) {
    if (ctx.Cancelled()) return core::Fail(core::Cancelled());
    Level& l = levels.back();
    if (l.next == l.items.size()) {
      levels.pop_back();
      if (levels.empty()) break;
      if (auto s = chain.Leave(); !s) return s;
      left();
      continue;
    }
    auto it = std::move(l.items[l.next++]);
    auto down = visit(it);
    if (!down) return core::Fail(down.error());
    if (!*down) continue;
    if (auto s = chain.Enter(it.name); !s) return s;
    if (auto s = load(); !s) return s;
  }
  return {};
}

}  // namespace vfs
