#pragma once
// Small file helpers shared by every layer.
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/cancel.h"
#include "core/error.h"

namespace core {

// Owns a file descriptor; closes it on every way out.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      Reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Reads a whole file; errors read "open <path>: ..." / "read <path>: ...".
Result<std::string> ReadFile(const std::string& path);

// Writes data to a temporary file beside `path`, flushes it and renames it
// over `path`, so a crash never leaves half a file. An existing file keeps
// its permission bits; a new one gets `mode` less the umask. Secret files
// (keys, sealed stores) pass keepMode = false: they always end up with
// exactly `mode`, however the old file had been widened.
Status WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode, bool keepMode = true);

// Reads a file (not through a final link) from start to end in large
// pieces, handing each to fn; stops between pieces when ctx is cancelled.
Status ReadChunks(const std::string& path, const CancelToken& ctx, const std::function<void(std::string_view)>& fn);

// mkdir -p with `mode` for the directories it creates.
Status MkdirAll(const std::string& path, unsigned mode);

}  // namespace core
