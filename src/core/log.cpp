#include "core/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "core/file.h"
#include "core/text.h"  // EscapeControls
#include "core/timefmt.h"

namespace core {
namespace {
std::mutex g_mu;
// A plain descriptor, not an owner object: workers may still log while the
// process exits. -1: lines are dropped.
int g_fd = -1;

void closeLocked() {
  if (g_fd >= 0) ::close(g_fd);
  g_fd = -1;
}

}  // namespace

Status LogToFile(const std::string& path) {
  // O_NONBLOCK: a named pipe in the file's place must not hang the start.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                     0600));
  if (!fd.Valid()) return Fail(OsError("open", path, errno));
  // In a directory others can write to, a name planted by someone else must
  // not receive this user's log.
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0) return Fail(OsError("open", path, errno));
  if (!S_ISREG(st.st_mode)) return Fail(Error("open " + path + ": not a regular file"));
  if (st.st_uid != ::geteuid()) return Fail(Error("open " + path + ": owned by another user"));
  ::fcntl(fd.Get(), F_SETFL, O_APPEND);
  std::lock_guard lk(g_mu);
  closeLocked();
  g_fd = fd.Release();
  return {};
}

void LogDiscard() { LogClose(); }

void LogClose() {
  std::lock_guard lk(g_mu);
  closeLocked();
}

void LogLine(std::string_view line) {
  while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  std::string out = LogTime(Timestamp::Now());
  out.push_back(' ');
  out += EscapeControls(line);
  out.push_back('\n');
  std::lock_guard lk(g_mu);
  if (g_fd < 0) return;
  const char* p = out.data();
  size_t left = out.size();
  while (left > 0) {
    ssize_t n = ::write(g_fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace core
