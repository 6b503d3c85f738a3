// The editor, executables and the desktop opener, for local files and for
// files of a remote pane through a private local copy.
#include "ui/external/external.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/path.h"
#include "core/process.h"
#include "core/text.h"
#include "fs/copy.h"
#include "remote/client.h"
#include "ui/external/spawn.h"
#include "ui/model.h"

namespace ui {

namespace {

const char kNoEditor[] = "Set $VISUAL/$EDITOR or install nvim/vim/vi/nano to enable F4 editing";
const char kNoOpener[] = "No system opener found (tried xdg-open/open)";

core::Result<ExternalCommand> editorCommand(const std::string& path) {
  // $VISUAL is tried before $EDITOR, then the first of nvim, vim, vi and nano that FindTool finds.
  return externalCommandFromEnv({"VISUAL", "EDITOR"}, {"nvim", "vim", "vi", "nano"}, path);
}
core::Result<ExternalCommand> openerCommand(const std::string& path) {
  // The opener reads no variable: xdg-open first, then open.
  return externalCommandFromEnv({}, {"xdg-open", "open"}, path);
}

Msg closedMsg(FileOp kind, const std::string& path, const tui::ExecResult& r) {
  opMsg m;
  m.kind = kind;
  m.sourcePath = path;
  if (r.failed) m.err = r.err;
  // The error is set only when the program failed to run or exited badly; kind and path let
  // handleProgramClosed match a pending remote edit.
  return Msg(std::move(m));
}

// The selected file with the editor's or the opener's command line for it,
// or none with the status saying what is missing.
struct HandOver {
  vfs::Entry e;
  ExternalCommand cmd;
};
std::optional<HandOver> handOver(const BrowserPane& p, std::string& status, bool editor) {
  auto sel = p.Selected();
  if (!sel || sel->IsParent || sel->IsDir) {
    status = editor ? "Select a file to edit" : "Select a file to open";
    return std::nullopt;
  }
  // For a remote pane this only checks that a tool exists: handleRemoteFetch builds the command
  // again for the local copy.
  auto cmd = editor ? editorCommand(sel->Path) : openerCommand(sel->Path);
  if (!cmd) {
    status = editor ? kNoEditor : kNoOpener;
    return std::nullopt;
  }
  return HandOver{*sel, *cmd};
}

// Hands the terminal to a program; the picture goes first and stays away
// until the program has ended.
Cmd runOnTerminal(Model& m, tui::ExecSpec program, FileOp kind, const std::string& path) {
  // The overlay is stopped and the start recorded before Exec; handleProgramClosed calls
  // programEnded when the closedMsg comes back.
  m.stopImageOverlay();
  m.external.programStarted();
  return Cmd::Exec(std::move(program), [kind, path](tui::ExecResult r) { return closedMsg(kind, path, r); });
}

// Starts the opener on a worker: it gets no input, its output goes nowhere,
// and it lives on in a session of its own; only its start is reported.
Cmd startExternalOpenCmd(std::vector<std::string> argv, std::string path) {
  return Cmd::Func([argv = std::move(argv), path = std::move(path)]() -> Msg {
    externalOpenMsg m;
    m.path = path;
    SpawnOptions opt;
    opt.newSession = true;
    // A new session keeps the opener out of this terminal's process group; on success it is reaped
    // in the background, so only a failed start comes back as an error.
    auto s = SpawnBeside(argv, opt);
    if (!s)
      m.err = s.error();
    else
      ReapInBackground(s->pid);
    return Msg(std::move(m));
  });
}

std::string tempRoot() {
  const char* t = getenv("TMPDIR");
  // TMPDIR is used when set and non-empty, otherwise /tmp.
  return t && *t ? t : "/tmp";
}

uint64_t fnv1a(uint64_t h, const char* p, size_t n) {
  // Each byte is folded in by xor and then multiplication; since h is carried between calls,
  // hashing the file in chunks gives the same digest as hashing it whole.
  for (size_t i = 0; i < n; ++i) {
    h ^= static_cast<unsigned char>(p[i]);
    h *= 1099511628211ull;
  }
  return h;
}

// The name a remote file gets in its local directory: its own when that is a
// plain name (editors choose their syntax by it), else a neutral one.
std::string localName(const std::string& remotePath) {
  std::string base = core::slashpath::Base(remotePath);
  if (!remote::ValidRemoteName(base)) return "file";
  return base;
}

void removeDir(const std::string& dir) {
  // An empty path is skipped, and the result of removeAll is ignored.
  if (!dir.empty()) (void)vfs::removeAll(dir, true);
}

}  // namespace

// ---- command lines ----

core::Result<ExternalCommand> externalCommandFromEnv(const std::vector<std::string>& vars,
                                                     const std::vector<std::string>& fallbacks,
                                                     const std::string& path) {
  std::string value;
  for (const auto& v : vars) {
    const char* s = getenv(v.c_str());
    // A variable that is unset or holds only blanks is passed over for the next one.
    if (s && !core::TrimSpace(s).empty()) {
      value = s;
      break;
    }
  }
  if (value.empty()) {
    for (const auto& f : fallbacks) {
      std::string found = core::FindTool(f);
      if (!found.empty()) {
        value = found;
        break;
      }
    }
  }
  if (value.empty()) {
    if (vars.empty()) return core::Fail("no fallback command found");
    std::string names;
    for (const auto& v : vars) names += (names.empty() ? "" : "/") + v;
    // The error names the variables tried, e.g. "no command for VISUAL/EDITOR".
    return core::Fail("no command for " + names);
  }
  ExternalCommand c;
  // The value is split into fields, so a setting such as "code --wait" gives two arguments, and
  // the path is always appended as the last one.
  c.argv = core::Fields(value);
  c.argv.push_back(path);
  c.shortName = core::path::Base(c.argv.front());
  return c;
}

core::Result<ExternalCommand> externalCommand(const std::optional<std::string>& var,
                                              const std::vector<std::string>& fallbacks, const std::string& path) {
  std::vector<std::string> vars;
  // An empty optional means only the fallbacks are tried.
  if (var) vars.push_back(*var);
  return externalCommandFromEnv(vars, fallbacks, path);
}

// ---- local copies ----

core::Result<FileStamp> StampFile(const std::string& path) {
  // O_NOFOLLOW makes a symlink at the path fail to open, and size, mtime and content all come from
  // the same descriptor; finishRemoteEdit compares these stamps to tell whether the editor changed
  // the copy.
  core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.Valid()) return core::Fail(core::OsError("open", path, errno));
  struct stat st;
  if (fstat(fd.Get(), &st) != 0) return core::Fail(core::OsError("stat", path, errno));
  FileStamp s;
  s.size = st.st_size;
  s.modTime = core::Timestamp::FromTimespec(st.st_mtim);
  uint64_t h = 14695981039346656037ull;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    // A read cut short by a signal is retried instead of failing the stamp.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::Fail(core::OsError("read", path, errno));
    if (n == 0) break;
    h = fnv1a(h, buf, static_cast<size_t>(n));
  }
  s.digest = h;
  return s;
}

core::Result<std::string> MakePrivateTempDir(const std::string& prefix) {
  // mkdtemp replaces the six X's in place, so tmpl holds the created path afterwards.
  std::string tmpl = tempRoot() + "/" + prefix + "XXXXXX";
  if (!mkdtemp(tmpl.data())) return core::Fail(core::OsError("mkdtemp", tmpl, errno));
  return tmpl;  // mkdtemp makes it 0700
}

std::string uploadTempName(const std::string& remotePath) {
  static const char kHex[] = "0123456789abcdef";
  std::random_device rd;
  std::string tag;
  // The name is hidden and lies in the target's own directory, so the final move stays within that
  // directory.
  for (int i = 0; i < 8; ++i) tag += kHex[rd() % 16];
  return core::slashpath::Join(core::slashpath::Dir(remotePath),
                               "." + localName(remotePath) + ".duet-upload-" + tag);
}

void TempDirs::Hold(const std::string& dir) {
  std::lock_guard lk(mu_);
  // A directory already held is not added twice.
  if (std::find(dirs_.begin(), dirs_.end(), dir) == dirs_.end()) dirs_.push_back(dir);
}

void TempDirs::Remove(const std::string& dir) {
  {
    std::lock_guard lk(mu_);
    dirs_.erase(std::remove(dirs_.begin(), dirs_.end(), dir), dirs_.end());
  }
  // The directory is dropped from the list under the lock but deleted outside it, so other threads
  // are not held up by the disk work; it is deleted even when it was not held.
  removeDir(dir);
}

void TempDirs::RemoveAll() {
  std::vector<std::string> dirs;
  {
    std::lock_guard lk(mu_);
    // Swapping leaves the list empty at once, so a Hold that comes in while the old directories
    // are being deleted is kept.
    dirs.swap(dirs_);
  }
  for (const auto& d : dirs) removeDir(d);
}

std::vector<std::string> TempDirs::Held() const {
  std::lock_guard lk(mu_);
  // A copy is returned, so callers read it without holding the lock.
  return dirs_;
}

// ---- handlers ----

Cmd Model::handleEdit() {
  auto h = handOver(activePane(), status, true);
  if (!h) return Cmd();
  // Remote files are first downloaded; the editor then runs from handleRemoteFetch.
  if (activePane().InRemote()) return fetchRemoteCopy(h->e, true);
  core::Log("[ACTION] Edit: file=%s editor=%s command=%v", h->e.Path, h->cmd.shortName, h->cmd.argv);
  status = core::Format("Opening %s with %s", h->e.Name, h->cmd.shortName);
  return runOnTerminal(*this, tui::ExecSpec{h->cmd.argv, "", {}}, FileOp::EditorClosed, h->e.Path);
}

Cmd Model::handleExecute(const vfs::Entry& e) {
  if (activePane().InRemote()) {
    status = "Cannot run a remote file";
    return Cmd();
  }
  core::Log("[ACTION] Execute: path=%s", e.Path);
  status = core::Format("Executing %s", e.Name);
  // The file itself is argv[0], run in its own directory.
  return runOnTerminal(*this, tui::ExecSpec{{e.Path}, core::path::Dir(e.Path), {}}, FileOp::ExecutableClosed,
                       e.Path);
}

Cmd Model::handleOpenExternal() {
  auto h = handOver(activePane(), status, false);
  if (!h) return Cmd();
  if (activePane().InRemote()) return fetchRemoteCopy(h->e, false);
  core::Log("[ACTION] OpenExternal: file=%s opener=%s", h->e.Path, h->cmd.shortName);
  stopImageOverlay();
  status = core::Format("Opening %s with %s", h->e.Name, h->cmd.shortName);
  // The opener does not take the terminal, so only the image overlay is stopped.
  return startExternalOpenCmd(h->cmd.argv, h->e.Path);
}

Cmd Model::handleExternalOpen(const externalOpenMsg& m) {
  if (m.err)
    status = core::Format("Open failed: %v", *m.err);
  else
    status = core::Format("Opened %s", core::path::Base(m.path));
  return Cmd();
}

Cmd Model::handleProgramClosed(const opMsg& m) {
  // busy is cleared before the remote-edit check, so a finished remote edit also ends the busy
  // state.
  busy = false;
  external.programEnded();
  const bool editor = m.kind == FileOp::EditorClosed;
  if (editor) {
    // The lookup is by the path given to runOnTerminal, which for remote edits is the remote path.
    if (std::optional<RemoteEdit> re = external.takeRemoteEdit(m.sourcePath)) return finishRemoteEdit(*re, m.err);
  }
  if (m.err) {
    core::Log("[ERROR] %s: path=%s err=%v", editor ? "Editor" : "Executable", m.sourcePath, *m.err);
    status = m.err->Message();
    return Cmd();
  }
  status = editor ? "Editor closed" : "Executable closed";
  // The preview is reloaded since the program may have changed the file, and the mouse is switched
  // back on.
  return Cmd::Batch({loadPreviewCmd(), Cmd::MouseOn()});
}

// ---- remote files ----

Cmd Model::fetchRemoteCopy(const vfs::Entry& e, bool forEditor) {
  const RemoteMount* mount = activePane().CurrentRemote();
  if (!mount || !mount->Client) {
    status = core::NotConnected().Message();
    return Cmd();
  }
  auto client = mount->Client;
  // The client and the temporary-directory registry go into the worker with the path; the model is
  // not touched off the main thread.
  auto temps = external.temps();
  const std::string rpath = e.Path;
  core::Log("[REMOTE] Download for %s: %s", forEditor ? "editor" : "opener", rpath);
  status = core::Format("Downloading %s", e.Name);
  return Cmd::Func([client, temps, rpath, forEditor]() -> Msg {
    remoteFetchMsg r;
    r.forEditor = forEditor;
    r.remotePath = rpath;
    r.client = client;
    // Once a temporary directory exists, every later failure removes it along with reporting the
    // error.
    auto fail = [&](const core::Error& err) {
      r.err = core::Errorf("download %s: %w", rpath, err);
      if (!r.tempDir.empty()) temps->Remove(r.tempDir);
      return Msg(r);
    };
    auto info = client->Stat(rpath);
    if (!info) return fail(info.error());
    if (!info->IsRegular()) return fail(core::Error("not a regular file"));
    // Permissions, size and mtime are kept: the upload restores the permissions and uses size and
    // mtime to detect a change on the server.
    r.perm = info->Perm();
    r.remoteSize = info->Size;
    r.remoteModTime = info->ModTime;
    auto dir = MakePrivateTempDir("duet-remote-edit-");
    if (!dir) return fail(dir.error());
    r.tempDir = *dir;
    // Held until removed, so RemoveAll can clean up the download even if nothing else does.
    temps->Hold(r.tempDir);
    r.localPath = r.tempDir + "/" + localName(rpath);
    if (auto st = client->CopyFileFromRemote(rpath, r.localPath); !st) return fail(st.error());
    ::chmod(r.localPath.c_str(), 0600);
    auto stamp = StampFile(r.localPath);
    if (!stamp) return fail(stamp.error());
    r.stamp = *stamp;
    return Msg(r);
  });
}

Cmd Model::handleRemoteFetch(const remoteFetchMsg& m) {
  if (m.err) {
    core::Log("[ERROR] %v", *m.err);
    status = m.err->Message();
    return Cmd();
  }
  const std::string name = core::slashpath::Base(m.remotePath);
  if (!m.forEditor) {
    // The opener's copy is not removed after the start: the opener may read it later.
    auto cmd = openerCommand(m.localPath);
    if (!cmd) {
      external.temps()->Remove(m.tempDir);
      status = kNoOpener;
      return Cmd();
    }
    // The opener reads the copy whenever it likes: it stays until the end.
    core::Log("[ACTION] OpenExternal: file=%s opener=%s", m.localPath, cmd->shortName);
    stopImageOverlay();
    status = core::Format("Opening %s with %s", name, cmd->shortName);
    return startExternalOpenCmd(cmd->argv, m.localPath);
  }
  auto cmd = editorCommand(m.localPath);
  if (!cmd) {
    external.temps()->Remove(m.tempDir);
    status = kNoEditor;
    return Cmd();
  }
  core::Log("[ACTION] Edit: file=%s editor=%s command=%v", m.remotePath, cmd->shortName, cmd->argv);
  // The fetch result is kept until the editor closes; runOnTerminal gets the remote path so
  // takeRemoteEdit finds it.
  external.setRemoteEdit(RemoteEdit{m.client, m});
  status = core::Format("Opening %s with %s", name, cmd->shortName);
  return runOnTerminal(*this, tui::ExecSpec{cmd->argv, "", {}}, FileOp::EditorClosed, m.remotePath);
}

Cmd Model::finishRemoteEdit(const RemoteEdit& re, const std::optional<core::Error>& err) {
  const remoteFetchMsg& f = re.fetched;
  auto now = StampFile(f.localPath);
  // A copy that can no longer be stamped counts as changed, so it is never deleted unseen.
  const bool changed = !now || *now != f.stamp;
  if (err) {
    core::Log("[ERROR] Editor: path=%s err=%v", f.remotePath, *err);
    if (changed) {
      // The editor failed after writing: its work is not thrown away, nor sent.
      status = core::Format("%v (edited copy kept at %s)", *err, f.localPath);
    } else {
      external.temps()->Remove(f.tempDir);
      status = err->Message();
    }
    return Cmd();
  }
  // Unchanged: nothing is sent and the copy is removed.
  if (!changed) {
    external.temps()->Remove(f.tempDir);
    status = "Editor closed";
    return Cmd::Batch({loadPreviewCmd(), Cmd::MouseOn()});
  }
  core::Log("[REMOTE] Upload edited copy: %s -> %s", f.localPath, f.remotePath);
  status = core::Format("Uploading %s", core::slashpath::Base(f.remotePath));
  auto client = re.client;
  Cmd upload = Cmd::Func([client, f]() -> Msg {
    remoteUploadMsg r;
    r.remotePath = f.remotePath;
    r.localPath = f.localPath;
    r.tempDir = f.tempDir;
    // Someone else's change on the server is not overwritten unseen.
    if (auto cur = client->Stat(f.remotePath); cur && (cur->Size != f.remoteSize || cur->ModTime != f.remoteModTime)) {
      r.err = core::Error("the file changed on the server meanwhile");
      return Msg(r);
    }
    // Written beside the original and renamed over it, so the server never
    // holds half a file under the original's name.
    const std::string tmp = uploadTempName(f.remotePath);
    // A failed copy also removes whatever part of the temporary file reached the server.
    if (auto st = client->CopyFileToRemote(f.localPath, tmp); !st) {
      (void)client->RemoveRecursive(tmp);
      r.err = st.error();
      return Msg(r);
    }
    // The server restores the original permissions on the temporary file (in octal, path quoted)
    // and only then moves it over the original.
    std::string cmd = core::Format("chmod %o -- %s && %s", f.perm, remote::ShellQuote(tmp),
                                   remote::MoveCommand(tmp, f.remotePath));
    if (auto st = client->Exec(cmd); !st) {
      (void)client->RemoveRecursive(tmp);
      r.err = core::Errorf("replace %s: %w", f.remotePath, st.error());
    }
    return Msg(r);
  });
  // The upload runs on a worker while the mouse comes back at once; tempDir travels in the message
  // so the copy is removed only after success.
  return Cmd::Batch({upload, Cmd::MouseOn()});
}

Cmd Model::handleRemoteUpload(const remoteUploadMsg& m) {
  const std::string name = core::slashpath::Base(m.remotePath);
  if (m.err) {
    core::Log("[ERROR] Upload %s: %v", m.remotePath, *m.err);
    // A failed upload keeps the local copy and shows where it is.
    status = core::Format("Upload of %s failed: %v (edited copy kept at %s)", name, *m.err, m.localPath);
    return Cmd();
  }
  core::Log("[REMOTE] Uploaded %s", m.remotePath);
  // Only now is the edited copy deleted, then the preview reloaded.
  external.temps()->Remove(m.tempDir);
  status = "Uploaded " + name;
  return loadPreviewCmd();
}

}  // namespace ui
