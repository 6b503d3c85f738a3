#include "fs/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "core/file.h"
#include "core/format.h"
#include "core/path.h"
#include "core/text.h"

namespace vfs {

namespace {

enum class SortKey { Name, Size, Created, Modified, Extension };

SortKey parseSortKey(std::string_view s) {
  std::string k = core::ToLower(core::TrimSpace(s));
  if (k == "size") return SortKey::Size;
  if (k == "created") return SortKey::Created;
  if (k == "modified") return SortKey::Modified;
  if (k == "extension") return SortKey::Extension;
  return SortKey::Name;
}

bool needsLowering(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80 || (c >= 'A' && c <= 'Z')) return true;
  return false;
}

void appendLower(std::string& out, std::string_view s) {
  bool ascii = true;
  for (unsigned char c : s)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  if (!ascii) {
    out += core::ToLower(s);
    return;
  }
  for (char c : s) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
}

// First eight bytes, big-endian and zero-padded: comparing two prefixes as
// numbers orders them like the bytes (names never contain NUL).
uint64_t prefix8(const char* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = (v << 8) | (i < n ? static_cast<unsigned char>(p[i]) : 0u);
  return v;
}

int cmpBytes(const char* a, size_t na, const char* b, size_t nb) {
  int c = std::memcmp(a, b, std::min(na, nb));
  if (c != 0) return c < 0 ? -1 : 1;
  return na < nb ? -1 : (na > nb ? 1 : 0);
}

// Everything one comparison needs, packed so that sorting a large listing
// touches a small contiguous array instead of the entries themselves.
struct SortRec {
  uint64_t keyPrefix;
  const char* key;
  uint32_t keyLen;
  uint32_t idx;
  int64_t a;   // size, time seconds, or the extension's first bytes
  uint32_t b;  // time nanoseconds, or the extension's length
  uint8_t group;
  uint8_t known;
};

// What the sort needs to know about row i of some storage.
struct SortFields {
  std::string_view name;
  bool isParent, isDir, createdKnown;
  int64_t size;
  core::Timestamp modified, created;
};

template <class Src>
struct Sorter {
  const Src& src;
  SortKey key;
  bool reverse;
  bool tieByName;  // ties keep name order (a fresh listing) or index order

  int keyCmp(const SortRec& x, const SortRec& y) const {
    switch (key) {
      case SortKey::Size:
        if (x.a != y.a) return x.a < y.a ? -1 : 1;
        break;
      case SortKey::Created:
        if (x.known != y.known) return x.known ? -1 : 1;
        [[fallthrough]];
      case SortKey::Modified:
        if (x.a != y.a) return x.a > y.a ? -1 : 1;
        if (x.b != y.b) return x.b > y.b ? -1 : 1;
        break;
      case SortKey::Extension:
        if (x.a != y.a) return static_cast<uint64_t>(x.a) < static_cast<uint64_t>(y.a) ? -1 : 1;
        if (x.b > 8 || y.b > 8) {
          std::string ex = src.extension(x.idx), ey = src.extension(y.idx);
          int c = cmpBytes(ex.data(), ex.size(), ey.data(), ey.size());
          if (c != 0) return c;
        }
        break;
      case SortKey::Name:
        break;
    }
    if (x.keyPrefix != y.keyPrefix) return x.keyPrefix < y.keyPrefix ? -1 : 1;
    if (x.keyLen <= 8 && y.keyLen <= 8) return 0;
    return cmpBytes(x.key, x.keyLen, y.key, y.keyLen);
  }

  bool operator()(const SortRec& x, const SortRec& y) const {
    if (x.group != y.group) return x.group < y.group;
    int c = keyCmp(x, y);
    if (c != 0) return reverse ? c > 0 : c < 0;
    if (tieByName) {
      std::string_view nx = src.fields(x.idx).name, ny = src.fields(y.idx).name;
      return cmpBytes(nx.data(), nx.size(), ny.data(), ny.size()) < 0;
    }
    return x.idx < y.idx;
  }
};

// Moves the rows of `v` so that position j receives the old row order[j].
// `order` is consumed.
template <class T>
void applyOrder(std::vector<T>& v, std::vector<SortRec>& order) {
  constexpr uint32_t kDone = UINT32_MAX;
  const size_t n = v.size();
  for (size_t i = 0; i < n; ++i) {
    if (order[i].idx == kDone) continue;
    if (order[i].idx == i) {
      order[i].idx = kDone;
      continue;
    }
    T tmp = std::move(v[i]);
    size_t j = i;
    for (;;) {
      size_t k = order[j].idx;
      order[j].idx = kDone;
      if (k == i) {
        v[j] = std::move(tmp);
        break;
      }
      v[j] = std::move(v[k]);
      j = k;
    }
  }
}

// Sorts rows 0..n-1 of src and reorders `rows` (the storage behind src) to
// match. Lower-cased names are computed once; names already in lower case
// are used in place.
template <class Src, class T>
void sortRows(const Src& src, std::vector<T>& rows, bool dirsFirst, std::string_view sortBy,
              bool reverse, bool tieByName) {
  const size_t n = rows.size();
  if (n < 2) return;
  const SortKey key = parseSortKey(sortBy);

  std::string arena;
  std::vector<SortRec> recs(n);
  std::vector<size_t> offsets;
  for (size_t i = 0; i < n; ++i) {
    const SortFields f = src.fields(i);
    SortRec& r = recs[i];
    r.idx = static_cast<uint32_t>(i);
    r.group = f.isParent ? 0 : (dirsFirst && f.isDir ? 1 : 2);
    r.known = f.createdKnown;
    r.a = 0;
    r.b = 0;
    switch (key) {
      case SortKey::Size: r.a = f.size; break;
      case SortKey::Created:
        r.a = f.created.sec;
        r.b = static_cast<uint32_t>(f.created.nsec);
        break;
      case SortKey::Modified:
        r.a = f.modified.sec;
        r.b = static_cast<uint32_t>(f.modified.nsec);
        break;
      case SortKey::Extension: {
        std::string e = src.extension(i);
        r.a = static_cast<int64_t>(prefix8(e.data(), e.size()));
        r.b = static_cast<uint32_t>(std::min<size_t>(e.size(), UINT32_MAX));
        break;
      }
      case SortKey::Name: break;
    }
    if (needsLowering(f.name)) {
      size_t off = arena.size();
      appendLower(arena, f.name);
      r.key = nullptr;
      r.keyLen = static_cast<uint32_t>(arena.size() - off);
      offsets.push_back(off);
    } else {
      r.key = f.name.data();
      r.keyLen = static_cast<uint32_t>(f.name.size());
    }
  }
  // The arena is complete now, so pointers into it stay valid.
  size_t next = 0;
  for (SortRec& r : recs) {
    if (!r.key) r.key = arena.data() + offsets[next++];
    r.keyPrefix = prefix8(r.key, r.keyLen);
  }
  offsets = {};

  std::sort(recs.begin(), recs.end(), Sorter<Src>{src, key, reverse, tieByName});
  applyOrder(rows, recs);
}

struct EntrySource {
  const std::vector<Entry>& v;
  SortFields fields(size_t i) const {
    const Entry& e = v[i];
    return {e.Name, e.IsParent, e.IsDir, e.CreatedKnown, e.Size, e.ModifiedAt, e.CreatedAt};
  }
  std::string extension(size_t i) const { return v[i].Extension; }
};

core::Timestamp fromStatx(const struct statx_timestamp& t) { return {t.tv_sec, t.tv_nsec}; }

// Fills a row from one statx of the entry itself; a link costs one more
// call for its target's birth time. False when the entry is gone or
// unreadable.
template <class Item>
bool fillItem(int dirfd, const char* name, Item& it, uint8_t kDir, uint8_t kCreatedKnown) {
  struct statx sx;
  if (statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
            STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return false;
  it.mode = FromUnixMode(sx.stx_mode);
  it.size = static_cast<int64_t>(sx.stx_size);
  it.mSec = sx.stx_mtime.tv_sec;
  it.mNsec = sx.stx_mtime.tv_nsec;
  if (S_ISDIR(sx.stx_mode)) it.flags |= kDir;
  bool haveBirth = (sx.stx_mask & STATX_BTIME) != 0;
  struct statx_timestamp birth = sx.stx_btime;
  if (S_ISLNK(sx.stx_mode)) {
    // The birth time is the link target's.
    struct statx tx;
    haveBirth = statx(dirfd, name, 0, STATX_BTIME, &tx) == 0 && (tx.stx_mask & STATX_BTIME);
    if (haveBirth) birth = tx.stx_btime;
  }
  if (!haveBirth) birth = sx.stx_ctime;  // the change time stands in
  if (haveBirth || birth.tv_sec != 0 || birth.tv_nsec != 0) {
    it.cSec = birth.tv_sec;
    it.cNsec = birth.tv_nsec;
    it.flags |= kCreatedKnown;
  }
  return true;
}

struct NameRef {
  uint32_t off;
  uint16_t len;
};

// Reads every name of an open directory stream into one buffer, back to
// back, NUL-terminated so that each can be handed to statx in place.
core::Status readNames(DIR* d, const std::string& dir, bool showHidden, std::string& buf,
                       std::vector<NameRef>& refs) {
  for (;;) {
    errno = 0;
    struct dirent* de = readdir(d);
    if (!de) {
      if (errno != 0) return core::Fail(core::OsError("readdirent", dir, errno));
      return {};
    }
    const char* n = de->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    if (n[0] == '.' && !showHidden) continue;
    size_t len = std::strlen(n);
    if (buf.size() + len + 1 > UINT32_MAX) return core::Fail(core::OsError("readdirent", dir, ENOMEM));
    refs.push_back({static_cast<uint32_t>(buf.size()), static_cast<uint16_t>(len)});
    buf.append(n, len + 1);
  }
}

}  // namespace

namespace {

struct ListingSource {
  const Listing& l;
  SortFields fields(size_t i) const {
    return {l.Name(i), l.IsParent(i),     l.IsDir(i),    l.CreatedKnown(i),
            l.Size(i), l.ModifiedAt(i), l.CreatedAt(i)};
  }
  std::string extension(size_t i) const { return ext(l.Name(i)); }
};

}  // namespace

core::Result<Listing> ListDirCompact(const std::string& path, bool showHidden, bool dirsFirst,
                                     std::string_view sortBy, bool reverse) {
  const std::string dir = path.empty() ? "." : path;
  auto fail = [&](const core::Error& cause) {
    return core::Fail(core::Errorf("read dir %s: %w", dir, cause));
  };
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(core::OsError("open", dir, errno));
  DIR* d = fdopendir(fd);
  if (!d) {
    int err = errno;
    ::close(fd);
    return fail(core::OsError("open", dir, err));
  }
  Listing out;
  std::vector<NameRef> refs;
  auto st = readNames(d, dir, showHidden, out.names_, refs);
  if (!st) {
    closedir(d);
    return fail(st.error());
  }

  out.dir_ = core::path::Clean(dir);
  out.parent_ = core::path::Dir(out.dir_);
  const bool hasParent = out.parent_ != out.dir_;
  out.prefix_ = out.dir_ == "/" ? "/" : (out.dir_ == "." ? "" : out.dir_ + "/");

  using Item = Listing::Item;
  constexpr uint8_t kFailed = 0x80;
  const size_t n = refs.size();
  const size_t base = hasParent ? 1 : 0;
  out.items_.assign(base + n, Item{});
  if (hasParent) {
    out.items_[0].nameOff = static_cast<uint32_t>(out.names_.size());
    out.items_[0].nameLen = 2;
    out.items_[0].flags = Listing::kDir | Listing::kParent;
    out.names_.append("..", 3);
  }

  auto work = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      Item& it = out.items_[base + i];
      it.nameOff = refs[i].off;
      it.nameLen = refs[i].len;
      const char* name = out.names_.data() + refs[i].off;
      if (!fillItem(dirfd(d), name, it, Listing::kDir, Listing::kCreatedKnown)) {
        it.flags = kFailed;
        continue;
      }
      if (name[0] == '.') it.flags |= Listing::kHidden;
    }
  };
  // The status calls dominate a large listing; share them out over a few
  // threads (each writes only its own rows).
  constexpr size_t kPerThread = 8192;
  unsigned threads = std::min<unsigned>(std::max(1u, std::thread::hardware_concurrency()), 4);
  threads = static_cast<unsigned>(std::min<size_t>(threads, (n + kPerThread - 1) / kPerThread));
  if (threads <= 1) {
    work(0, n);
  } else {
    std::vector<std::jthread> pool;
    size_t chunk = (n + threads - 1) / threads;
    for (unsigned t = 1; t < threads; ++t)
      pool.emplace_back(work, std::min(n, t * chunk), std::min(n, (t + 1) * chunk));
    work(0, std::min(n, chunk));
  }
  closedir(d);
  refs = {};

  // Drop the names whose status could not be read.
  std::erase_if(out.items_, [](const Item& it) { return it.flags == kFailed; });
  out.items_.shrink_to_fit();

  sortRows(ListingSource{out}, out.items_, dirsFirst, sortBy, reverse, true);
  return out;
}

Entry Listing::At(size_t i) const {
  const Item& it = items_[i];
  Entry e;
  std::string_view name = Name(i);
  e.Name.assign(name);
  if (it.flags & kParent) {
    e.Path = parent_;
    e.IsDir = e.IsParent = true;
    return e;
  }
  e.Path.reserve(prefix_.size() + name.size());
  e.Path.append(prefix_).append(name);
  e.Extension = ext(name);
  e.Mode = it.mode;
  e.Size = it.size;
  e.ModifiedAt = {it.mSec, it.mNsec};
  if (it.flags & kCreatedKnown) {
    e.CreatedAt = {it.cSec, it.cNsec};
    e.CreatedKnown = true;
  }
  e.IsDir = it.flags & kDir;
  e.IsHidden = it.flags & kHidden;
  return e;
}

std::vector<Entry> Listing::Entries() const {
  std::vector<Entry> out;
  out.reserve(items_.size());
  for (size_t i = 0; i < items_.size(); ++i) out.push_back(At(i));
  return out;
}

size_t Listing::Find(std::string_view key) const {
  std::string buf;
  for (size_t i = 0; i < items_.size(); ++i) {
    std::string_view name = Name(i);
    if (!needsLowering(name)) {
      if (name == key) return i;
      continue;
    }
    buf.clear();
    appendLower(buf, name);
    if (buf == key) return i;
  }
  return 0;
}

core::Result<std::vector<Entry>> ListDir(const std::string& path, bool showHidden, bool dirsFirst,
                                         std::string_view sortBy, bool reverse) {
  auto l = ListDirCompact(path, showHidden, dirsFirst, sortBy, reverse);
  if (!l) return core::Fail(l.error());
  return l->Entries();
}

void SortEntries(std::vector<Entry>& entries, bool dirsFirst, std::string_view sortBy, bool reverse) {
  sortRows(EntrySource{entries}, entries, dirsFirst, sortBy, reverse, false);
}

int cmpTimeDesc(const core::Timestamp& a, const core::Timestamp& b) {
  if (a == b) return 0;
  return a > b ? -1 : 1;
}

int cmpInt64(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

int compareEntries(std::string_view sortBy, const Entry& a, const Entry& b) {
  switch (parseSortKey(sortBy)) {
    case SortKey::Size:
      if (a.Size != b.Size) return cmpInt64(a.Size, b.Size);
      break;
    case SortKey::Created:
      if (a.CreatedKnown != b.CreatedKnown) return a.CreatedKnown ? -1 : 1;
      if (a.CreatedAt != b.CreatedAt) return cmpTimeDesc(a.CreatedAt, b.CreatedAt);
      break;
    case SortKey::Modified:
      if (a.ModifiedAt != b.ModifiedAt) return cmpTimeDesc(a.ModifiedAt, b.ModifiedAt);
      break;
    case SortKey::Extension:
      if (a.Extension != b.Extension) return a.Extension < b.Extension ? -1 : 1;
      break;
    case SortKey::Name: break;
  }
  std::string la = core::ToLower(a.Name), lb = core::ToLower(b.Name);
  return la < lb ? -1 : (la > lb ? 1 : 0);
}

std::optional<core::Timestamp> statBirthTime(const std::string& path) {
  struct statx sx;
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
    return fromStatx(sx.stx_btime);
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && (st.st_ctim.tv_sec != 0 || st.st_ctim.tv_nsec != 0))
    return core::Timestamp::FromTimespec(st.st_ctim);
  return std::nullopt;
}

namespace {

core::Status walkSize(const std::string& dir, int64_t& total, const core::CancelToken& cancel) {
  if (auto s = cancel.Check(); !s) return s;
  DIR* d = opendir(dir.c_str());
  if (!d) return core::Fail(core::OsError("open", dir, errno));
  std::string buf;
  std::vector<NameRef> refs;
  auto st = readNames(d, dir, true, buf, refs);
  closedir(d);
  if (!st) return st;
  std::vector<std::string_view> names;
  names.reserve(refs.size());
  for (NameRef r : refs) names.emplace_back(buf.data() + r.off, r.len);
  std::sort(names.begin(), names.end());
  size_t seen = 0;
  for (std::string_view name : names) {
    // A huge flat directory still answers a cancellation promptly.
    if (++seen % 1024 == 0) {
      if (auto s = cancel.Check(); !s) return s;
    }
    std::string p = core::path::Join(dir, name);
    struct stat sb;
    if (::lstat(p.c_str(), &sb) != 0) return core::Fail(core::OsError("lstat", p, errno));
    if (S_ISDIR(sb.st_mode)) {
      if (auto s = walkSize(p, total, cancel); !s) return s;
    } else {
      total += sb.st_size;
    }
  }
  return {};
}

}  // namespace

core::Result<int64_t> DirectorySize(const std::string& path, const core::CancelToken& cancel) {
  struct stat sb;
  if (::lstat(path.c_str(), &sb) != 0) return core::Fail(core::OsError("lstat", path, errno));
  if (!S_ISDIR(sb.st_mode)) return static_cast<int64_t>(sb.st_size);
  int64_t total = 0;
  if (auto s = walkSize(path, total, cancel); !s) return core::Fail(s.error());
  return total;
}

size_t FindSelected(const std::vector<Entry>& entries, std::string_view key) {
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].MatchKey() == key) return i;
  return 0;
}

}  // namespace vfs
