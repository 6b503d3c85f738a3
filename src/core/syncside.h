#pragma once
// One side of a directory comparison or synchronisation: a tree on the local
// disk, inside an archive or on a host. The comparison and the plan (fs/sync)
// see only this; each kind of place implements it beside its own engine.
// Paths are relative to the side's root, slash-separated, "" for the root.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/cancel.h"
#include "core/error.h"
#include "core/timefmt.h"

namespace core {

enum class SyncType { File, Dir, Link, Other };

struct SyncEntry {
  std::string Name;
  SyncType Type = SyncType::Other;
  int64_t Size = 0;        // regular files only
  Timestamp ModTime;
  uint32_t Mode = 0;       // permission bits
  std::string LinkTarget;  // links only: the link's own text, never followed
};

// How a side hashes content. Sides of one kind compare digests directly; a
// side of another kind also hashes the peer's local file (DigestLocal).
enum class HashKind { Xxh3, Sha256 };

// Bytes read since the last call, for progress.
using SyncBytesFunc = std::function<void(int64_t bytes)>;

class SyncSide {
 public:
  virtual ~SyncSide() = default;

  // The root as the user knows it ("/home/a/x", "host:/srv/x").
  virtual std::string Root() const = 0;
  // Archives can only be a source.
  virtual bool ReadOnly() const { return false; }
  // The file on this machine's disk that holds rel, or "" when there is none.
  virtual std::string LocalPath(const std::string& /*rel*/) const { return {}; }

  // The entries of a directory (links not followed). *rejected counts names
  // the side would not take (a server's hostile names).
  virtual Result<std::vector<SyncEntry>> List(const std::string& rel, int* rejected) = 0;

  virtual HashKind Hashing() const = 0;
  // The method as the dialog names it ("XXH3-128", "sha256sum on the host").
  virtual std::string HashMethod() const = 0;
  // Digest of a regular file, in this side's kind.
  virtual Result<std::string> Digest(const std::string& rel, const CancelToken& ctx,
                                     const SyncBytesFunc& onBytes) = 0;
  // Digests of several files, in order; a side that pays a round trip per
  // request asks once.
  virtual Result<std::vector<std::string>> DigestMany(const std::vector<std::string>& rels, const CancelToken& ctx,
                                                      const SyncBytesFunc& onBytes) {
    std::vector<std::string> out;
    for (const auto& rel : rels) {
      auto d = Digest(rel, ctx, onBytes);
      if (!d) return std::unexpected(d.error());
      out.push_back(std::move(*d));
    }
    return out;
  }
  // Digest of a local file, in this side's kind.
  virtual Result<std::string> DigestLocal(const std::string& localPath, const CancelToken& ctx,
                                          const SyncBytesFunc& onBytes) = 0;

  // Whether names that differ only in case name one entry here.
  virtual Result<bool> CaseInsensitive() = 0;

  // Writes, each leaving the old entry whole until the new one is complete.
  // A local file put in at rel (written beside it and renamed over it).
  virtual Status PutFile(const std::string& localSrc, const std::string& rel, const CancelToken& ctx,
                         const SyncBytesFunc& onBytes) = 0;
  // rel copied to a local path, the same way.
  virtual Status GetFile(const std::string& rel, const std::string& localDst, const CancelToken& ctx,
                         const SyncBytesFunc& onBytes) = 0;
  virtual Status MakeDir(const std::string& rel) = 0;
  // A link holding target at rel, replacing what is there.
  virtual Status MakeLink(const std::string& rel, const std::string& target) = 0;
  // rel and everything below it.
  virtual Status Remove(const std::string& rel, const CancelToken& ctx) = 0;
  // The modification time of a file or directory (links keep theirs).
  virtual Status SetTime(const std::string& rel, Timestamp t) = 0;
};

}  // namespace core
