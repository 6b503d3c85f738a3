#include "fs/find/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include "core/file.h"
#include "core/path.h"
#include "core/walkqueue.h"
#include "fs/archive.h"
#include "fs/preview.h"

namespace vfs::find {

namespace {

using core::FindHit;
using core::FindSkip;

// The directories between the root and a directory, for finding loops when
// links are followed.
struct Ancestor {
  dev_t dev;
  ino_t ino;
  std::shared_ptr<const Ancestor> up;
};

struct Dirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

struct DirWork {
  std::string rel;  // "" for the root
  std::shared_ptr<const Ancestor> up;
};

// What the preview's binary rule looks at.
constexpr size_t kBinarySample = 64 << 10;
// Past this, a relative path is opened one directory at a time.
constexpr size_t kLongPath = 3000;

std::string childPath(const std::string& rel, std::string_view name) {
  if (rel.empty()) return std::string(name);
  std::string p;
  p.reserve(rel.size() + 1 + name.size());
  p += rel;
  p += '/';
  p += name;
  return p;
}

unsigned char typeOf(mode_t m) {
  if (S_ISDIR(m)) return DT_DIR;
  if (S_ISREG(m)) return DT_REG;
  if (S_ISLNK(m)) return DT_LNK;
  return DT_FIFO;  // pipes, sockets, devices: never opened
}

FindSkip skipFor(int err) {
  return err == ENOENT || err == ENOTDIR || err == ELOOP ? FindSkip::Vanished : FindSkip::Unreadable;
}

class Walker {
 public:
  Walker(const core::CancelToken& ctx, const Options& o, const core::FindMatcher& m, core::FindResults& out,
         int rootFd)
      : ctx_(ctx), o_(o), m_(m), out_(out), rootFd_(rootFd), content_(m.HasContent()),
        limit_(static_cast<size_t>(std::clamp<int64_t>(o.MaxContentBytes, 0, UINT_MAX))) {}

  core::WalkQueue<DirWork>& queue() { return queue_; }

  void work() {
    auto searcher = m_.NewSearcher();
    std::vector<DirWork> local;
    std::string buf;
    std::vector<char> dents(64 << 10);
    while (auto w = queue_.Next(local)) {
      if (!stopped()) readDir(*w, *searcher, local, dents, buf);
      queue_.Done();
    }
  }

  void stop() {
    queue_.Stop();
    out_.Close();
  }

 private:
  bool stopped() const { return ctx_.Cancelled() || stop_.load(std::memory_order_relaxed); }

  void push(FindHit h) {
    if (!out_.Push(std::move(h))) {
      stop_ = true;
      queue_.Stop();
    }
  }

  core::UniqueFd openDir(const std::string& rel) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (o_.FollowLinks ? 0 : O_NOFOLLOW);
    if (rel.empty()) return core::UniqueFd(fcntl(rootFd_, F_DUPFD_CLOEXEC, 0));
    if (rel.size() < kLongPath) {
      // Not through a link anywhere on the way, should one have been put in
      // a directory's place since it was listed.
      if (!o_.FollowLinks) {
        struct open_how how{};
        how.flags = static_cast<uint64_t>(flags);
        how.resolve = RESOLVE_NO_SYMLINKS;
        long fd = syscall(SYS_openat2, rootFd_, rel.c_str(), &how, sizeof how);
        if (fd >= 0 || errno != ENOSYS) return core::UniqueFd(static_cast<int>(fd));
      }
      return core::UniqueFd(openat(rootFd_, rel.c_str(), flags));
    }
    // Deeper than a path the kernel takes in one piece.
    core::UniqueFd fd(fcntl(rootFd_, F_DUPFD_CLOEXEC, 0));
    size_t start = 0;
    while (fd.Valid() && start <= rel.size()) {
      size_t slash = rel.find('/', start);
      if (slash == std::string::npos) slash = rel.size();
      std::string part = rel.substr(start, slash - start);
      fd = core::UniqueFd(openat(fd.Get(), part.c_str(), flags));
      start = slash + 1;
    }
    return fd;
  }

  void readDir(const DirWork& w, core::FindSearcher& s, std::vector<DirWork>& local, std::vector<char>& dents,
               std::string& buf) {
    core::UniqueFd fd = openDir(w.rel);
    if (!fd.Valid()) {
      out_.Skip(skipFor(errno));
      return;
    }
    std::shared_ptr<const Ancestor> self;
    if (o_.FollowLinks) {
      struct stat st;
      if (fstat(fd.Get(), &st) != 0) {
        out_.Skip(FindSkip::Vanished);
        return;
      }
      for (const Ancestor* a = w.up.get(); a; a = a->up.get())
        if (a->dev == st.st_dev && a->ino == st.st_ino) {
          out_.Skip(FindSkip::Loop);
          return;
        }
      self = std::make_shared<const Ancestor>(Ancestor{st.st_dev, st.st_ino, w.up});
    }
    const int dfd = fd.Get();
    // Straight from the kernel: opendir would spend three more calls on
    // checking a descriptor opened here as a directory.
    long got = 0;
    for (size_t at = 0; !stopped(); at += reinterpret_cast<const Dirent64*>(dents.data() + at)->d_reclen) {
      if (at >= static_cast<size_t>(got)) {
        got = syscall(SYS_getdents64, dfd, dents.data(), dents.size());
        if (got < 0) out_.Skip(FindSkip::Unreadable);
        if (got <= 0) break;
        at = 0;
      }
      const Dirent64* e = reinterpret_cast<const Dirent64*>(dents.data() + at);
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      out_.Scanned();
      if (!o_.Hidden && name.front() == '.') continue;
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN || (type == DT_LNK && o_.FollowLinks)) {
        struct stat st;
        if (fstatat(dfd, e->d_name, &st, o_.FollowLinks ? 0 : AT_SYMLINK_NOFOLLOW) == 0) {
          type = typeOf(st.st_mode);
        } else if (type == DT_UNKNOWN) {
          out_.Skip(skipFor(errno));
          continue;
        }
        // else a link that leads nowhere: still an entry with a name
      }
      const bool named = s.NameMatches(name);
      if (type == DT_DIR) {
        if (named && !content_) push(core::MakeHit(childPath(w.rel, name), true));
        queue_.Add(DirWork{childPath(w.rel, name), self}, local);
        continue;
      }
      if (named && !content_) {
        push(core::MakeHit(childPath(w.rel, name)));
      } else if (named && type == DT_REG) {
        searchFile(dfd, e->d_name, w.rel, s, buf);
      }
      // Its members are matched on their own names, whatever the archive's.
      if (type == DT_REG && o_.Archives && IsArchiveName(name)) searchArchive(childPath(w.rel, name), s, buf);
    }
  }

  // Looks for the content in one file; the binary rule is applied to its
  // start before the rest is read, so a binary file costs one read.
  void searchFile(int dfd, const char* name, const std::string& rel, core::FindSearcher& s, std::string& buf) {
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (o_.FollowLinks ? 0 : O_NOFOLLOW);
    core::UniqueFd fd(openat(dfd, name, flags));
    if (!fd.Valid()) return out_.Skip(skipFor(errno));
    struct stat st;
    if (fstat(fd.Get(), &st) != 0) return out_.Skip(FindSkip::Unreadable);
    if (!S_ISREG(st.st_mode)) return;  // swapped for something else since the listing
    if (static_cast<uint64_t>(st.st_size) > limit_) return out_.Skip(FindSkip::TooLarge);
    buf.resize(std::max(static_cast<size_t>(st.st_size), kBinarySample) + 1);
    size_t have = 0;
    auto fill = [&](size_t upTo) -> bool {  // false on a read error
      while (have < upTo) {
        ssize_t n = read(fd.Get(), buf.data() + have, upTo - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        have += static_cast<size_t>(n);
      }
      return true;
    };
    // A file read up to the size it was listed with is not asked once more
    // for its end: that read would cost as much as the rest for small files.
    const size_t listed = static_cast<size_t>(st.st_size);
    if (!fill(listed > 0 ? std::min(listed, kBinarySample) : kBinarySample)) return out_.Skip(FindSkip::Unreadable);
    if (IsBinarySample(std::string_view(buf.data(), have))) return out_.Skip(FindSkip::Binary);
    if (listed > 0 && have < listed) {
      if (!fill(listed)) return out_.Skip(FindSkip::Unreadable);
    } else if (listed == 0 && have == kBinarySample) {
      // A file that says it is empty and is not (as some in /proc): read to
      // its end, within the limit.
      for (;;) {
        if (stopped()) return;
        size_t before = have;
        if (!fill(buf.size())) return out_.Skip(FindSkip::Unreadable);
        if (have < buf.size() || have == before) break;
        if (have > limit_) return out_.Skip(FindSkip::TooLarge);
        buf.resize(std::min(buf.size() * 2, limit_ + 1));
      }
    }
    if (have > limit_) return out_.Skip(FindSkip::TooLarge);
    if (have == 0) return;  // no line to match
    std::string_view text(buf.data(), have);
    if (auto m = s.FirstLine(text)) {
      FindHit h = core::MakeHit(childPath(rel, name));
      h.Size = static_cast<int64_t>(have);
      core::FillLine(h, text, *m);
      push(std::move(h));
    }
    // A huge file's buffer is not kept for the many small ones after it.
    if (buf.capacity() > (8u << 20)) std::string().swap(buf);
  }

  // An archive is a directory whose table is read and whose members are
  // read into memory, never written out.
  void searchArchive(const std::string& rel, core::FindSearcher& s, std::string& buf) {
    std::string path = core::path::Join(o_.Root, rel);
    auto st = ReadArchive(ctx_, path, [&](const ArchiveMember& m, const ArchiveData& read) -> core::Status {
      if (stopped()) return core::Fail(core::Cancelled());
      out_.Scanned();
      if (!m.SafeName) {
        out_.Skip(FindSkip::BadName);
        return {};
      }
      std::string base = core::path::Base(m.Name);
      if (!o_.Hidden && (m.Name.starts_with('.') || m.Name.find("/.") != std::string::npos)) return {};
      if (!s.NameMatches(base)) return {};
      FindHit h = core::MakeHit(rel + "/" + m.Name, m.IsDir, true, m.Size);
      if (!content_) {
        push(std::move(h));
        return {};
      }
      if (!m.IsFile) return {};
      if (m.Size > static_cast<int64_t>(limit_)) {
        out_.Skip(FindSkip::TooLarge);
        return {};
      }
      if (auto r = read(buf, limit_ + 1); !r) return r;
      if (buf.size() > limit_) {
        out_.Skip(FindSkip::TooLarge);
        return {};
      }
      if (IsBinarySample(std::string_view(buf).substr(0, kBinarySample))) {
        out_.Skip(FindSkip::Binary);
        return {};
      }
      if (auto lm = s.FirstLine(buf)) {
        h.Size = static_cast<int64_t>(buf.size());
        core::FillLine(h, buf, *lm);
        push(std::move(h));
      }
      return {};
    });
    if (!st && !core::IsCancelled(st.error())) out_.Skip(FindSkip::Unreadable);
  }

  core::CancelToken ctx_;
  const Options& o_;
  const core::FindMatcher& m_;
  core::FindResults& out_;
  int rootFd_;
  bool content_;
  size_t limit_;
  std::atomic<bool> stop_{false};
  core::WalkQueue<DirWork> queue_;
};

}  // namespace

core::Status Find(const core::CancelToken& ctx, const Options& o, const core::FindMatcher& matcher,
                  core::FindResults& out) {
  struct CloseAtEnd {
    core::FindResults& r;
    ~CloseAtEnd() { r.Close(); }
  } closer{out};
  core::UniqueFd root(open(o.Root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.Valid()) return core::Fail(core::OsError("open", o.Root, errno));
  Walker w(ctx, o, matcher, out, root.Get());
  std::vector<DirWork> none;
  w.queue().Add(DirWork{}, none);
  core::OnCancel wake(ctx, [&] { w.stop(); });
  auto st = core::RunWorkers(std::max(1, o.Workers), [&] { w.work(); }, [&] { w.stop(); });
  if (ctx.Cancelled()) return core::Fail(core::Cancelled());
  return st;
}

}  // namespace vfs::find
