/*
 * Declares the local disk as one side of a sync comparison: entries are listed, hashed with
 * XXH3-128 through Xxh3File, copied in and out, linked, removed and retimed below a root
 * directory. A read-only flag lets callers such as BuildPlan refuse to write to a side.
 * ArchiveSide reuses all of this on a temporary tree unpacked from an archive, always read-only.
 * It reports the archive's own path as its Root, so messages name the archive rather than the
 * tree.
 */
#pragma once
// The local disk and archives as sides of a comparison.
#include <memory>
#include <string>

#include "core/syncside.h"

namespace vfs::sync {

// XXH3-128 of a local file as 32 hex digits.
core::Result<std::string> Xxh3File(const std::string& path, const core::CancelToken& ctx,
                                   const core::SyncBytesFunc& onBytes);

class LocalSide : public core::SyncSide {
 public:
  // readOnly defaults to false; ArchiveSide is the one shown caller that passes true.
  explicit LocalSide(std::string root, bool readOnly = false)
      : root_(std::move(root)), readOnly_(readOnly) {}

  // root_ is the directory every operation works in; ArchiveSide overrides only this name, so its
  // operations still run in the unpacked tree.
  std::string Root() const override { return root_; }
  bool ReadOnly() const override { return readOnly_; }
  std::string LocalPath(const std::string& rel) const override;
  core::Result<std::vector<core::SyncEntry>> List(const std::string& rel, int* rejected) override;
  // Hashing and HashMethod must name the same algorithm, since one is the kind and the other the
  // label for the same digests.
  core::HashKind Hashing() const override { return core::HashKind::Xxh3; }
  std::string HashMethod() const override { return "XXH3-128"; }
  core::Result<std::string> Digest(const std::string& rel, const core::CancelToken& ctx,
                                   const core::SyncBytesFunc& onBytes) override;
  // Takes a local path as it is rather than one relative to the root.
  core::Result<std::string> DigestLocal(const std::string& localPath, const core::CancelToken& ctx,
                                        const core::SyncBytesFunc& onBytes) override;
  core::Result<bool> CaseInsensitive() override;
  core::Status PutFile(const std::string& localSrc, const std::string& rel, const core::CancelToken& ctx,
                       const core::SyncBytesFunc& onBytes) override;
  core::Status GetFile(const std::string& rel, const std::string& localDst, const core::CancelToken& ctx,
                       const core::SyncBytesFunc& onBytes) override;
  core::Status MakeDir(const std::string& rel) override;
  core::Status MakeLink(const std::string& rel, const std::string& target) override;
  core::Status Remove(const std::string& rel, const core::CancelToken& ctx) override;
  core::Status SetTime(const std::string& rel, core::Timestamp t) override;

 private:
  core::Status writable() const;
  std::string root_;
  bool readOnly_;
};

// An archive's contents, unpacked into a temporary tree that lives as long
// as the side; read-only.
class ArchiveSide : public LocalSide {
 public:
  // The constructor is private, so Open is the only way to get an ArchiveSide; failures come back
  // as an error, not an object.
  static core::Result<std::unique_ptr<ArchiveSide>> Open(const std::string& archivePath);
  ~ArchiveSide() override;
  std::string Root() const override { return archive_; }

 private:
  // The base is initialised before the members, so LocalSide copies tree before tree_ moves it.
  ArchiveSide(std::string tree, std::string archive)
      : LocalSide(tree, true), tree_(std::move(tree)), archive_(std::move(archive)) {}
  // tree_ holds the same directory as root_; archive_ is what Root reports.
  std::string tree_, archive_;
};

}  // namespace vfs::sync
