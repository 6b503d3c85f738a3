#pragma once
// Our SFTP (version 3) client over one channel of a Conn. Requests from several
// threads are multiplexed by id: whoever waits reads the channel for everyone
// and leaves the others' replies for them.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error.h"
#include "remote/client.h"
#include "remote/conn.h"

namespace remote::detail {

// Largest payload of one read or write request: OpenSSH's server refuses
// messages over 256 KiB, headers included.
constexpr size_t kMaxChunk = 255 * 1024;

// Size of the read requests of Sftp::ReadAll; tests raise it above what the
// server answers to exercise short reads.
void SetReadChunkForTesting(uint32_t n);
// How long a silent server is waited for before the connection is given up
// (0 restores the default).
void SetReplyTimeoutForTesting(int64_t ms);

// Open flags.
enum : uint32_t {
  kOpenRead = 1, kOpenWrite = 2, kOpenAppend = 4, kOpenCreate = 8, kOpenTrunc = 0x10, kOpenExcl = 0x20,
};

struct Reply {
  uint8_t type = 0;
  std::string body;  // after the id
};

class Sftp {
 public:
  // Opens the subsystem on a new channel and exchanges versions.
  static core::Result<std::shared_ptr<Sftp>> Start(const std::shared_ptr<Conn>& conn);

  // The entries of a directory. Names that cannot be a single path element
  // ("", ".", "..", or holding "/" or NUL) are logged and left out; *rejected
  // (when given) counts them, "." and ".." not included.
  core::Result<std::vector<FileInfo>> ReadDir(const std::string& path, int* rejected = nullptr);
  core::Result<FileInfo> Stat(const std::string& path);
  core::Result<FileInfo> Lstat(const std::string& path);
  core::Status Mkdir(const std::string& path);
  core::Status Remove(const std::string& path);
  core::Status Rmdir(const std::string& path);
  // Version 3 rename: the server refuses when `to` exists.
  core::Status Rename(const std::string& from, const std::string& to);
  // Whether the server offered the posix-rename@openssh.com extension.
  bool HasPosixRename() const { return posixRename_; }
  // Rename that replaces an existing `to` at once (the extension above).
  core::Status PosixRename(const std::string& from, const std::string& to);
  // Sets the permission bits of path.
  core::Status Chmod(const std::string& path, uint32_t perm);
  // Whether the server offered an extension ("lsetstat@openssh.com").
  bool HasExtension(std::string_view name) const { return extensions_.contains(std::string(name)); }
  // Permission bits, and owner and group, set without following a final link
  // where the server offers lsetstat@openssh.com (noFollow), else as SETSTAT
  // does (through a link).
  core::Status SetPerm(const std::string& path, uint32_t perm, bool noFollow);
  core::Status SetOwner(const std::string& path, uint32_t uid, uint32_t gid, bool noFollow);
  // The modification (and access) time of path, through a final link.
  core::Status SetTimes(const std::string& path, int64_t mtime);
  // What a symbolic link holds.
  core::Result<std::string> ReadLink(const std::string& path);
  // A symbolic link at linkPath holding target.
  core::Status Symlink(const std::string& target, const std::string& linkPath);
  // A hard link (hardlink@openssh.com).
  core::Status Hardlink(const std::string& oldPath, const std::string& newPath);
  // The server's names for owners and groups (users-groups-by-id@openssh.com),
  // in the order asked, "" where it has none.
  core::Result<std::pair<std::vector<std::string>, std::vector<std::string>>> UserGroupNames(
      const std::vector<uint32_t>& uids, const std::vector<uint32_t>& gids);
  // The server's absolute, link-free form of path.
  core::Result<std::string> RealPath(const std::string& path);
  // A file handle; the error names the path ("open /x: no such file or directory").
  core::Result<std::string> Open(const std::string& path, uint32_t flags);
  core::Status CloseHandle(const std::string& handle);
  // One read at an offset: the bytes, fewer than asked at times, empty at the end.
  core::Result<std::string> ReadAt(const std::string& handle, uint64_t off, uint32_t len);

  // Reads the whole file with several requests in flight, handing each piece
  // to sink (pieces may come out of order; each carries its offset).
  // sizeHint (when not negative) is the size the file was listed with: past
  // it, one request at a time finds the end, instead of a burst of empty
  // reads for every small file of a tree.
  core::Status ReadAll(const std::string& handle,
                       const std::function<core::Status(uint64_t off, std::string_view data)>& sink,
                       int64_t sizeHint = -1);

  // Writes with several requests in flight; Finish waits for every answer.
  class Writer {
   public:
    // path names the file in errors ("write /x: no space left on device").
    Writer(Sftp& s, std::string handle, std::string path)
        : s_(s), handle_(std::move(handle)), path_(std::move(path)) {}
    ~Writer();
    core::Status Write(uint64_t off, std::string_view data);
    core::Status Finish();

   private:
    core::Status waitOldest();
    Sftp& s_;
    std::string handle_;
    std::string path_;
    std::vector<uint32_t> ids_;  // in flight, oldest first
    size_t head_ = 0;
  };

  void Close();

  // Replies received and not yet taken by their requester (for tests).
  size_t StashedForTesting();

 private:
  explicit Sftp(std::shared_ptr<Conn> conn) : conn_(std::move(conn)) {}
  uint32_t newId();
  void forget(uint32_t id);
  core::Status send(const std::string& pkt);
  core::Result<Reply> wait(uint32_t id);
  // One request and its reply.
  core::Result<Reply> call(uint8_t type, const std::string& payloadAfterId);
  // A request answered by one path name (realpath, readlink); what names it in errors.
  core::Result<std::string> oneName(uint8_t type, const char* what, const std::string& path);
  core::Status readSome(std::vector<std::pair<uint32_t, Reply>>& out);
  core::Result<FileInfo> statLike(uint8_t type, const char* op, const std::string& path);
  core::Status simple(uint8_t type, const char* op, const std::string& path);

  std::shared_ptr<Conn> conn_;
  std::unique_ptr<Channel> ch_;
  bool posixRename_ = false;
  std::set<std::string> extensions_;

  std::mutex mu_;
  std::condition_variable cv_;
  uint32_t nextId_ = 1;
  bool reading_ = false;
  std::unordered_map<uint32_t, Reply> stash_;
  // Requests sent and not yet answered: a reply to any other id is dropped,
  // so a server cannot make us keep what nobody asked for.
  std::unordered_set<uint32_t> pending_;
  std::unique_ptr<core::Error> failed_;
  int64_t lastRxMs_ = 0;

  // Owned by the current reader only.
  std::unique_ptr<char[]> in_;
  size_t inStart_ = 0, inEnd_ = 0;
};

}  // namespace remote::detail
