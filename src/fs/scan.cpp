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

struct Sorter {
  const std::vector<Entry>& entries;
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
          const std::string& ex = entries[x.idx].Extension;
          const std::string& ey = entries[y.idx].Extension;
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
      const std::string& nx = entries[x.idx].Name;
      const std::string& ny = entries[y.idx].Name;
      return cmpBytes(nx.data(), nx.size(), ny.data(), ny.size()) < 0;
    }
    return x.idx < y.idx;
  }
};

void sortImpl(std::vector<Entry>& entries, bool dirsFirst, std::string_view sortBy, bool reverse,
              bool tieByName) {
  const size_t n = entries.size();
  if (n < 2) return;
  const SortKey key = parseSortKey(sortBy);

  // Lower-cased names are computed once; names that are already lower case
  // are used in place.
  std::string arena;
  std::vector<SortRec> recs(n);
  constexpr const char* kInPlace = nullptr;
  std::vector<uint32_t> offsets;
  for (size_t i = 0; i < n; ++i) {
    const Entry& e = entries[i];
    SortRec& r = recs[i];
    r.idx = static_cast<uint32_t>(i);
    r.group = e.IsParent ? 0 : (dirsFirst && e.IsDir ? 1 : 2);
    r.known = e.CreatedKnown;
    r.a = 0;
    r.b = 0;
    switch (key) {
      case SortKey::Size: r.a = e.Size; break;
      case SortKey::Created:
        r.a = e.CreatedAt.sec;
        r.b = static_cast<uint32_t>(e.CreatedAt.nsec);
        break;
      case SortKey::Modified:
        r.a = e.ModifiedAt.sec;
        r.b = static_cast<uint32_t>(e.ModifiedAt.nsec);
        break;
      case SortKey::Extension:
        r.a = static_cast<int64_t>(prefix8(e.Extension.data(), e.Extension.size()));
        r.b = static_cast<uint32_t>(std::min<size_t>(e.Extension.size(), UINT32_MAX));
        break;
      case SortKey::Name: break;
    }
    if (needsLowering(e.Name)) {
      size_t off = arena.size();
      appendLower(arena, e.Name);
      r.key = kInPlace;
      r.keyLen = static_cast<uint32_t>(arena.size() - off);
      offsets.push_back(static_cast<uint32_t>(off));
    } else {
      r.key = e.Name.data();
      r.keyLen = static_cast<uint32_t>(e.Name.size());
    }
  }
  // The arena is complete now, so pointers into it stay valid.
  size_t next = 0;
  for (SortRec& r : recs) {
    if (r.key == kInPlace) r.key = arena.data() + offsets[next++];
    r.keyPrefix = prefix8(r.key, r.keyLen);
  }
  offsets = {};

  std::sort(recs.begin(), recs.end(), Sorter{entries, key, reverse, tieByName});

  // Apply the permutation in place: position j receives entries[recs[j].idx].
  constexpr uint32_t kDone = UINT32_MAX;
  for (size_t i = 0; i < n; ++i) {
    if (recs[i].idx == kDone) continue;
    if (recs[i].idx == i) {
      recs[i].idx = kDone;
      continue;
    }
    Entry tmp = std::move(entries[i]);
    size_t j = i;
    for (;;) {
      size_t k = recs[j].idx;
      recs[j].idx = kDone;
      if (k == i) {
        entries[j] = std::move(tmp);
        break;
      }
      entries[j] = std::move(entries[k]);
      j = k;
    }
  }
}

core::Timestamp fromStatx(const struct statx_timestamp& t) { return {t.tv_sec, t.tv_nsec}; }

// Fills everything but Name/Path from one statx of the entry itself; a link
// costs one more call for its target's birth time. False when the entry is
// gone or unreadable.
bool fillEntry(int dirfd, const char* name, Entry& e) {
  struct statx sx;
  if (statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
            STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return false;
  e.Mode = FromUnixMode(sx.stx_mode);
  e.Size = static_cast<int64_t>(sx.stx_size);
  e.ModifiedAt = fromStatx(sx.stx_mtime);
  e.IsDir = S_ISDIR(sx.stx_mode);
  bool haveBirth = (sx.stx_mask & STATX_BTIME) != 0;
  core::Timestamp birth = fromStatx(sx.stx_btime);
  if (S_ISLNK(sx.stx_mode)) {
    // The birth time is the link target's.
    struct statx tx;
    haveBirth = statx(dirfd, name, 0, STATX_BTIME, &tx) == 0 && (tx.stx_mask & STATX_BTIME);
    if (haveBirth) birth = fromStatx(tx.stx_btime);
  }
  if (haveBirth) {
    e.CreatedAt = birth;
    e.CreatedKnown = true;
  } else {
    core::Timestamp ct = fromStatx(sx.stx_ctime);
    if (!ct.IsZero()) {
      e.CreatedAt = ct;
      e.CreatedKnown = true;
    }
  }
  return true;
}

// Reads every name of an open directory stream into one buffer
// (NUL-separated) and their offsets.
core::Status readNames(DIR* d, const std::string& dir, bool showHidden, std::string& buf,
                       std::vector<uint32_t>& offs) {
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
    offs.push_back(static_cast<uint32_t>(buf.size()));
    buf.append(n);
    buf.push_back('\0');
  }
}

}  // namespace

core::Result<std::vector<Entry>> ListDir(const std::string& path, bool showHidden, bool dirsFirst,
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
  std::string names;
  std::vector<uint32_t> offs;
  auto st = readNames(d, dir, showHidden, names, offs);
  if (!st) {
    closedir(d);
    return fail(st.error());
  }

  const std::string clean = core::path::Clean(dir);
  const std::string parent = core::path::Dir(clean);
  const bool hasParent = parent != clean;
  std::string prefix = clean == "/" ? "/" : (clean == "." ? "" : clean + "/");

  const size_t n = offs.size();
  const size_t base = hasParent ? 1 : 0;
  std::vector<Entry> entries(base + n);
  std::vector<char> ok(n, 0);
  if (hasParent) {
    entries[0].Name = "..";
    entries[0].Path = parent;
    entries[0].IsDir = true;
    entries[0].IsParent = true;
  }

  auto work = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      const char* name = names.data() + offs[i];
      Entry& e = entries[base + i];
      if (!fillEntry(dirfd(d), name, e)) continue;
      size_t len = std::strlen(name);
      e.Name.assign(name, len);
      e.Path.reserve(prefix.size() + len);
      e.Path.append(prefix).append(name, len);
      e.Extension = ext(e.Name);
      e.IsHidden = name[0] == '.';
      ok[i] = 1;
    }
  };
  // The status calls dominate a large listing; share them out over a few
  // threads (each writes only its own slots).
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
  names = {};
  offs = {};

  // Drop the names whose status could not be read.
  size_t w = base;
  for (size_t i = 0; i < n; ++i) {
    if (!ok[i]) continue;
    if (w != base + i) entries[w] = std::move(entries[base + i]);
    ++w;
  }
  entries.resize(w);

  sortImpl(entries, dirsFirst, sortBy, reverse, true);
  return entries;
}

void SortEntries(std::vector<Entry>& entries, bool dirsFirst, std::string_view sortBy, bool reverse) {
  sortImpl(entries, dirsFirst, sortBy, reverse, false);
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
  std::vector<uint32_t> offs;
  auto st = readNames(d, dir, true, buf, offs);
  closedir(d);
  if (!st) return st;
  std::vector<std::string_view> names;
  names.reserve(offs.size());
  for (uint32_t o : offs) names.emplace_back(buf.data() + o);
  std::sort(names.begin(), names.end());
  for (std::string_view name : names) {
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
