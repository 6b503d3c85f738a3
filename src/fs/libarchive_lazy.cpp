// libarchive, opened on the first archive operation: it pulls in libxml2,
// ICU's data and a compressor for every format, which a start that touches no
// archive should never load. Each function archive.cpp calls is defined here
// and forwards to the real one; without the library every call fails, the
// archive handles are null and the error text names the missing library.
#include <archive.h>
#include <archive_entry.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/lazylib.h"

// Fails the build when the headers are not from libarchive 3.x, the series whose library file this
// opens by name.
static_assert(ARCHIVE_VERSION_NUMBER >= 3000000 && ARCHIVE_VERSION_NUMBER < 4000000,
              "the headers are not those of libarchive.so.13");

namespace {
// constinit makes the handle ready before any dynamic initialiser runs, so a wrapper called during
// another file's static setup still finds it.
constinit core::LazyLibrary lib("libarchive.so.13");
}  // namespace

extern "C" {

// The program's usual "open x.zip: ..." error then carries the reason.
const char* archive_error_string(struct archive* a) {
  // The symbol is resolved once, in a function-local static, and cast through decltype to the
  // exact type libarchive declares; every later call reuses it.
  static const auto real = reinterpret_cast<decltype(&::archive_error_string)>(lib.Symbol("archive_error_string"));
  // Without the library the load error is returned in place of libarchive's message.
  if (!real) return lib.Error().c_str();
  return real(a);
}

// Variadic: formatted here, passed on as one string.
void archive_set_error(struct archive* a, int err, const char* fmt, ...) {
  static const auto real = reinterpret_cast<decltype(&::archive_set_error)>(lib.Symbol("archive_set_error"));
  // Without the library the call does nothing.
  if (!real) return;
  va_list ap, again;
  va_start(ap, fmt);
  // The first vsnprintf pass consumes ap while measuring the text, so a copy is kept for the
  // second pass that writes it.
  va_copy(again, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  // A negative length from a formatting error leaves the text empty; the size passed below adds
  // room for the terminator.
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  std::vsnprintf(text.data(), text.size() + 1, fmt, again);
  va_end(again);
  // Passing the text through "%s" keeps any % it contains from being read as a format again.
  real(a, err, "%s", text.c_str());
}

// Each entry from here forwards one libarchive function; the second argument is what the call
// gives without the library: -1 for archive_errno, ARCHIVE_FATAL for status calls, nullptr for
// constructors and getters, 0 for entry values and nothing for void setters.
DUET_LAZY_FUNCTION(lib, -1, int, archive_errno, (struct archive* a), (a))

DUET_LAZY_FUNCTION(lib, nullptr, struct archive*, archive_read_new, (), ())
DUET_LAZY_FUNCTION(lib, ARCHIVE_FATAL, int, archive_read_free, (struct archive* a), (a))
DUET_LAZY_FUNCTION(lib, ARCHIVE_FATAL, int, archive_read_support_format_tar, (struct archive* a), (a))
DUET_LAZY_FUNCTION(lib, ARCHIVE_FATAL, int, archive_read_support_format_zip_seekable, (struct archive* a), (a))
DUET_LAZY_FUNCTION(lib, ARCHIVE_FATAL, int, archive_read_open,
                   (struct archive* a, void* data, archive_open_callback* open, archive_read_callback* read,
                    archive_close_callback* close),
                   (a, data, open, read, close))
DUET_LAZY_FUNCTION(lib, ARCHIVE_FATAL, int, archive_read_open_filename,
                   (struct archive* a, const char* name, size_t blockSize), (a, name, blockSize))
DUET_LAZY_FUNCTION(lib, ARCHIVE_FATAL, int, archive_read_next_header, (struct archive* a, struct archive_entry** e),
                   (a, e))
DUET_LAZY_FUNCTION(lib, ARCHIVE_FATAL, la_ssize_t, archive_read_data, (struct archive* a, void* buf, size_t n),
                   (a, buf, n))

DUET_LAZY_FUNCTION(lib, nullptr, struct archive*, archive_write_new, (), ())
DUET_LAZY_FUNCTION(lib, ARCHIVE_FATAL, int, archive_write_free, (struct archive* a), (a))
DUET_LAZY_FUNCTION(lib, ARCHIVE_FATAL, int, archive_write_close, (struct archive* a), (a))
DUET_LAZY_FUNCTION(lib, ARCHIVE_FATAL, int, archive_write_set_format_zip, (struct archive* a), (a))
DUET_LAZY_FUNCTION(lib, ARCHIVE_FATAL, int, archive_write_set_format_pax_restricted, (struct archive* a), (a))
DUET_LAZY_FUNCTION(lib, ARCHIVE_FATAL, int, archive_write_zip_set_compression_deflate, (struct archive* a), (a))
DUET_LAZY_FUNCTION(lib, ARCHIVE_FATAL, int, archive_write_zip_set_compression_store, (struct archive* a), (a))
DUET_LAZY_FUNCTION(lib, ARCHIVE_FATAL, int, archive_write_set_bytes_per_block, (struct archive* a, int n), (a, n))
DUET_LAZY_FUNCTION(lib, ARCHIVE_FATAL, int, archive_write_set_bytes_in_last_block, (struct archive* a, int n), (a, n))
DUET_LAZY_FUNCTION(lib, ARCHIVE_FATAL, int, archive_write_open2,
                   (struct archive* a, void* data, archive_open_callback* open, archive_write_callback* write,
                    archive_close_callback* close, archive_free_callback* free),
                   (a, data, open, write, close, free))
DUET_LAZY_FUNCTION(lib, ARCHIVE_FATAL, int, archive_write_header, (struct archive* a, struct archive_entry* e),
                   (a, e))
DUET_LAZY_FUNCTION(lib, ARCHIVE_FATAL, la_ssize_t, archive_write_data, (struct archive* a, const void* buf, size_t n),
                   (a, buf, n))
DUET_LAZY_FUNCTION(lib, ARCHIVE_FATAL, int, archive_write_finish_entry, (struct archive* a), (a))

DUET_LAZY_FUNCTION(lib, nullptr, struct archive_entry*, archive_entry_new, (), ())
DUET_LAZY_FUNCTION(lib, , void, archive_entry_free, (struct archive_entry* e), (e))
DUET_LAZY_FUNCTION(lib, nullptr, struct archive_entry*, archive_entry_clear, (struct archive_entry* e), (e))
DUET_LAZY_FUNCTION(lib, nullptr, const char*, archive_entry_pathname, (struct archive_entry* e), (e))
DUET_LAZY_FUNCTION(lib, nullptr, const char*, archive_entry_symlink, (struct archive_entry* e), (e))
DUET_LAZY_FUNCTION(lib, nullptr, const char*, archive_entry_hardlink, (struct archive_entry* e), (e))
DUET_LAZY_FUNCTION(lib, 0, __LA_MODE_T, archive_entry_filetype, (struct archive_entry* e), (e))
DUET_LAZY_FUNCTION(lib, 0, __LA_MODE_T, archive_entry_perm, (struct archive_entry* e), (e))
DUET_LAZY_FUNCTION(lib, 0, la_int64_t, archive_entry_size, (struct archive_entry* e), (e))
DUET_LAZY_FUNCTION(lib, 0, int, archive_entry_size_is_set, (struct archive_entry* e), (e))
DUET_LAZY_FUNCTION(lib, , void, archive_entry_set_size, (struct archive_entry* e, la_int64_t n), (e, n))
DUET_LAZY_FUNCTION(lib, , void, archive_entry_copy_pathname, (struct archive_entry* e, const char* s), (e, s))
DUET_LAZY_FUNCTION(lib, , void, archive_entry_copy_symlink, (struct archive_entry* e, const char* s), (e, s))
DUET_LAZY_FUNCTION(lib, , void, archive_entry_copy_stat, (struct archive_entry* e, const struct stat* st), (e, st))

}  // extern "C"
