#include "fs/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <type_traits>

#include "core/file.h"
#include "core/format.h"
#include "core/path.h"
#include "core/sigstack.h"
#include "core/text.h"
#include "fs/dirread.h"
#include "fs/walk.h"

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

unsigned char asciiLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// How a name becomes its sort key: as it is, by lowering its ASCII letters
// while comparing, or through a lower-cased copy (non-ASCII names only).
enum class KeyKind : uint8_t { AsIs, FoldAscii, Copy };

KeyKind keyKind(std::string_view s) {
  KeyKind k = KeyKind::AsIs;
  for (unsigned char c : s) {
    if (c >= 0x80) return KeyKind::Copy;
    if (c >= 'A' && c <= 'Z') k = KeyKind::FoldAscii;
  }
  return k;
}

// First eight bytes, big-endian and zero-padded: comparing two prefixes as
// numbers orders them like the bytes (names never contain NUL).
uint64_t prefix8(const char* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = (v << 8) | (i < n ? static_cast<unsigned char>(p[i]) : 0u);
  return v;
}

uint64_t prefix8Lower(const char* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = (v << 8) | (i < n ? asciiLower(static_cast<unsigned char>(p[i])) : 0u);
  return v;
}

// Byte order of the ASCII-lowered strings (lowering is idempotent, so an
// already lowered key compares the same).
int cmpFolded(const char* a, size_t na, const char* b, size_t nb) {
  const size_t m = std::min(na, nb);
  for (size_t i = 0; i < m; ++i) {
    unsigned char x = asciiLower(static_cast<unsigned char>(a[i]));
    unsigned char y = asciiLower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return na < nb ? -1 : (na > nb ? 1 : 0);
}

int cmpBytes(const char* a, size_t na, const char* b, size_t nb) {
  int c = std::memcmp(a, b, std::min(na, nb));
  if (c != 0) return c < 0 ? -1 : 1;
  return na < nb ? -1 : (na > nb ? 1 : 0);
}

// Everything one comparison by name needs, packed so that sorting a large
// listing touches a small contiguous array instead of the rows themselves.
// It is kept small on purpose: for a million rows it is the largest
// temporary of a listing.
struct NameRec {
  uint64_t keyPrefix;
  union {
    const char* key;
    size_t keyOff;  // into the lower-cased arena, until it stops growing
  };
  uint32_t idx;
  uint32_t keyLen : 28;  // no file name comes near 256 MiB
  uint32_t group : 2;
  uint32_t inArena : 1;
  uint32_t fold : 1;  // key is the name itself, ASCII-lowered as compared
};
static_assert(sizeof(NameRec) == 24);

// The other sort keys carry their value too.
struct KeyedRec : NameRec {
  int64_t a;   // size, time seconds, or the extension's first bytes
  uint32_t b;  // time nanoseconds, or the extension's length
  uint8_t known;
};

// What the sort needs to know about row i of some storage.
struct SortFields {
  std::string_view name;
  bool isParent, isDir, createdKnown;
  int64_t size;
  core::Timestamp modified, created;
};

template <class Src, class Rec>
struct Sorter {
  const Src& src;
  SortKey key;
  bool reverse;
  bool tieByName;  // ties keep name order (a fresh listing) or index order

  int keyCmp(const Rec& x, const Rec& y) const {
    if constexpr (std::is_same_v<Rec, KeyedRec>) {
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
    }
    if (x.keyPrefix != y.keyPrefix) return x.keyPrefix < y.keyPrefix ? -1 : 1;
    if (x.keyLen <= 8 && y.keyLen <= 8) return 0;
    if (x.fold | y.fold) return cmpFolded(x.key, x.keyLen, y.key, y.keyLen);
    return cmpBytes(x.key, x.keyLen, y.key, y.keyLen);
  }

  bool operator()(const Rec& x, const Rec& y) const {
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
template <class T, class Rec>
void applyOrder(std::vector<T>& v, std::vector<Rec>& order) {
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

template <class Rec, class Src, class T>
void sortRowsWith(const Src& src, std::vector<T>& rows, SortKey key, bool dirsFirst, bool reverse,
                  bool tieByName) {
  const size_t n = rows.size();
  // Sized up front: growing by doubling would briefly hold both copies.
  size_t lowered = 0;
  for (size_t i = 0; i < n; ++i) {
    std::string_view name = src.fields(i).name;
    if (keyKind(name) == KeyKind::Copy) lowered += name.size();
  }
  std::string arena;
  arena.reserve(lowered);
  std::vector<Rec> recs(n);
  for (size_t i = 0; i < n; ++i) {
    const SortFields f = src.fields(i);
    Rec& r = recs[i];
    r.idx = static_cast<uint32_t>(i);
    r.group = f.isParent ? 0 : (dirsFirst && f.isDir ? 1 : 2);
    if constexpr (std::is_same_v<Rec, KeyedRec>) {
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
    }
    constexpr size_t kMaxKey = (size_t{1} << 28) - 1;
    const KeyKind kind = keyKind(f.name);
    r.fold = kind == KeyKind::FoldAscii;
    if (kind == KeyKind::Copy) {
      size_t off = arena.size();
      appendLower(arena, f.name);
      r.keyOff = off;
      r.keyLen = static_cast<uint32_t>(std::min(arena.size() - off, kMaxKey));
      r.inArena = 1;
    } else {
      r.key = f.name.data();
      r.keyLen = static_cast<uint32_t>(std::min(f.name.size(), kMaxKey));
      r.inArena = 0;
    }
  }
  // The arena is complete now (lower-casing may have lengthened some
  // names), so pointers into it stay valid.
  for (Rec& r : recs) {
    if (r.inArena) r.key = arena.data() + r.keyOff;
    r.keyPrefix = r.fold ? prefix8Lower(r.key, r.keyLen) : prefix8(r.key, r.keyLen);
  }

  std::sort(recs.begin(), recs.end(), Sorter<Src, Rec>{src, key, reverse, tieByName});
  arena = {};
  applyOrder(rows, recs);
}

// Sorts rows 0..n-1 of src and reorders `rows` (the storage behind src) to
// match. Only non-ASCII names get a lower-cased copy; the others are
// compared in place.
template <class Src, class T>
void sortRows(const Src& src, std::vector<T>& rows, bool dirsFirst, std::string_view sortBy,
              bool reverse, bool tieByName) {
  if (rows.size() < 2) return;
  const SortKey key = parseSortKey(sortBy);
  // Sorting by name, the most common, needs no value beside the name.
  if (key == SortKey::Name)
    sortRowsWith<NameRec>(src, rows, key, dirsFirst, reverse, tieByName);
  else
    sortRowsWith<KeyedRec>(src, rows, key, dirsFirst, reverse, tieByName);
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

// Reads every name of an open directory stream into one buffer, back to
// back, NUL-terminated so that each can be handed to statx in place, and
// walked without a separate index. Returns how many names were read.
core::Result<size_t> readNames(DIR* d, const std::string& dir, bool showHidden, std::string& buf,
                               ListControl* ctl = nullptr, size_t maxNames = SIZE_MAX) {
  size_t count = 0;
  for (;;) {
    if (count >= maxNames) return count;
    if (ctl && (count & 511) == 0) {
      if (ctl->cancel.Cancelled()) return core::Fail(core::Cancelled());
      ctl->read.store(count, std::memory_order_relaxed);
    }
    errno = 0;
    struct dirent* de = readdir(d);
    if (!de) {
      if (errno != 0) return core::Fail(core::OsError("readdirent", dir, errno));
      return count;
    }
    const char* n = de->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    if (n[0] == '.' && !showHidden) continue;
    size_t len = std::strlen(n);
    if (buf.size() + len + 1 > UINT32_MAX) return core::Fail(core::OsError("readdirent", dir, ENOMEM));
    buf.append(n, len + 1);
    ++count;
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
                                     std::string_view sortBy, bool reverse, ListControl* ctl) {
  return listDirRows(path, showHidden, dirsFirst, sortBy, reverse, ctl, SIZE_MAX, true);
}

core::Result<Listing> ListDirHead(const std::string& path, bool showHidden, size_t max) {
  return listDirRows(path, showHidden, true, "name", false, nullptr, max, false);
}

core::Result<Listing> listDirRows(const std::string& path, bool showHidden, bool dirsFirst, std::string_view sortBy,
                                  bool reverse, ListControl* ctl, size_t maxNames, bool sort) {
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
  auto count = readNames(d, dir, showHidden, out.names_, ctl, maxNames);
  if (!count) {
    closedir(d);
    if (core::IsCancelled(count.error())) return core::Fail(count.error());
    return fail(count.error());
  }
  if (ctl) ctl->read.store(*count, std::memory_order_relaxed);
  out.dir_ = core::path::Clean(dir);
  out.parent_ = core::path::Dir(out.dir_);
  const bool hasParent = out.parent_ != out.dir_;
  out.prefix_ = out.dir_ == "/" ? "/" : (out.dir_ == "." ? "" : out.dir_ + "/");

  using Item = Listing::Item;
  constexpr uint8_t kFailed = 0x80;
  const size_t n = *count;
  const size_t base = hasParent ? 1 : 0;
  const uint32_t parentOff = static_cast<uint32_t>(out.names_.size());
  if (hasParent) out.names_.append("..", 3);
  // The buffer grew by doubling; give the slack back before the rows are
  // allocated, so it does not add to the peak.
  out.names_.shrink_to_fit();
  out.items_.assign(base + n, Item{});
  for (size_t i = 0, off = 0; i < n; ++i) {
    const size_t len = std::strlen(out.names_.data() + off);
    out.items_[base + i].nameOff = static_cast<uint32_t>(off);
    out.items_[base + i].nameLen = static_cast<uint16_t>(len);
    off += len + 1;
  }
  if (hasParent) {
    out.items_[0].nameOff = parentOff;
    out.items_[0].nameLen = 2;
    out.items_[0].flags = Listing::kDir | Listing::kParent;
  }

  auto work = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      if (ctl && (i & 1023) == 0 && ctl->cancel.Cancelled()) return;
      Item& it = out.items_[base + i];
      const char* name = out.names_.data() + it.nameOff;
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
      pool.emplace_back([&work](size_t from, size_t to) {
        core::EnsureSignalStack();
        work(from, to);
      }, std::min(n, t * chunk), std::min(n, (t + 1) * chunk));
    work(0, std::min(n, chunk));
  }
  closedir(d);
  if (ctl && ctl->cancel.Cancelled()) return core::Fail(core::Cancelled());

  // Drop the names whose status could not be read.
  std::erase_if(out.items_, [](const Item& it) { return it.flags == kFailed; });
  out.items_.shrink_to_fit();

  if (sort) sortRows(ListingSource{out}, out.items_, dirsFirst, sortBy, reverse, true);
  // The allocator keeps what the sort freed; after a huge listing that is
  // tens of megabytes, so hand it back.
  if (n >= 100000) malloc_trim(0);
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

// Walks with an explicit stack, so a tree of any depth is summed.
core::Status walkSize(const std::string& dir, int64_t& total, const core::CancelToken& cancel) {
  if (auto s = cancel.Check(); !s) return s;
  core::UniqueFd fd = OpenDirAt(AT_FDCWD, dir.c_str());
  if (!fd.Valid()) return core::Fail(core::OsError("open", dir, errno));
  DirChain chain;
  chain.Start(std::move(fd), dir);
  return WalkBelow(
      chain, cancel, ReadDirNames,
      [&](const DirName& it) -> core::Result<bool> {
        struct stat sb;
        if (fstatat(chain.Fd(), it.name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0)
          return core::Fail(core::OsError("lstat", chain.Child(it.name), errno));
        if (S_ISDIR(sb.st_mode)) return true;
        total += sb.st_size;
        return false;
      },
      [] {});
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
