#pragma once
// A directory on a host as a side of a comparison or synchronisation.
#include <mutex>
#include <optional>
#include <string>

#include "core/syncside.h"
#include "remote/client.h"

namespace remote {

class RemoteSide : public core::SyncSide {
 public:
  RemoteSide(SSHClientPtr client, std::string root) : c_(std::move(client)), root_(std::move(root)) {}

  std::string Root() const override;
  core::Result<std::vector<core::SyncEntry>> List(const std::string& rel, int* rejected) override;
  core::HashKind Hashing() const override { return core::HashKind::Sha256; }
  // "sha256sum on the host" when the server runs commands, else "SHA-256 over SFTP".
  std::string HashMethod() const override;
  // Whether the host hashes its files itself (asked once: sha256sum of
  // /dev/null through xargs).
  bool HostHashes() const;
  core::Result<std::string> Digest(const std::string& rel, const core::CancelToken& ctx,
                                   const core::SyncBytesFunc& onBytes) override;
  // One command for the whole batch when the host hashes.
  core::Result<std::vector<std::string>> DigestMany(const std::vector<std::string>& rels,
                                                    const core::CancelToken& ctx,
                                                    const core::SyncBytesFunc& onBytes) override;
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
  std::string path(const std::string& rel) const;
  core::Result<std::vector<std::string>> hashOnHost(const std::vector<std::string>& paths,
                                                    const core::CancelToken& ctx);
  core::Result<std::string> hashOverSftp(const std::string& path, const core::CancelToken& ctx,
                                         const core::SyncBytesFunc& onBytes);

  SSHClientPtr c_;
  std::string root_;
  mutable std::once_flag probed_;
  mutable bool hostHashes_ = false;
};

}  // namespace remote
