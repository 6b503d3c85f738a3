#pragma once
// One live SSH connection to a host with its SFTP session: remote file
// operations, remote commands and file transfers. A client is shared by
// reference (std::shared_ptr) between the pane that opened it and background
// tasks; its operations may run on several threads at once, and Close may race
// with them (they then end with "not connected" or a transport error).
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.h"
#include "core/error.h"
#include "core/timefmt.h"
#include "remote/auth.h"
#include "remote/host.h"

namespace remote {

// What the server tells about one file.
struct FileInfo {
  std::string Name;       // last path element
  int64_t Size = 0;
  uint32_t Mode = 0;      // type and permission bits, as st_mode
  core::Timestamp ModTime;
  uint32_t Uid = 0;       // owner and group by number
  uint32_t Gid = 0;

  bool IsDir() const { return S_ISDIR(Mode); }
  bool IsLink() const { return S_ISLNK(Mode); }
  bool IsRegular() const { return S_ISREG(Mode); }
  uint32_t Perm() const { return Mode & 07777; }
};

// A walk visitor: (path, its information or null, the error met there or null).
// Returning an error stops the walk, which then returns that error.
using WalkFunc =
    std::function<core::Status(const std::string& path, const FileInfo* info, const core::Error* err)>;

// Called after each copied file with its path and the number of files copied so far.
using TransferProgressFunc = std::function<void(const std::string& path, int count)>;
// How many bytes of one file have gone so far; a failed status (a cancelled
// job) stops the transfer, whose partial target is then removed.
using BytesFunc = std::function<core::Status(int64_t bytes)>;

// What a tree transfer did. Entries it left out are logged one by one and
// counted here, so the caller can say so.
struct TransferResult {
  int Files = 0;           // regular files copied
  int SkippedNames = 0;    // listed names that cannot be a single path element
  int SkippedSpecial = 0;  // FIFOs, sockets and devices (also through a link)
  int SkippedLinks = 0;    // links to a directory, or to nothing
  int SkippedLoops = 0;    // directories whose path is too long
  std::string FirstSkipped;  // the source path of the first entry left out
  int Skipped() const { return SkippedNames + SkippedSpecial + SkippedLinks + SkippedLoops; }
};

// True when a name from a server can be joined to a path as one element: not
// empty, not "." or "..", and without "/" or NUL.
bool ValidRemoteName(std::string_view name);

// Walks keep their own stack, so any depth works; a directory whose path is
// longer than this (more than any server can open) is not entered.
constexpr size_t kMaxWalkPath = 32 * 1024;

// An open remote file read from its start; Close (or destruction) releases it.
class RemoteFile {
 public:
  struct Impl;
  explicit RemoteFile(std::unique_ptr<Impl> impl);
  ~RemoteFile();
  RemoteFile(const RemoteFile&) = delete;
  RemoteFile& operator=(const RemoteFile&) = delete;

  // Reads up to n bytes; 0 at the end of the file. May return fewer than asked.
  core::Result<size_t> Read(void* buf, size_t n);
  // Reads until `limit` bytes or the end of the file.
  core::Result<std::string> ReadUpTo(size_t limit);
  core::Status Close();

 private:
  std::unique_ptr<Impl> impl_;
};

// One shell word for a remote command line: single quotes around the text,
// each single quote inside written as '\'' so no character is interpreted.
std::string ShellQuote(std::string_view s);
// The server-side move and copy command lines: "mv -- 'src' 'dst'" and
// "cp -r -- 'src' 'dst'"; the "--" keeps a name that starts with "-" a name.
// A single file is copied to a temporary beside dst and moved over it when
// complete (a failed cp leaves the old dst), never onto a directory.
std::string MoveCommand(std::string_view src, std::string_view dst);
std::string CopyCommand(std::string_view src, std::string_view dst, bool recursive);

class SSHClient;
using SSHClientPtr = std::shared_ptr<SSHClient>;

// Dials the host (through its ProxyJump hosts, each checked on its own),
// checks its key against ~/.ssh/known_hosts, authenticates (agent keys first,
// then key files, asking opts.Passphrase for encrypted ones, then the
// password) and opens the SFTP session. Errors: "ssh auth: %w",
// "ssh dial %s: %w", "sftp client: %w"; an unknown host key also fills
// ConnectError::UnknownHost.
using ConnectResult = std::expected<SSHClientPtr, ConnectError>;
ConnectResult Connect(const SSHHost& host, const ConnectOptions& opts = {});

class SSHClient {
 public:
  struct Impl;
  explicit SSHClient(std::unique_ptr<Impl> impl);
  ~SSHClient();
  SSHClient(const SSHClient&) = delete;
  SSHClient& operator=(const SSHClient&) = delete;

  // The host as it was connected (User and Port possibly empty).
  const SSHHost& Host() const;

  // Names that cannot be a single path element are logged and left out;
  // *rejected (when given) counts them.
  core::Result<std::vector<FileInfo>> ReadDir(const std::string& path, int* rejected = nullptr);
  core::Result<FileInfo> Lstat(const std::string& path);
  core::Result<FileInfo> Stat(const std::string& path);
  core::Result<std::unique_ptr<RemoteFile>> ReadFile(const std::string& path);
  core::Status MkdirAll(const std::string& path);
  core::Status RemoveRecursive(const std::string& path);
  // Never replaces an existing `to` (the server refuses).
  core::Status Rename(const std::string& from, const std::string& to);
  // A walk never descends into a directory whose path is longer than
  // kMaxWalkPath: the visitor is handed an error for such a directory.
  core::Status Walk(const std::string& root, const WalkFunc& visit);
  // walk with the root's information already known (null: stat the root).
  core::Status walk(const std::string& root, const WalkFunc& visit, const FileInfo* rootInfo);
  core::Result<int64_t> DirectorySize(const std::string& path);

  // Runs a shell command line; standard output and error together go to *output
  // (when given). A non-zero exit status is an error.
  core::Status Exec(const std::string& command, std::string* output = nullptr);
  // Runs a command and hands each line of its standard output to onLine as it
  // comes; a line longer than 64 KiB is an error.
  core::Status ExecWithProgress(const std::string& command,
                                const std::function<void(const std::string& line)>& onLine);

  // Single files and the files of trees are written under a hidden temporary
  // name beside the target and renamed over it only when complete, so a
  // failure or a cancel leaves the old file (an existing file's permission
  // bits are kept). A temporary that cannot be removed (the connection broke)
  // is named in the error ("; left partial: ...") and removed by the next
  // connection to the host.
  core::Status CopyFileToRemote(const std::string& localPath, const std::string& remotePath,
                                const BytesFunc& onBytes = {});
  core::Status CopyFileFromRemote(const std::string& remotePath, const std::string& localPath,
                                  const BytesFunc& onBytes = {});
  core::Status DownloadFile(const std::string& remotePath, const std::string& localPath) {
    return CopyFileFromRemote(remotePath, localPath);
  }
  // Tree transfers skip (log and count) what cannot be copied safely: names
  // that are not single path elements, FIFOs, sockets and devices, links to
  // directories or to nothing, and paths too long. onBytes gets the bytes of
  // the tree's files so far, from the transferring threads one at a time.
  // A failed or cancelled tree removes the directories it made and left empty.
  core::Result<TransferResult> CopyDirToRemoteProgress(const core::CancelToken& ctx, const std::string& localDir,
                                                       const std::string& remoteDir, const TransferProgressFunc& cb,
                                                       const BytesFunc& onBytes = {});
  core::Result<TransferResult> CopyDirFromRemoteProgress(const core::CancelToken& ctx, const std::string& remoteDir,
                                                         const std::string& localDir, const TransferProgressFunc& cb,
                                                         const BytesFunc& onBytes = {});

  // Both clients exist and reach the same machine (SSHHost::SameAs).
  bool SameHostAs(const SSHClient* other) const;
  bool SameHostAs(const SSHClientPtr& other) const { return SameHostAs(other.get()); }

  // Ends the keep-alive task and closes both sessions. Harmless twice.
  core::Status Close();

  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Copies one file from src to dst through this machine.
core::Status CopyFileBetweenRemotes(const SSHClientPtr& src, const SSHClientPtr& dst,
                                    const std::string& srcPath, const std::string& dstPath,
                                    const BytesFunc& onBytes = {});
// Refused on one machine when dstDir lies within srcDir (see CheckCopyTarget).
core::Result<TransferResult> CopyDirBetweenRemotesProgress(const core::CancelToken& ctx, const SSHClientPtr& src,
                                           const SSHClientPtr& dst,
                                           const std::string& srcDir, const std::string& dstDir,
                                           const TransferProgressFunc& cb, const BytesFunc& onBytes = {});

// For a copy or move of source (on src) into targetDir (on dst): refuses a
// directory into itself or below itself ("cannot copy or move a directory
// into itself: <targetDir>") and an entry onto itself ("source and target are
// the same: <target>"), paths resolved by the servers. Two clients that are
// not known to reach one machine are asked whether they do (a marker file in
// targetDir) when the paths alone would make it one of those.
core::Status CheckCopyTarget(SSHClient& src, SSHClient& dst, const std::string& source, const std::string& targetDir);

}  // namespace remote
