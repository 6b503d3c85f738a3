#include "fs/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>

#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/path.h"
#include "core/sigstack.h"
#include "core/text.h"
#include "core/timefmt.h"
#include "fs/dirread.h"
#include "fs/walk.h"

namespace vfs {

namespace {

using core::Error;
using core::Fail;
using core::OsError;
using core::Result;
using core::Status;

constexpr size_t kBufSize = 1 << 20;
// What an archived file is read in: compressing it takes long enough that a
// cancel is seen within a few milliseconds only at this size.
constexpr size_t kArchiveChunk = 256 << 10;
constexpr int64_t kArchiveEmitMs = 50;

enum class Kind { None, Zip, Tar, TarGz };

Kind kindOf(const std::string& path) {
  std::string l = core::AsciiLower(path);
  if (l.ends_with(".zip")) return Kind::Zip;
  if (l.ends_with(".tar.gz") || l.ends_with(".tgz")) return Kind::TarGz;
  if (l.ends_with(".tar")) return Kind::Tar;
  return Kind::None;
}

// libarchive converts names through the thread's locale; a UTF-8 locale for
// the duration of one call keeps names byte for byte whatever the process
// locale is.
class Utf8Locale {
 public:
  explicit Utf8Locale(const char* name = "C.UTF-8")
      : loc_(newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr))) {
    if (loc_) old_ = uselocale(loc_);
  }
  ~Utf8Locale() {
    if (loc_) {
      uselocale(old_);
      freelocale(loc_);
    }
  }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

 private:
  locale_t loc_;
  locale_t old_ = nullptr;
};

struct ReaderFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
struct WriterFree {
  void operator()(struct archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using Reader = std::unique_ptr<struct archive, ReaderFree>;
using Writer = std::unique_ptr<struct archive, WriterFree>;
using Entry = std::unique_ptr<archive_entry, EntryFree>;

// An error from libarchive: the system's text when a system call failed,
// else libarchive's own description, worded to say the archive is damaged
// where libarchive only says it did not recognise it.
Error archiveError(struct archive* a, std::string_view op, const std::string& path, Kind kind = Kind::None) {
  int e = archive_errno(a);
  const char* msg = archive_error_string(a);
  // libarchive reports format damage as EILSEQ, misuse as EINVAL, and
  // anything else of its own as -1.
  bool formatProblem = e == EILSEQ || e == EINVAL || e <= 0;
  if (!formatProblem) return OsError(op, path, e);
  std::string text = msg ? msg : "";
  if (text.empty() || text == "Unrecognized archive format" || text.starts_with("Damaged ")) {
    switch (kind) {
      case Kind::Zip: text = "not a zip archive, or it is truncated or damaged"; break;
      case Kind::Tar: text = "not a tar archive, or it is truncated or damaged"; break;
      case Kind::TarGz: text = "not a tar archive inside the gzip data, or it is damaged"; break;
      case Kind::None: text = "the archive is damaged"; break;
    }
  } else if (text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z'))) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return core::Errorf("%s %s: %s", op, path, text);
}

// A gzip file inflated here rather than by libarchive, which neither checks
// the gzip trailer nor reads past the end of the tar data: every member's
// checksum and length are verified and the stream is read to its end. Each
// read produces a bounded amount of data and looks at the cancellation
// first, so a stop is seen within milliseconds even inside a huge member.
class GzipSource {
 public:
  GzipSource(std::string path, core::CancelToken ctx, const std::atomic<bool>* stop)
      : path_(std::move(path)), ctx_(std::move(ctx)), stop_(stop) {}
  ~GzipSource() {
    if (inited_) inflateEnd(&zs_);
  }
  GzipSource(const GzipSource&) = delete;
  GzipSource& operator=(const GzipSource&) = delete;

  Status open() {
    fd_ = core::UniqueFd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd_.Valid()) return Fail(OsError("open", path_, errno));
    if (inflateInit2(&zs_, 16 + MAX_WBITS) != Z_OK) return Fail(core::Errorf("open %s: out of memory", path_));
    inited_ = true;
    return {};
  }

  // Hands libarchive this source; its reads go through produce().
  int attach(struct archive* a) { return archive_read_open(a, this, nullptr, &GzipSource::readCb, nullptr); }

  // Reads what is left of the stream, checking the trailers on the way.
  Status drain() {
    const void* buf;
    for (;;) {
      la_ssize_t n = produce(&buf);
      if (n < 0) return Fail(*err_);
      if (n == 0) return {};
    }
  }

  const std::optional<Error>& error() const { return err_; }

 private:
  static la_ssize_t readCb(struct archive* a, void* self, const void** buf) {
    auto* g = static_cast<GzipSource*>(self);
    la_ssize_t n = g->produce(buf);
    if (n < 0) archive_set_error(a, EILSEQ, "%s", g->err_->Message().c_str());
    return n;
  }

  la_ssize_t fail(Error e) {
    err_ = std::move(e);
    return -1;
  }

  bool fill() {
    if (zs_.avail_in > 0 || inEof_) return true;
    for (;;) {
      ssize_t n = ::read(fd_.Get(), in_.get(), kIn);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        fail(OsError("read", path_, errno));
        return false;
      }
      if (n == 0) inEof_ = true;
      zs_.next_in = in_.get();
      zs_.avail_in = static_cast<uInt>(n);
      return true;
    }
  }

  la_ssize_t produce(const void** buf) {
    if (err_) return -1;
    if (done_) return 0;
    for (;;) {
      if (ctx_.Cancelled()) return fail(core::Cancelled());
      if (stop_ && stop_->load(std::memory_order_relaxed)) return fail(core::Cancelled());
      if (!fill()) return -1;
      if (zs_.avail_in == 0 && inEof_) {
        // A file that ends inside a member, or holds no gzip data at all.
        if (memberStarted_ || !anyMember_)
          return fail(core::Errorf("read %s: unexpected end of compressed data: the archive is truncated", path_));
        done_ = true;
        return 0;
      }
      zs_.next_out = out_.get();
      zs_.avail_out = kOut;
      memberStarted_ = true;
      int rc = inflate(&zs_, Z_NO_FLUSH);
      la_ssize_t got = static_cast<la_ssize_t>(kOut - zs_.avail_out);
      if (rc == Z_STREAM_END) {
        memberStarted_ = false;
        anyMember_ = true;
        // Another member may follow; anything else after the last one is
        // ignored, as gzip does.
        if (!fill()) return -1;
        if (zs_.avail_in >= 1 && zs_.next_in[0] == 0x1f) {
          inflateReset(&zs_);
        } else if (zs_.avail_in > 0 || inEof_) {
          done_ = true;
        }
      } else if (rc == Z_DATA_ERROR) {
        return fail(core::Errorf("read %s: the compressed data is damaged (%s)", path_,
                                 zs_.msg ? zs_.msg : "invalid data"));
      } else if (rc == Z_MEM_ERROR) {
        return fail(core::Errorf("read %s: out of memory", path_));
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return fail(core::Errorf("read %s: the compressed data is damaged", path_));
      }
      if (got > 0) {
        *buf = out_.get();
        return got;
      }
      if (done_) return 0;
    }
  }

  static constexpr size_t kIn = 256 << 10;
  static constexpr uInt kOut = 256 << 10;
  std::string path_;
  core::CancelToken ctx_;
  const std::atomic<bool>* stop_;
  core::UniqueFd fd_;
  z_stream zs_{};
  bool inited_ = false, inEof_ = false, done_ = false, memberStarted_ = false, anyMember_ = false;
  std::unique_ptr<unsigned char[]> in_{new unsigned char[kIn]};
  std::unique_ptr<unsigned char[]> out_{new unsigned char[kOut]};
  std::optional<Error> err_;
};

// Opens an archive for reading: zip and tar from the file, tar.gz through a
// GzipSource (which must outlive the reader).
Status openReader(struct archive* a, Kind kind, const std::string& path, GzipSource* gz) {
  if (kind == Kind::Zip) {
    archive_read_support_format_zip_seekable(a);
  } else {
    archive_read_support_format_tar(a);
  }
  if (kind == Kind::TarGz) {
    if (auto s = gz->open(); !s) return s;
    if (gz->attach(a) != ARCHIVE_OK) return Fail(gz->error() ? *gz->error() : archiveError(a, "open", path, kind));
    return {};
  }
  if (archive_read_open_filename(a, path.c_str(), kBufSize) != ARCHIVE_OK)
    return Fail(archiveError(a, "open", path, kind));
  return {};
}

// An archive open for reading, by its name's format; a tar.gz reads through
// its own GzipSource. The caller holds a Utf8Locale while using it.
struct OpenArchive {
  Kind kind = Kind::None;
  Reader reader{archive_read_new()};
  std::optional<GzipSource> source;
  GzipSource* gz = nullptr;
};

Result<std::unique_ptr<OpenArchive>> openArchive(const std::string& path, const core::CancelToken& ctx) {
  auto o = std::make_unique<OpenArchive>();
  o->kind = kindOf(path);
  if (o->kind == Kind::None) return Fail(core::Errorf("archive format is not supported: %s", core::path::Ext(path)));
  if (o->kind == Kind::TarGz) o->gz = &o->source.emplace(path, ctx, nullptr);
  if (auto s = openReader(o->reader.get(), o->kind, path, o->gz); !s) return Fail(s.error());
  return o;
}

struct DirItem {
  std::string name;
  struct stat st;
};

// Entries of an open directory in name order, each examined without
// following links.
Result<std::vector<DirItem>> listDir(int fd, const std::string& path) {
  auto names = ReadDirNames(fd, path);
  if (!names) return Fail(names.error());
  std::vector<DirItem> out;
  out.reserve(names->size());
  for (auto& n : *names) {
    DirItem it{std::move(n.name), {}};
    if (fstatat(fd, it.name.c_str(), &it.st, AT_SYMLINK_NOFOLLOW) != 0)
      return Fail(OsError("lstat", core::path::Join(path, it.name), errno));
    out.push_back(std::move(it));
  }
  return out;
}

bool isSpecial(mode_t m) { return !S_ISREG(m) && !S_ISDIR(m) && !S_ISLNK(m); }

// Where a new archive's bytes go: the file, through gzip for a tar.gz. Once
// aborted every write fails, so libarchive gives up at once: closing a tar
// would otherwise pad the entry under way to its declared size, and compress
// those zeros, before the archive is thrown away.
class ArchiveSink {
 public:
  ArchiveSink(int fd, bool gzip) : fd_(fd), gzip_(gzip) {}
  ~ArchiveSink() {
    if (zinit_) deflateEnd(&zs_);
  }
  ArchiveSink(const ArchiveSink&) = delete;
  ArchiveSink& operator=(const ArchiveSink&) = delete;

  int attach(struct archive* a) {
    if (gzip_) {
      if (deflateInit2(&zs_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        archive_set_error(a, ENOMEM, "out of memory");
        return ARCHIVE_FATAL;
      }
      zinit_ = true;
    }
    return archive_write_open2(a, this, nullptr, &ArchiveSink::writeCb, &ArchiveSink::closeCb, nullptr);
  }
  void abort() { aborted_ = true; }

 private:
  static la_ssize_t writeCb(struct archive* a, void* self, const void* buf, size_t n) {
    auto* s = static_cast<ArchiveSink*>(self);
    if (s->aborted_) {
      archive_set_error(a, ECANCELED, "cancelled");
      return -1;
    }
    if (!(s->gzip_ ? s->deflateSome(buf, n, Z_NO_FLUSH) : s->writeAll(buf, n))) {
      archive_set_error(a, s->errno_, "write failed");
      return -1;
    }
    return static_cast<la_ssize_t>(n);
  }

  static int closeCb(struct archive* a, void* self) {
    auto* s = static_cast<ArchiveSink*>(self);
    if (s->aborted_ || !s->gzip_) return ARCHIVE_OK;
    if (!s->deflateSome(nullptr, 0, Z_FINISH)) {
      archive_set_error(a, s->errno_, "write failed");
      return ARCHIVE_FATAL;
    }
    return ARCHIVE_OK;
  }

  bool writeAll(const void* buf, size_t n) {
    const char* p = static_cast<const char*>(buf);
    while (n > 0) {
      ssize_t w = ::write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        errno_ = errno;
        return false;
      }
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }

  bool deflateSome(const void* buf, size_t n, int flush) {
    zs_.next_in = static_cast<Bytef*>(const_cast<void*>(buf));
    zs_.avail_in = static_cast<uInt>(n);
    for (;;) {
      zs_.next_out = out_;
      zs_.avail_out = sizeof out_;
      int rc = deflate(&zs_, flush);
      if (rc == Z_STREAM_ERROR) {
        errno_ = EIO;
        return false;
      }
      if (!writeAll(out_, sizeof out_ - zs_.avail_out)) return false;
      if (flush == Z_FINISH ? rc == Z_STREAM_END : (zs_.avail_in == 0 && zs_.avail_out != 0)) return true;
    }
  }

  int fd_;
  bool gzip_;
  bool aborted_ = false;
  bool zinit_ = false;
  int errno_ = EIO;
  z_stream zs_{};
  unsigned char out_[64 * 1024];
};

// ---- creation ---------------------------------------------------------

struct Creator {
  core::CancelToken ctx;
  struct archive* a = nullptr;
  Kind kind = Kind::None;
  std::string target;
  dev_t selfDev = 0, oldDev = 0;
  ino_t selfIno = 0, oldIno = 0;
  ProgressCallback callback;
  int64_t filesDone = 0, filesTotal = 0, bytesDone = 0, bytesTotal = 0;
  int64_t lastEmit = 0;
  int64_t skipped = 0;       // special files left out
  std::string firstSkipped;  // the first of them
  std::unique_ptr<char[]> buf{new char[kBufSize]};
  Entry entry{archive_entry_new()};

  // The archive being written, and the one it is about to replace.
  bool isSelf(const struct stat& st) const {
    return (st.st_dev == selfDev && st.st_ino == selfIno) || (oldIno != 0 && st.st_dev == oldDev && st.st_ino == oldIno);
  }

  void emit(const std::string& path) {
    if (!callback) return;
    int64_t now = core::MonotonicMillis();
    if (now - lastEmit < kArchiveEmitMs) return;
    lastEmit = now;
    CopyProgress p;
    p.FilesDone = filesDone;
    p.FilesTotal = filesTotal;
    p.BytesDone = bytesDone;
    p.BytesTotal = bytesTotal;
    p.CurrentPath = path;
    p.Stage = "Archiving";
    callback(std::move(p));
  }

  // Walks a directory source with an explicit stack, so any depth is
  // archived on a small stack and within the open-file limit. visit is
  // called for every entry below it with the walk standing in its parent
  // and the parent's entry name; it answers whether to go down into it.
  template <class Visit>
  Status walk(const std::string& path, const std::string& name, Visit visit) {
    core::UniqueFd fd = OpenDirAt(AT_FDCWD, path.c_str());
    if (!fd.Valid()) return Fail(OsError("open", path, errno));
    DirChain chain;
    chain.Start(std::move(fd), path);
    std::string entryName = name;
    std::vector<size_t> lengths;  // of entryName above each level
    return WalkBelow(
        chain, ctx, listDir,
        [&](const DirItem& it) -> Result<bool> {
          auto down = visit(chain, it, entryName);
          if (down && *down) {
            lengths.push_back(entryName.size());
            entryName.append("/").append(it.name);
          }
          return down;
        },
        [&] {
          entryName.resize(lengths.back());
          lengths.pop_back();
        });
  }

  // Counting pass: every archived entry is one file, contents are bytes.
  void countOne(const struct stat& st) {
    filesTotal++;
    if (S_ISREG(st.st_mode)) bytesTotal += st.st_size;
  }

  Status count(const std::string& path, const struct stat& st) {
    if (isSpecial(st.st_mode) || isSelf(st)) return {};
    countOne(st);
    if (!S_ISDIR(st.st_mode)) return {};
    return walk(path, "", [&](DirChain&, const DirItem& it, const std::string&) -> Result<bool> {
      if (isSpecial(it.st.st_mode) || isSelf(it.st)) return false;
      countOne(it.st);
      return S_ISDIR(it.st.st_mode);
    });
  }

  // A special file is left out of the archive, and reported.
  void skip(const std::string& path) {
    core::Log("[SKIP] archive: %s is not a regular file", path);
    if (skipped++ == 0) firstSkipped = path;
  }

  Status writeHeader(const std::string& name, const struct stat& st) {
    archive_entry_clear(entry.get());
    archive_entry_copy_stat(entry.get(), &st);
    archive_entry_copy_pathname(entry.get(), name.c_str());
    if (kind == Kind::Zip) {
      if (S_ISREG(st.st_mode))
        archive_write_zip_set_compression_deflate(a);
      else
        archive_write_zip_set_compression_store(a);
    }
    if (!S_ISREG(st.st_mode)) archive_entry_set_size(entry.get(), 0);
    return {};
  }

  Status finishHeader(const std::string& path) {
    int rc;
    if (kind == Kind::Zip && !core::ValidUtf8(archive_entry_pathname(entry.get()))) {
      // Not UTF-8: the name goes in as its raw bytes without the UTF-8 flag,
      // as zip tools store names of an unknown character set.
      Utf8Locale plain("C");
      rc = archive_write_header(a, entry.get());
    } else {
      rc = archive_write_header(a, entry.get());
    }
    if (rc < ARCHIVE_WARN) return Fail(archiveError(a, "write", target));
    // A warning (a name that did not convert, say) still wrote the entry.
    if (rc == ARCHIVE_WARN) core::Log("[ERROR] archive: %s: %s (entry written)", path, archive_error_string(a));
    return {};
  }

  Status addDir(const std::string& path, const std::string& name, const struct stat& st) {
    writeHeader(name + "/", st);
    if (auto s = finishHeader(path); !s) return s;
    filesDone++;
    emit(path);
    return {};
  }

  // One source: a directory with everything below it, or a single entry.
  Status add(const std::string& path, const std::string& name, const struct stat& st) {
    if (ctx.Cancelled()) return Fail(core::Cancelled());
    if (!S_ISDIR(st.st_mode)) return addOne(AT_FDCWD, path.c_str(), path, name, st);
    if (auto s = addDir(path, name, st); !s) return s;
    return walk(path, name, [&](DirChain& chain, const DirItem& it, const std::string& parent) -> Result<bool> {
      std::string child = parent + "/" + it.name;
      std::string childPath = chain.Child(it.name);
      if (!S_ISDIR(it.st.st_mode)) {
        if (auto s = addOne(chain.Fd(), it.name.c_str(), childPath, child, it.st); !s) return Fail(s.error());
        return false;
      }
      if (auto s = addDir(childPath, child, it.st); !s) return Fail(s.error());
      return true;
    });
  }

  // One entry that is not a directory, opened as rel relative to dirfd
  // (AT_FDCWD and the whole path for the sources themselves).
  Status addOne(int dirfd, const char* rel, const std::string& path, const std::string& name,
                const struct stat& st) {
    if (ctx.Cancelled()) return Fail(core::Cancelled());
    if (isSpecial(st.st_mode)) {
      skip(path);
      return {};
    }
    if (S_ISLNK(st.st_mode)) {
      std::string text(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
      ssize_t n = readlinkat(dirfd, rel, text.data(), text.size());
      if (n < 0) return Fail(OsError("readlink", path, errno));
      text.resize(static_cast<size_t>(n));
      writeHeader(name, st);
      archive_entry_copy_symlink(entry.get(), text.c_str());
      if (auto s = finishHeader(path); !s) return s;
      filesDone++;
      emit(path);
      return {};
    }
    // Regular file: header from the opened file, so size and data agree.
    core::UniqueFd fd(openat(dirfd, rel, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) return Fail(OsError("open", path, errno));
    struct stat fst;
    if (fstat(fd.Get(), &fst) != 0) return Fail(OsError("stat", path, errno));
    if (isSelf(fst)) return {};  // the archive being written
    if (!S_ISREG(fst.st_mode)) {
      skip(path);
      return {};
    }
    writeHeader(name, fst);
    if (auto s = finishHeader(path); !s) return s;
    int64_t left = fst.st_size;
    while (left > 0) {
      if (ctx.Cancelled()) return Fail(core::Cancelled());
      ssize_t n = read(fd.Get(), buf.get(), static_cast<size_t>(std::min<int64_t>(left, kArchiveChunk)));
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(OsError("read", path, errno));
      }
      if (n == 0) break;  // shrank meanwhile: the writer pads the entry
      la_ssize_t w = archive_write_data(a, buf.get(), static_cast<size_t>(n));
      if (w < 0) return Fail(archiveError(a, "write", target));
      left -= n;
      bytesDone += n;
      emit(path);
    }
    if (archive_write_finish_entry(a) < ARCHIVE_WARN) return Fail(archiveError(a, "write", target));
    filesDone++;
    emit(path);
    return {};
  }
};

bool within(const std::string& base, const std::string& p) {
  if (base == p) return true;
  if (base == "/") return p.starts_with("/");
  return p.size() > base.size() && p.starts_with(base) && p[base.size()] == '/';
}

// The directory entry names are taken relative to.
std::string commonBaseDir(const std::vector<std::string>& sources) {
  std::string base = core::path::Dir(sources[0]);
  for (size_t i = 1; i < sources.size(); i++) {
    std::string parent = core::path::Dir(sources[i]);
    while (!within(base, parent)) {
      std::string up = core::path::Dir(base);
      if (up == base) return "";  // "." or "/" reached without success
      base = up;
    }
  }
  return base;
}

std::string entryName(const std::string& base, const std::string& source) {
  if (base.empty()) return core::path::Clean(source);
  auto rel = core::path::Rel(base, core::path::Clean(source));
  return rel ? *rel : core::path::Clean(source);
}

// ---- zip names ----------------------------------------------------------

uint32_t le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
uint32_t le32(const unsigned char* p) { return le16(p) | (le16(p + 2) << 16); }
uint64_t le64(const unsigned char* p) { return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32); }

bool preadAll(int fd, void* buf, size_t n, uint64_t off) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ssize_t got = pread(fd, p, n, static_cast<off_t>(off));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
    off += static_cast<uint64_t>(got);
  }
  return true;
}

// Entries of a zip whose local header names them otherwise than the central
// directory does: local name -> central name. The extraction reads the local
// header's name, the listing of every zip tool shows the central one, so such
// an entry would come out under a name nobody saw. Anything this cannot read
// is left to the extraction to judge.
std::unordered_map<std::string, std::string> zipMisnamedEntries(const std::string& path) {
  std::unordered_map<std::string, std::string> out;
  core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || st.st_size < 22) return out;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // The end record lies within the last 64 KiB and 22 bytes.
  const uint64_t tail = std::min<uint64_t>(size, 65536 + 22);
  std::string buf(tail, '\0');
  if (!preadAll(fd.Get(), buf.data(), tail, size - tail)) return out;
  const auto* b = reinterpret_cast<const unsigned char*>(buf.data());
  size_t eocd = std::string::npos;
  for (size_t i = tail - 22 + 1; i-- > 0;)
    if (le32(b + i) == 0x06054b50) {
      eocd = i;
      break;
    }
  if (eocd == std::string::npos) return out;
  uint64_t count = le16(b + eocd + 10), cdSize = le32(b + eocd + 12), cdOff = le32(b + eocd + 16);
  if (eocd >= 20 && le32(b + eocd - 20) == 0x07064b50) {
    unsigned char z[56];
    if (preadAll(fd.Get(), z, sizeof z, le64(b + eocd - 20 + 8)) && le32(z) == 0x06064b50) {
      count = le64(z + 32);
      cdSize = le64(z + 40);
      cdOff = le64(z + 48);
    }
  }
  // A central directory this big is left unchecked rather than read whole.
  constexpr uint64_t kMaxCentral = 256 << 20;
  if (cdOff > size || cdSize > size - cdOff || cdSize > kMaxCentral) return out;
  std::string cd(cdSize, '\0');
  if (!preadAll(fd.Get(), cd.data(), cdSize, cdOff)) return out;
  const auto* c = reinterpret_cast<const unsigned char*>(cd.data());
  size_t pos = 0;
  for (uint64_t i = 0; i < count && pos + 46 <= cdSize; i++) {
    if (le32(c + pos) != 0x02014b50) break;
    size_t nameLen = le16(c + pos + 28), extraLen = le16(c + pos + 30), commentLen = le16(c + pos + 32);
    if (pos + 46 + nameLen + extraLen > cdSize) break;
    std::string central(cd.data() + pos + 46, nameLen);
    uint64_t local = le32(c + pos + 42);
    if (local == 0xFFFFFFFF) {
      // The zip64 extra field holds, in order, whichever sizes did not fit.
      const unsigned char* x = c + pos + 46 + nameLen;
      for (size_t xo = 0; xo + 4 <= extraLen;) {
        size_t id = le16(x + xo), len = le16(x + xo + 2);
        if (xo + 4 + len > extraLen) break;
        if (id == 1) {
          size_t at = 0;
          if (le32(c + pos + 24) == 0xFFFFFFFF) at += 8;
          if (le32(c + pos + 20) == 0xFFFFFFFF) at += 8;
          if (at + 8 <= len) local = le64(x + xo + 4 + at);
          break;
        }
        xo += 4 + len;
      }
    }
    pos += 46 + nameLen + extraLen + commentLen;
    unsigned char lh[30];
    if (!preadAll(fd.Get(), lh, sizeof lh, local) || le32(lh) != 0x04034b50) continue;
    std::string localName(le16(lh + 26), '\0');
    if (!preadAll(fd.Get(), localName.data(), localName.size(), local + 30)) continue;
    if (localName != central) out.emplace(std::move(localName), std::move(central));
  }
  return out;
}

// ---- extraction -------------------------------------------------------

// Opens directories below a root without following any symbolic link. The
// chain to the last directory reached is kept (entries come grouped), so the
// next entry's directory is reached from there: an archive of any depth is
// extracted with a bounded number of descriptors and without walking each
// name from the root.
class SafeTree {
 public:
  SafeTree(int root, std::string rootPath) : root_(root), rootPath_(std::move(rootPath)) { reset(); }

  // The directory that holds the cleaned relative name, created (0755) when
  // create is set. -1 with errno when it cannot be reached safely.
  int parentOf(const std::string& name, bool create) {
    std::string dir = core::path::Dir(name);
    if (dir == ".") return root_;
    std::vector<std::string> want = core::Split(dir, "/");
    size_t common = 0;
    while (common < parts_.size() && common < want.size() && parts_[common] == want[common]) common++;
    while (parts_.size() > common) {
      if (!chain_.Leave()) {
        reset();  // moved meanwhile: from the root again
        common = 0;
        break;
      }
      parts_.pop_back();
    }
    for (size_t i = parts_.size(); i < want.size(); i++) {
      const char* part = want[i].c_str();
      core::UniqueFd fd = OpenDirAt(chain_.Fd(), part);
      if (!fd.Valid() && errno == ENOENT && create) {
        if (mkdirat(chain_.Fd(), part, 0755) != 0 && errno != EEXIST) return -1;
        fd = OpenDirAt(chain_.Fd(), part);
      }
      if (!fd.Valid()) return -1;
      chain_.Enter(std::move(fd), want[i]);
      parts_.push_back(std::move(want[i]));
    }
    return chain_.Fd();
  }

  Status mkdirs(const std::string& name, const std::string& shown) {
    int parent = parentOf(name, true);
    if (parent < 0) return Fail(OsError("mkdir", shown, errno));
    std::string base = core::path::Base(name);
    if (mkdirat(parent, base.c_str(), 0755) != 0 && errno != EEXIST)
      return Fail(OsError("mkdir", shown, errno));
    struct stat st;
    if (fstatat(parent, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
      return Fail(OsError("mkdir", shown, ENOTDIR));
    return {};
  }

 private:
  void reset() {
    chain_.Start(core::UniqueFd(fcntl(root_, F_DUPFD_CLOEXEC, 0)), rootPath_);
    parts_.clear();
  }

  int root_;
  std::string rootPath_;
  DirChain chain_;
  std::vector<std::string> parts_;  // the names from the root to where the chain is
};

struct Extractor {
  core::CancelToken ctx;
  std::string archivePath;
  std::string targetDir;
  struct archive* a = nullptr;
  Kind kind = Kind::None;
  GzipSource* gz = nullptr;
  ProgressCallback callback;
  // Totals from the pre-count; filled in by another thread for tar.gz, and
  // only claimed once that count has read the whole archive.
  std::atomic<int64_t> filesTotal{0}, bytesTotal{0};
  std::atomic<bool> totalsKnown{false};
  int64_t filesDone = 0;
  ExtractResult result;
  std::unordered_map<std::string, std::string> misnamed;  // zip: local name -> central name
  std::unique_ptr<char[]> buf{new char[kBufSize]};

  void report() {
    if (!callback) return;
    CopyProgress p;
    p.FilesDone = filesDone;
    p.TotalsKnown = totalsKnown.load(std::memory_order_acquire);
    if (p.TotalsKnown) {
      p.FilesTotal = filesTotal.load(std::memory_order_acquire);
      p.BytesTotal = bytesTotal.load(std::memory_order_acquire);
    }
    p.Stage = "Extracting data";
    callback(std::move(p));
  }

  // An entry that is not written: logged and counted for the result.
  void skip(const std::string& name, std::string_view why) {
    core::Log("[SKIP] extract: %s: %s", core::path::Join(targetDir, name), why);
    if (result.Skipped++ == 0) result.FirstSkipped = name;
  }

  // The reason a read failed: the gzip layer's own error (a damaged stream,
  // a cancellation) comes before libarchive's account of it.
  Error readError() {
    if (gz && gz->error()) return *gz->error();
    Error e = archiveError(a, "read", archivePath, kind);
    // Damaged compressed data can look like a damaged tar header first; the
    // rest of the stream says which it is.
    if (gz && !ctx.Cancelled()) {
      if (auto s = gz->drain(); !s && !core::IsCancelled(s.error())) return s.error();
    }
    return e;
  }

  // Writes the current entry's data (or `data` when given) into a fresh file
  // at name below the tree, replacing what was there, never following a link.
  Status writeArchiveFile(SafeTree& tree, const std::string& name, mode_t mode,
                          const std::string* data) {
    std::string shown = core::path::Join(targetDir, name);
    int parent = tree.parentOf(name, true);
    if (parent < 0) {
      if (errno == ELOOP || errno == ENOTDIR) {
        skip(name, "passes through a symbolic link or file");
        return {};
      }
      return Fail(OsError("mkdir", core::path::Dir(shown), errno));
    }
    std::string base = core::path::Base(name);
    unsigned perm = (mode & 0777) ? (mode & 0777) : 0644;
    // Written beside its place under a temporary name and renamed over what
    // is there (a file, a link, never written through) only when complete:
    // a damaged archive or a cancel leaves every old file as it was.
    std::string temp = core::path::Base(tempSibling("."));
    core::UniqueFd fd(openat(parent, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm));
    if (!fd.Valid()) return Fail(OsError("open", shown, errno));
    PendingTemp pending(core::path::Join(core::path::Dir(shown), temp));
    auto fail = [&](Error e) -> Status {
      fd.Reset();
      unlinkat(parent, temp.c_str(), 0);
      return Fail(std::move(e));
    };
    if (data) {
      if (write(fd.Get(), data->data(), data->size()) != static_cast<ssize_t>(data->size()))
        return fail(OsError("write", shown, errno));
    } else {
      for (;;) {
        if (ctx.Cancelled()) return fail(core::Cancelled());
        la_ssize_t n = archive_read_data(a, buf.get(), kBufSize);
        if (n < 0) return fail(readError());
        if (n == 0) break;
        ssize_t off = 0;
        while (off < n) {
          ssize_t w = write(fd.Get(), buf.get() + off, static_cast<size_t>(n - off));
          if (w < 0) {
            if (errno == EINTR) continue;
            return fail(OsError("write", shown, errno));
          }
          off += w;
        }
      }
    }
    if (close(fd.Release()) != 0) return fail(OsError("close", shown, errno));
    if (ctx.Cancelled()) return fail(core::Cancelled());
    if (renameat(parent, temp.c_str(), parent, base.c_str()) != 0) {
      // A directory of that name stays.
      int err = errno == EISDIR || errno == ENOTEMPTY ? EEXIST : errno;
      return fail(OsError("open", shown, err));
    }
    filesDone++;
    report();
    return {};
  }

  // A hard link to an entry extracted earlier; links that point outside the
  // tree or at anything but a regular file are skipped.
  void hardLink(SafeTree& tree, const std::string& name, const char* linkTarget) {
    auto [src, ok] = safeArchivePath(linkTarget ? linkTarget : "");
    std::string shown = core::path::Join(targetDir, name);
    if (!ok) return skip(name, "hard link points outside the target");
    // Separate trees: the cached parent of one must not be closed while the
    // other is in use.
    int srcParent = tree.parentOf(src, false);
    if (srcParent < 0) return skip(name, "hard link to an entry that was not extracted");
    core::UniqueFd srcFd(fcntl(srcParent, F_DUPFD_CLOEXEC, 0));
    if (!srcFd.Valid()) return skip(name, core::ErrnoText(errno));
    std::string srcBase = core::path::Base(src);
    struct stat st;
    if (fstatat(srcFd.Get(), srcBase.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      return skip(name, "hard link to an entry that is not an extracted file");
    int dstParent = tree.parentOf(name, true);
    if (dstParent < 0) return skip(name, "passes through a symbolic link or file");
    std::string base = core::path::Base(name);
    unlinkat(dstParent, base.c_str(), 0);
    if (linkat(srcFd.Get(), srcBase.c_str(), dstParent, base.c_str(), 0) != 0)
      skip(name, core::Format("hard link: %s", core::ErrnoText(errno)));
  }

  Status run() {
    Reader r(archive_read_new());
    a = r.get();
    std::optional<GzipSource> source;
    if (kind == Kind::TarGz) gz = &source.emplace(archivePath, ctx, nullptr);
    if (auto s = openReader(a, kind, archivePath, gz); !s) return s;
    if (kind == Kind::Zip) misnamed = zipMisnamedEntries(archivePath);
    if (auto s = core::MkdirAll(targetDir, 0755); !s) return s;
    core::UniqueFd root(open(targetDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.Valid()) return Fail(OsError("open", targetDir, errno));
    SafeTree tree(root.Get(), targetDir);
    for (;;) {
      if (ctx.Cancelled()) return Fail(core::Cancelled());
      archive_entry* e = nullptr;
      int rc = archive_read_next_header(a, &e);
      if (rc == ARCHIVE_EOF) {
        // The gzip trailer comes after the tar data: read to it and check.
        if (gz) return gz->drain();
        return {};
      }
      // ARCHIVE_RETRY is a damaged header (a tar checksum): the entry is
      // lost, so the archive is not extracted cleanly.
      if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return Fail(readError());
      if (rc == ARCHIVE_WARN) core::Log("[ERROR] extract: %s: %s", archivePath, archive_error_string(a));
      const char* raw = archive_entry_pathname(e);
      if (!raw || !*raw) {
        skip("(no name)", "the entry has no name");
        continue;
      }
      auto [name, ok] = safeArchivePath(raw);
      if (auto bad = misnamed.find(raw); bad != misnamed.end()) {
        skip(bad->second, core::Format("damaged: its local header names it %s", raw));
        continue;
      }
      if (!ok) {
        // "./" and "/" name the target itself: nothing is lost.
        if (name != "." && name != "/") skip(raw ? raw : "", "unsafe name");
        continue;
      }
      std::string shown = core::path::Join(targetDir, name);
      mode_t type = archive_entry_filetype(e);
      if (archive_entry_hardlink(e)) {
        if (kind != Kind::Zip)
          hardLink(tree, name, archive_entry_hardlink(e));
        else
          skip(name, "hard link");
        continue;
      }
      if (type == AE_IFDIR) {
        if (auto s = tree.mkdirs(name, shown); !s) {
          if (s.error().Errno() == ELOOP || s.error().Errno() == ENOTDIR) {
            skip(name, "passes through a symbolic link or file");
            continue;
          }
          return s;
        }
        continue;
      }
      if (type == AE_IFREG) {
        if (auto s = writeArchiveFile(tree, name, archive_entry_perm(e), nullptr); !s) return s;
        continue;
      }
      if (type == AE_IFLNK && kind == Kind::Zip) {
        // Stored as a plain file holding the link text: a link made by an
        // archive could point anywhere.
        const char* text = archive_entry_symlink(e);
        std::string data = text ? text : "";
        if (auto s = writeArchiveFile(tree, name, 0644, &data); !s) return s;
        continue;
      }
      // Links in tar, devices, pipes and sockets are never created.
      skip(name, type == AE_IFLNK ? "symbolic link" : "special file");
    }
  }
};

struct Count {
  TransferStats stats;
  bool complete = false;  // the whole archive was read
};

Count countWith(const std::string& path, Kind kind, const std::atomic<bool>* stop = nullptr) {
  Utf8Locale loc;
  Count out;
  Reader r(archive_read_new());
  struct archive* a = r.get();
  std::optional<GzipSource> source;
  GzipSource* gz = kind == Kind::TarGz ? &source.emplace(path, core::CancelToken{}, stop) : nullptr;
  if (!openReader(a, kind, path, gz)) return out;
  archive_entry* e = nullptr;
  for (;;) {
    if (stop && stop->load(std::memory_order_relaxed)) return out;
    int rc = archive_read_next_header(a, &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return out;
    mode_t type = archive_entry_filetype(e);
    bool counts = kind == Kind::Zip ? type != AE_IFDIR : (type == AE_IFREG && !archive_entry_hardlink(e));
    if (!counts) continue;
    out.stats.FilesTotal++;
    if (archive_entry_size_is_set(e)) out.stats.BytesTotal += archive_entry_size(e);
  }
  out.complete = true;
  return out;
}

std::string tempRoot() {
  const char* t = getenv("TMPDIR");
  return (t && *t) ? std::string(t) : std::string("/tmp");
}

}  // namespace

std::string ArchiveFormat(std::string_view word) {
  std::string w = core::AsciiLower(core::TrimSpace(word));
  if (w == "tar") return ".tar";
  if (w == "tgz" || w == "targz" || w == "tar.gz") return ".tar.gz";
  return ".zip";
}

std::string ArchiveName(const std::vector<std::string>& sources, std::string_view word) {
  std::string ext = ArchiveFormat(word);
  if (sources.empty()) return "archive" + ext;
  if (sources.size() == 1) {
    std::string base = core::path::Base(sources[0]);
    std::string e = core::path::Ext(base);
    return base.substr(0, base.size() - e.size()) + ext;
  }
  std::string dir = core::path::Base(core::path::Dir(sources[0]));
  if (dir.empty() || dir == "." || dir == "/") dir = "archive";
  return dir + ext;
}

std::pair<std::string, bool> safeArchivePath(std::string_view name) {
  std::string c = core::path::Clean(name);
  bool bad = c == "." || c == "/" || c == ".." || c.starts_with("/") || c.starts_with("../");
  return {c, !bad};
}

namespace {
Result<CreateResult> writeArchive(const core::CancelToken& ctx, Kind kind, const std::vector<std::string>& sources,
                                  const std::string& targetPath, int fd, const struct stat& self,
                                  const struct stat* old, const ProgressCallback& callback);
}  // namespace

std::string CreateResult::Notice() const {
  if (Skipped == 0) return {};
  return core::Format("Archived with %d %s skipped: %s", Skipped, Skipped == 1 ? "entry" : "entries", FirstSkipped);
}

core::Result<CreateResult> CreateArchive(const core::CancelToken& ctx, const std::vector<std::string>& sources,
                                         const std::string& targetPath, const ProgressCallback& callback) {
  Kind kind = kindOf(targetPath);
  if (kind == Kind::None)
    return Fail(core::Errorf("unsupported archive format: %s", core::path::Ext(targetPath)));
  // Written beside the target and renamed over it when complete, so a failed
  // or cancelled creation leaves neither a partial archive nor a damaged old one.
  std::string dir = core::path::Dir(targetPath);
  std::string temp;
  core::UniqueFd fd;
  int err = EEXIST;
  for (int i = 0; i < 16 && err == EEXIST; i++) {
    temp = tempSibling(dir);
    int f = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (f >= 0) {
      fd = core::UniqueFd(f);
      break;
    }
    err = errno;
  }
  if (!fd.Valid())
    return Fail(core::Errorf("create %s: %w", targetPath, OsError("open", targetPath, err)));
  struct stat self;
  if (fstat(fd.Get(), &self) != 0) {
    int err = errno;
    unlink(temp.c_str());
    return Fail(OsError("stat", targetPath, err));
  }
  struct stat old;
  bool hadOld = stat(targetPath.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  if (hadOld) fchmod(fd.Get(), old.st_mode & 07777);
  PendingTemp pending(temp);
  auto result = writeArchive(ctx, kind, sources, targetPath, fd.Get(), self, hadOld ? &old : nullptr, callback);
  if (result && close(fd.Release()) != 0) result = Fail(OsError("close", targetPath, errno));
  if (result && rename(temp.c_str(), targetPath.c_str()) != 0)
    result = Fail(OsError("rename", temp + " " + targetPath, errno));
  if (!result) unlink(temp.c_str());
  return result;
}

namespace {

Result<CreateResult> writeArchive(const core::CancelToken& ctx, Kind kind, const std::vector<std::string>& sources,
                                  const std::string& targetPath, int fd, const struct stat& self,
                                  const struct stat* old, const ProgressCallback& callback) {
  Utf8Locale loc;
  Creator c;
  c.ctx = ctx;
  c.kind = kind;
  c.target = targetPath;
  c.selfDev = self.st_dev;
  c.selfIno = self.st_ino;
  if (old) {
    c.oldDev = old->st_dev;
    c.oldIno = old->st_ino;
  }
  c.callback = callback;

  std::vector<struct stat> stats(sources.size());
  for (size_t i = 0; i < sources.size(); i++) {
    if (lstat(sources[i].c_str(), &stats[i]) != 0)
      return Fail(core::Errorf("stat %s: %w", sources[i], OsError("lstat", sources[i], errno)));
    if (auto s = c.count(sources[i], stats[i]); !s) return Fail(s.error());
  }
  c.lastEmit = core::MonotonicMillis();

  ArchiveSink sink(fd, kind == Kind::TarGz);  // outlives the writer
  Writer w(archive_write_new());
  c.a = w.get();
  if (kind == Kind::Zip) {
    // No character set option: names are stored as they are, flagged as
    // UTF-8 by the locale when they are (see finishHeader).
    archive_write_set_format_zip(c.a);
    archive_write_set_bytes_in_last_block(c.a, 1);  // nothing after the central directory
  } else {
    archive_write_set_format_pax_restricted(c.a);
    archive_write_set_bytes_per_block(c.a, 64 * 1024);
    // Plain tar ends on a 10 KiB record like tar's own; a compressed stream
    // must not be padded.
    archive_write_set_bytes_in_last_block(c.a, kind == Kind::Tar ? 10240 : 1);
  }
  if (sink.attach(c.a) != ARCHIVE_OK) {
    sink.abort();
    return Fail(archiveError(c.a, "create", targetPath));
  }

  std::string base = commonBaseDir(sources);
  Status result;
  for (size_t i = 0; i < sources.size() && result; i++) {
    struct stat st;
    if (lstat(sources[i].c_str(), &st) != 0) {
      result = Fail(core::Errorf("stat %s: %w", sources[i], OsError("lstat", sources[i], errno)));
      break;
    }
    result = c.add(sources[i], entryName(base, sources[i]), st);
  }
  if (!result) {
    // Thrown away: closing a tar writes nothing more (a zip entry has no
    // padding, and its writer must finish the entry to free it).
    if (kind != Kind::Zip) sink.abort();
    archive_write_close(c.a);
    return Fail(result.error());
  }
  // Closing writes the trailer (zip central directory, gzip footer).
  if (archive_write_close(c.a) != ARCHIVE_OK) return Fail(archiveError(c.a, "write", targetPath));
  return CreateResult{c.skipped, c.firstSkipped};
}

}  // namespace

TransferStats countZipEntries(const std::string& archivePath) { return countWith(archivePath, Kind::Zip).stats; }

TransferStats countTarEntries(const std::string& archivePath, bool gzipped) {
  return countWith(archivePath, gzipped ? Kind::TarGz : Kind::Tar).stats;
}

std::string ExtractResult::Notice() const {
  if (Skipped == 0) return {};
  return core::Format("Extracted with %d %s skipped: %s", Skipped, Skipped == 1 ? "entry" : "entries",
                      FirstSkipped);
}

TransferStats countArchiveEntries(const std::string& archivePath) {
  switch (kindOf(archivePath)) {
    case Kind::Zip:
      return countZipEntries(archivePath);
    case Kind::Tar:
      return countTarEntries(archivePath, false);
    case Kind::TarGz:
      return countTarEntries(archivePath, true);
    case Kind::None:
      break;
  }
  return {};
}

core::Result<int64_t> CountExistingTargets(const std::string& archivePath, const std::string& targetDir) {
  Utf8Locale loc;
  auto opened = openArchive(archivePath, {});
  if (!opened) return Fail(opened.error());
  struct archive* a = (*opened)->reader.get();
  const Kind kind = (*opened)->kind;
  int64_t n = 0;
  for (;;) {
    archive_entry* e = nullptr;
    int rc = archive_read_next_header(a, &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) break;  // the extraction reports a damaged archive itself
    const char* raw = archive_entry_pathname(e);
    auto [name, ok] = safeArchivePath(raw ? raw : "");
    if (!ok) continue;
    // What the extraction writes as a file: files, tar's hard links, zip's links.
    const mode_t type = archive_entry_filetype(e);
    const bool link = archive_entry_hardlink(e) != nullptr;
    const bool written = (type == AE_IFREG && !(link && kind == Kind::Zip)) || (link && kind != Kind::Zip) ||
                         (type == AE_IFLNK && kind == Kind::Zip);
    if (!written) continue;
    struct stat st;
    if (lstat(core::path::Join(targetDir, name).c_str(), &st) == 0) ++n;
  }
  return n;
}

core::Result<ExtractResult> ExtractArchiveToDir(const core::CancelToken& ctx, const std::string& archivePath,
                                                const std::string& targetDir, const ProgressCallback& callback) {
  Kind kind = kindOf(archivePath);
  if (kind == Kind::None)
    return Fail(core::Errorf("archive format is not supported: %s", core::path::Ext(archivePath)));
  Utf8Locale loc;
  Extractor x;
  x.ctx = ctx;
  x.archivePath = archivePath;
  x.targetDir = targetDir;
  x.kind = kind;
  x.callback = callback;
  auto finish = [&](Status s) -> core::Result<ExtractResult> {
    if (!s) return Fail(s.error());
    return x.result;
  };
  if (!callback) return finish(x.run());
  if (kind != Kind::TarGz) {
    Count pre = countWith(archivePath, kind);
    x.filesTotal = pre.stats.FilesTotal;
    x.bytesTotal = pre.stats.BytesTotal;
    x.totalsKnown = pre.complete;
    return finish(x.run());
  }
  // Counting a tar.gz means decompressing all of it: that runs beside the
  // extraction instead of before it, and the totals show up once known.
  std::atomic<bool> stop{false};
  std::jthread counter([&] {
    core::EnsureSignalStack();
    // Only spare processor time: the extraction itself must not wait for
    // its progress totals.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
    Count t = countWith(archivePath, Kind::TarGz, &stop);
    if (!t.complete) return;
    x.bytesTotal.store(t.stats.BytesTotal, std::memory_order_release);
    x.filesTotal.store(t.stats.FilesTotal, std::memory_order_release);
    x.totalsKnown.store(true, std::memory_order_release);
  });
  auto s = x.run();
  stop = true;
  return finish(s);
}

core::Result<std::string> ExtractArchiveToTemp(const std::string& archivePath) {
  std::string tmpl = core::path::Join(tempRoot(), "duet-archive-XXXXXX");
  if (!mkdtemp(tmpl.data())) return Fail(OsError("mkdtemp", tmpl, errno));
  auto s = ExtractArchiveToDir({}, archivePath, tmpl, nullptr);
  if (!s) {
    removeAll(tmpl, true);
    return Fail(s.error());
  }
  return tmpl;
}

bool IsArchiveName(std::string_view name) { return kindOf(std::string(name)) != Kind::None; }

core::Status ReadArchive(const core::CancelToken& ctx, const std::string& archivePath, const ArchiveVisitor& visit) {
  Utf8Locale loc;
  auto opened = openArchive(archivePath, ctx);
  if (!opened) return Fail(opened.error());
  struct archive* a = (*opened)->reader.get();
  const Kind kind = (*opened)->kind;
  GzipSource* gz = (*opened)->gz;
  auto readError = [&] { return gz && gz->error() ? *gz->error() : archiveError(a, "read", archivePath, kind); };
  const ArchiveData data = [&](std::string& out, size_t limit) -> Status {
    out.clear();
    char chunk[64 << 10];
    while (out.size() < limit) {
      if (ctx.Cancelled()) return Fail(core::Cancelled());
      la_ssize_t n = archive_read_data(a, chunk, std::min(sizeof chunk, limit - out.size()));
      if (n < 0) return Fail(readError());
      if (n == 0) break;
      out.append(chunk, static_cast<size_t>(n));
    }
    return {};
  };
  for (;;) {
    if (ctx.Cancelled()) return Fail(core::Cancelled());
    archive_entry* e = nullptr;
    int rc = archive_read_next_header(a, &e);
    if (rc == ARCHIVE_EOF) return {};
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return Fail(readError());
    const char* raw = archive_entry_pathname(e);
    auto [name, ok] = safeArchivePath(raw ? raw : "");
    // "./" names the archive itself.
    if (name == "." || name == "/") continue;
    ArchiveMember m;
    m.SafeName = ok && raw && *raw;
    m.Name = std::move(name);
    const mode_t type = archive_entry_filetype(e);
    m.IsDir = type == AE_IFDIR;
    m.IsFile = type == AE_IFREG && !archive_entry_hardlink(e);
    if (archive_entry_size_is_set(e)) m.Size = archive_entry_size(e);
    if (auto s = visit(m, data); !s) return s;
  }
}

}  // namespace vfs
