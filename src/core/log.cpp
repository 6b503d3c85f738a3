#include "core/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "core/timefmt.h"

namespace core {
namespace {
std::mutex g_mu;
int g_fd = STDERR_FILENO;
bool g_discard = false;

void CloseLocked() {
  if (g_fd > STDERR_FILENO) ::close(g_fd);
  g_fd = STDERR_FILENO;
}
}  // namespace

Status LogToFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(OsError("open", path, errno));
  std::lock_guard lk(g_mu);
  CloseLocked();
  g_fd = fd;
  g_discard = false;
  return {};
}

void LogDiscard() {
  std::lock_guard lk(g_mu);
  CloseLocked();
  g_discard = true;
}

void LogClose() {
  std::lock_guard lk(g_mu);
  CloseLocked();
}

void LogLine(std::string_view line) {
  std::string out = LogTime(Timestamp::Now());
  out.push_back(' ');
  out.append(line);
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  std::lock_guard lk(g_mu);
  if (g_discard) return;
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
