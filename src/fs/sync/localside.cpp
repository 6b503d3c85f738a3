/*
 * Implements the local-directory side of a sync with POSIX calls, plus an archive side opened from
 * a tree extracted to a temporary location. LocalPath resolves every relative path under root_,
 * and the methods that change the side check writable first, so a read-only side fails them.
 * Listings read one directory without following links, content hashes are 128-bit XXH3 in hex, and
 * both transfer directions go through copyLocal, which hands the work to the copy engine.
 */
#include "fs/sync/localside.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <memory>

#include "core/file.h"
#include "core/format.h"
#include "core/path.h"
#include "fs/archive.h"
#include "fs/copy.h"

namespace vfs::sync {

namespace {

using core::Fail;
using core::OsError;

// Anything other than a regular file, directory or link, such as a device, FIFO or socket, is
// Other.
core::SyncType typeOf(mode_t m) {
  if (S_ISREG(m)) return core::SyncType::File;
  if (S_ISDIR(m)) return core::SyncType::Dir;
  if (S_ISLNK(m)) return core::SyncType::Link;
  return core::SyncType::Other;
}

std::string hex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; i++) {
    // High nibble first: byte 0x3f gives "3f".
    s.push_back(digits[p[i] >> 4]);
    s.push_back(digits[p[i] & 15]);
  }
  return s;
}

// Copies a local file to dst (same base name) with the copy engine, which
// writes beside dst and renames over it only when complete.
core::Status copyLocal(const std::string& src, const std::string& dst, const core::CancelToken& ctx,
                       const core::SyncBytesFunc& onBytes) {
  // The copy engine writes into dst's directory under the source's base name, so differing names
  // are refused; for example, a/x.txt to b/y.txt.
  if (core::path::Base(src) != core::path::Base(dst))
    return Fail(core::Errorf("copy %s: the target's name differs: %s", src, dst));
  struct stat st {};
  // The source's size becomes the byte total handed to the copy engine.
  if (lstat(src.c_str(), &st) != 0) return Fail(OsError("stat", src, errno));
  int64_t seen = 0;
  ProgressCallback cb;
  if (onBytes) {
    cb = [&](CopyProgress p) {
      // The engine reports running totals, and these are turned into increments: totals of 100
      // then 250 give onBytes(100) and then onBytes(150).
      if (p.BytesDone > seen) {
        onBytes(p.BytesDone - seen);
        seen = p.BytesDone;
      }
    };
  }
  auto r = CopyPathWithProgressContext(ctx, src, core::path::Dir(dst), true, TransferStats{1, st.st_size}, cb);
  if (!r) return Fail(r.error());
  return {};
}

}  // namespace

core::Result<std::string> Xxh3File(const std::string& path, const core::CancelToken& ctx,
                                   const core::SyncBytesFunc& onBytes) {
  // The unique_ptr frees the hash state on every return path.
  std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t*)> state(XXH3_createState(), XXH3_freeState);
  if (!state) return Fail("xxh3: out of memory");
  XXH3_128bits_reset(state.get());
  auto st = core::ReadChunks(path, ctx, [&](std::string_view piece) {
    XXH3_128bits_update(state.get(), piece.data(), piece.size());
    // Each chunk is hashed in read order and reported to onBytes as it arrives.
    if (onBytes) onBytes(static_cast<int64_t>(piece.size()));
  });
  if (!st) return Fail(st.error());
  XXH128_canonical_t out;
  // The canonical form has a fixed byte order, so equal content gives the same hex string on any
  // machine.
  XXH128_canonicalFromHash(&out, XXH3_128bits_digest(state.get()));
  return hex(out.digest, sizeof out.digest);
}

std::string LocalSide::LocalPath(const std::string& rel) const {
  // An empty rel means the root itself.
  return rel.empty() ? root_ : core::path::Join(root_, rel);
}

core::Status LocalSide::writable() const {
  if (readOnly_) return Fail(core::Errorf("%s is read-only", Root()));
  return {};
}

core::Result<std::vector<core::SyncEntry>> LocalSide::List(const std::string& rel, int* rejected) {
  const std::string dir = LocalPath(rel);
  // O_NOFOLLOW makes the open fail when the directory's own path is a link, instead of listing the
  // link's target.
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (dfd < 0) return Fail(OsError("open", dir, errno));
  DIR* d = fdopendir(dfd);
  // Only when fdopendir fails does the descriptor still need closing here; on success, closedir
  // closes it.
  if (!d) {
    int e = errno;
    close(dfd);
    return Fail(OsError("open", dir, e));
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(d, closedir);
  std::vector<core::SyncEntry> out;
  while (true) {
    // readdir returns null both at the end and on error, so errno is cleared to tell the two
    // apart.
    errno = 0;
    dirent* de = readdir(d);
    if (!de) {
      if (errno != 0) return Fail(OsError("read dir", dir, errno));
      break;
    }
    std::string_view name = de->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Looked up relative to dfd, without following links, so a link reports itself.
    if (fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      return Fail(OsError("stat", core::path::Join(dir, name), errno));
    }
    core::SyncEntry e;
    e.Name = std::string(name);
    e.Type = typeOf(st.st_mode);
    // Only regular files carry a size; every other type reports 0.
    e.Size = e.Type == core::SyncType::File ? st.st_size : 0;
    e.ModTime = core::Timestamp::FromTimespec(st.st_mtim);
    e.Mode = st.st_mode & 07777;
    if (e.Type == core::SyncType::Link) {
      // readlinkat does not terminate the text, so the buffer is cut to the n bytes it returned.
      std::string target(4096, '\0');
      ssize_t n = readlinkat(dfd, de->d_name, target.data(), target.size());
      if (n < 0) return Fail(OsError("readlink", core::path::Join(dir, name), errno));
      target.resize(static_cast<size_t>(n));
      e.LinkTarget = std::move(target);
    }
    out.push_back(std::move(e));
  }
  (void)rejected;
  return out;
}

core::Result<std::string> LocalSide::Digest(const std::string& rel, const core::CancelToken& ctx,
                                            const core::SyncBytesFunc& onBytes) {
  return Xxh3File(LocalPath(rel), ctx, onBytes);
}

core::Result<std::string> LocalSide::DigestLocal(const std::string& localPath, const core::CancelToken& ctx,
                                                 const core::SyncBytesFunc& onBytes) {
  return Xxh3File(localPath, ctx, onBytes);
}

core::Result<bool> LocalSide::CaseInsensitive() {
  // A read-only side answers false without probing, because the probe creates a file.
  if (readOnly_) return false;
  // A probe file whose name, with every letter's case swapped, is looked up.
  const std::string probe = tempSibling(root_);
  std::string swapped = probe;
  // Only the probe's base name has its lowercase letters raised; the directory part stays as it
  // is.
  const size_t base = swapped.size() - core::path::Base(probe).size();
  for (size_t i = base; i < swapped.size(); i++) {
    char& c = swapped[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // O_EXCL makes sure the probe is a fresh file rather than an existing entry.
  int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Fail(OsError("create", probe, errno));
  close(fd);
  struct stat st {};
  // Finding the file under its case-swapped name means the filesystem folds case.
  const bool folded = lstat(swapped.c_str(), &st) == 0;
  unlink(probe.c_str());
  return folded;
}

core::Status LocalSide::PutFile(const std::string& localSrc, const std::string& rel, const core::CancelToken& ctx,
                                const core::SyncBytesFunc& onBytes) {
  if (auto w = writable(); !w) return w;
  return copyLocal(localSrc, LocalPath(rel), ctx, onBytes);
}

core::Status LocalSide::GetFile(const std::string& rel, const std::string& localDst, const core::CancelToken& ctx,
                                const core::SyncBytesFunc& onBytes) {
  return copyLocal(LocalPath(rel), localDst, ctx, onBytes);
}

core::Status LocalSide::MakeDir(const std::string& rel) {
  if (auto w = writable(); !w) return w;
  const std::string p = LocalPath(rel);
  // An existing directory counts as success. Any other existing entry fails with EEXIST.
  if (mkdir(p.c_str(), 0755) == 0) return {};
  struct stat st {};
  if (errno == EEXIST && lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return Fail(OsError("mkdir", p, errno));
}

core::Status LocalSide::MakeLink(const std::string& rel, const std::string& target) {
  if (auto w = writable(); !w) return w;
  const std::string p = LocalPath(rel);
  // The link is made under a temporary name in the same directory and then renamed over p,
  // replacing any non-directory entry there in one step.
  const std::string tmp = tempSibling(core::path::Dir(p));
  if (symlink(target.c_str(), tmp.c_str()) != 0) return Fail(OsError("symlink", p, errno));
  if (rename(tmp.c_str(), p.c_str()) != 0) {
    int e = errno;
    unlink(tmp.c_str());
    return Fail(OsError("rename", p, e));
  }
  return {};
}

core::Status LocalSide::Remove(const std::string& rel, const core::CancelToken& ctx) {
  if (auto w = writable(); !w) return w;
  return removeTree(LocalPath(rel), false, ctx, {});
}

core::Status LocalSide::SetTime(const std::string& rel, core::Timestamp t) {
  if (auto w = writable(); !w) return w;
  const std::string p = LocalPath(rel);
  // The access time is left alone (UTIME_OMIT). With AT_SYMLINK_NOFOLLOW, a link gets its own time
  // set rather than its target's.
  struct timespec ts[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(t.sec), static_cast<long>(t.nsec)}};
  if (utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0) return Fail(OsError("set time", p, errno));
  return {};
}

core::Result<std::unique_ptr<ArchiveSide>> ArchiveSide::Open(const std::string& archivePath) {
  // The archive is extracted once, when opened, and the side then works on the extracted tree.
  auto tree = ExtractArchiveToTemp(archivePath);
  if (!tree) return Fail(tree.error());
  return std::unique_ptr<ArchiveSide>(new ArchiveSide(*tree, archivePath));
}

// Deletes the extracted tree when the side is destroyed.
ArchiveSide::~ArchiveSide() { removeAll(tree_, true); }

}  // namespace vfs::sync
