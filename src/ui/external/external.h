#pragma once
// Outside programs: the user's editor and executables on the terminal, the
// desktop opener beside the interface, and the round trip that lets them work
// on a file of a remote pane through a private local copy.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/timefmt.h"

namespace remote {
class SSHClient;
}

namespace ui {

// A ready command line: the program (a name found on PATH or a full path),
// its arguments with the file last, and the program's last path element.
struct ExternalCommand {
  std::vector<std::string> argv;
  std::string shortName;
};

// The first of `vars` set to something other than blank space, else the first
// of `fallbacks` found on PATH; split at blank space (no quoting), the file
// appended. Errors: "no command for A/B", "no fallback command found".
core::Result<ExternalCommand> externalCommandFromEnv(const std::vector<std::string>& vars,
                                                     const std::vector<std::string>& fallbacks,
                                                     const std::string& path);
core::Result<ExternalCommand> externalCommand(const std::optional<std::string>& var,
                                              const std::vector<std::string>& fallbacks, const std::string& path);

// The opener started (or failed to start).
struct externalOpenMsg {
  std::string path;
  std::optional<core::Error> err;
};

// What a local copy looked like, to tell whether an editor changed it.
struct FileStamp {
  int64_t size = -1;
  core::Timestamp modTime;
  uint64_t digest = 0;
  bool operator==(const FileStamp&) const = default;
};
core::Result<FileStamp> StampFile(const std::string& path);

// A remote file downloaded into a private directory for the editor or the opener.
struct remoteFetchMsg {
  bool forEditor = false;
  std::string remotePath;
  std::string localPath;
  std::string tempDir;
  FileStamp stamp;          // the copy as downloaded
  uint32_t perm = 0644;     // the remote file's permission bits
  int64_t remoteSize = 0;   // the remote file as downloaded, to notice a change on the server
  core::Timestamp remoteModTime;
  std::optional<core::Error> err;
  std::shared_ptr<remote::SSHClient> client;
};

// The edited copy went back to the server (or did not).
struct remoteUploadMsg {
  std::string remotePath;
  std::string localPath;
  std::string tempDir;
  std::optional<core::Error> err;
};

// Directories of local copies, removed when no longer needed and, for those
// still held (a failed upload, a file the opener may still read), at the end.
class TempDirs {
 public:
  TempDirs() = default;
  TempDirs(const TempDirs&) = delete;
  TempDirs& operator=(const TempDirs&) = delete;
  ~TempDirs() { RemoveAll(); }
  void Hold(const std::string& dir);
  void Remove(const std::string& dir);
  void RemoveAll();
  std::vector<std::string> Held() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> dirs_;
};

// The remote file the editor is working on; consumed when it closes.
struct RemoteEdit {
  std::shared_ptr<remote::SSHClient> client;
  remoteFetchMsg fetched;
};

class ExternalState {
 public:
  // An editor or executable has the terminal: no picture goes up meanwhile.
  bool programRunning() const { return programRunning_; }
  void programStarted() { programRunning_ = true; }
  void programEnded() { programRunning_ = false; }
  // The editor now works on this remote file.
  void setRemoteEdit(RemoteEdit re) { remoteEdit_ = std::move(re); }
  // The remote edit of remotePath, handed over once (null when none waits).
  std::optional<RemoteEdit> takeRemoteEdit(const std::string& remotePath) {
    if (!remoteEdit_ || remoteEdit_->fetched.remotePath != remotePath) return std::nullopt;
    std::optional<RemoteEdit> re = std::move(remoteEdit_);
    remoteEdit_.reset();
    return re;
  }
  // Shared with the download workers.
  const std::shared_ptr<TempDirs>& temps() const { return temps_; }

 private:
  bool programRunning_ = false;
  std::optional<RemoteEdit> remoteEdit_;
  std::shared_ptr<TempDirs> temps_ = std::make_shared<TempDirs>();
};

// A private directory (0700) for local copies under $TMPDIR (or /tmp).
core::Result<std::string> MakePrivateTempDir(const std::string& prefix);

// The temporary name an upload is written to beside the target before it
// replaces it.
std::string uploadTempName(const std::string& remotePath);

}  // namespace ui
