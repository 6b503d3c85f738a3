/*
 * Owns descriptors and provides the whole-file read, the atomic write, the recursive mkdir and the
 * chunked read used across layers. Each function opens through a UniqueFd, so every early return
 * closes the descriptor. Reads and writes retry on EINTR, and failures go through OsError with the
 * operation and the path. WriteFileAtomic takes an exclusive temporary name from createTemp and
 * unlinks that file on any later failure, before it would be renamed over the target.
 */
#include "core/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <random>

#include "core/path.h"

namespace core {

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Result<std::string> ReadFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return Fail(OsError("open", path, errno));
  std::string out;
  struct stat st;
  // The size only sizes the reserve: a failed fstat or a size of 0 skips it, and the loop still
  // reads to end of file.
  if (fstat(fd.Get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(OsError("read", path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

namespace {

// A fresh file beside `path` that nobody else has opened. Created with
// `mode` and the umask, like any new file.
Result<std::pair<UniqueFd, std::string>> createTemp(const std::string& path, unsigned mode) {
  // Shared by every call in the process, so two threads writing the same path draw different
  // names.
  static std::atomic<unsigned> counter{0};
  std::string stem = path::Join(path::Dir(path), "." + path::Base(path) + ".tmp-");
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned salt = static_cast<unsigned>(::getpid()) * 2654435761u ^ counter.fetch_add(1) ^
                    static_cast<unsigned>(std::random_device{}());
    std::string name = stem + fmt::format("{:08x}", salt);
    // O_EXCL fails when the name already exists and O_NOFOLLOW refuses a link at that name. EEXIST
    // only means another try with a new name, up to 100 tries, after which EEXIST is reported
    // against the stem.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return std::pair{UniqueFd(fd), name};
    if (errno != EEXIST) return Fail(OsError("open", name, errno));
  }
  return Fail(OsError("open", stem, EEXIST));
}

}  // namespace

Status WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode, bool keepMode) {
  // An existing file keeps its permission bits; the temporary file starts
  // owner-only so its contents are never more readable than the old file's.
  struct stat old;
  bool exists = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  // An existing file, or a write with keepMode false, starts at 0600 and gets its final bits from
  // fchmod below; only a new file with keepMode takes mode through open, where the umask narrows
  // it.
  auto tmp = createTemp(path, exists || !keepMode ? 0600 : mode);
  if (!tmp) return Fail(tmp.error());
  auto& [fd, tmpl] = *tmp;
  // Each failure after creation unlinks the temporary file and reports the error against the
  // target path, not against the temporary name.
  auto fail = [&](const char* op, int err) {
    ::unlink(tmpl.c_str());
    return Fail(OsError(op, path, err));
  };
  if (exists && keepMode && fchmod(fd.Get(), old.st_mode & 07777) != 0) return fail("chmod", errno);
  // fchmod is not narrowed by the umask, so the file ends with exactly mode's permission bits.
  if (!keepMode && fchmod(fd.Get(), mode & 07777) != 0) return fail("chmod", errno);
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd.Get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // fsync comes before the rename, so after a crash the name never points at data that was only in
  // the cache.
  if (fsync(fd.Get()) != 0) return fail("sync", errno);
  // Release hands the descriptor to close, so the UniqueFd does not close it a second time and an
  // error from close is still seen.
  if (::close(fd.Release()) != 0) return fail("close", errno);
  // The temporary file sits in the same directory, so the rename replaces path in one step.
  if (::rename(tmpl.c_str(), path.c_str()) != 0) return fail("rename", errno);
  return {};
}

Status MkdirAll(const std::string& p, unsigned mode) {
  // The path is cleaned first, so trailing slashes and dot elements do not add levels; recursion
  // stops once Dir gives back the same path.
  std::string clean = path::Clean(p);
  struct stat st;
  if (stat(clean.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(OsError("mkdir", clean, ENOTDIR));
  }
  std::string parent = path::Dir(clean);
  if (parent != clean) {
    auto s = MkdirAll(parent, mode);
    if (!s) return s;
  }
  if (::mkdir(clean.c_str(), mode) != 0) {
    int err = errno;
    // EEXIST with a directory now present means the directory was made between the stat and the
    // mkdir, and that counts as success.
    if (err == EEXIST && stat(clean.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(OsError("mkdir", clean, err));
  }
  return {};
}

Status ReadChunks(const std::string& path, const CancelToken& ctx, const std::function<void(std::string_view)>& fn) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.Valid()) return Fail(OsError("open", path, errno));
  // Advice only; its result is ignored.
  posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  // Small enough to stay in the cache between the read and its use.
  constexpr size_t kChunk = 256 << 10;
  std::unique_ptr<char[]> buf(new char[kChunk]);
  while (true) {
    // Cancellation is checked before each read, so it takes effect between pieces and never inside
    // a call to fn.
    if (auto c = ctx.Check(); !c) return c;
    ssize_t n = read(fd.Get(), buf.get(), kChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(OsError("read", path, errno));
    }
    if (n == 0) return {};
    // The view points into buf, which the next read overwrites; fn must copy anything it keeps.
    fn(std::string_view(buf.get(), static_cast<size_t>(n)));
  }
}

}  // namespace core
