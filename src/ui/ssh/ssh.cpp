// SSH mode: the host list, connecting, browsing a host and leaving it.
#include "ui/ssh/ssh.h"

#include <algorithm>

#include "core/format.h"
#include "core/log.h"
#include "core/path.h"
#include "core/text.h"
#include "fs/scan.h"
#include "remote/remote.h"
#include "tui/width.h"
#include "ui/model.h"
#include "ui/ssh/attempt.h"

namespace ui {

// ---- state and entries ----

void sshState::CancelAttempts() {
  // Each stored pointer is weak, so an attempt that has already ended no longer locks and is
  // skipped; every live one is cancelled. The list is then emptied, so a second call reaches none
  // of these attempts again.
  for (auto& w : attempts)
    if (auto a = w.lock()) a->Cancel();
  attempts.clear();
}

// A failure to open the host store is passed on unchanged. On success the new state holds only the
// store; its maps and lists start empty.
core::Result<std::shared_ptr<sshState>> newSSHState() {
  auto store = remote::NewHostStore();
  if (!store) return core::Fail(store.error());
  auto s = std::make_shared<sshState>();
  s->store = std::move(*store);
  return s;
}

namespace {
// "host" or "host:port" when the port is neither empty nor 22.
std::string hostAddress(const remote::SSHHost& h) {
  // A missing or default port is left out, so HostName "box" with Port "2222" gives "box:2222",
  // and with Port "22" gives just "box".
  if (h.Port.empty() || h.Port == "22") return h.HostName;
  return core::Format("%s:%s", h.HostName, h.Port);
}
}  // namespace

std::vector<vfs::Entry> buildSSHHostEntries(const std::vector<remote::SSHHost>& hosts,
                                            const std::map<std::string, bool>& connected) {
  // The longest name sets the padding, so every label's address starts in the same column. With
  // names "a" and "web", "a" gets two spaces: "a   (box)" and "web (box)". Padding counts bytes of
  // Name.
  size_t longest = 0;
  for (const auto& h : hosts) longest = std::max(longest, h.Name.size());
  std::vector<vfs::Entry> out;
  // One extra slot is reserved for the trailing add-host entry.
  out.reserve(hosts.size() + 1);
  for (const auto& h : hosts) {
    vfs::Entry e;
    e.Name = h.Name + std::string(longest - h.Name.size(), ' ');
    e.Name += h.User.empty() ? core::Format(" (%s)", hostAddress(h))
                             : core::Format(" (%s@%s)", h.User, hostAddress(h));
    e.Path = kHostListPath + h.Name;
    e.Mode = 0755;
    e.IsDir = true;
    e.IsRemote = true;
    // A host missing from the connected map counts as not connected.
    auto it = connected.find(h.Name);
    e.Connected = it != connected.end() && it->second;
    e.RemoteHostName = h.Name;
    out.push_back(std::move(e));
  }
  // The add-host entry is neither a directory nor tied to a host. isRemoteAddHostEntry recognises
  // it by its label together with IsRemote.
  vfs::Entry add;
  add.Name = kAddHostName;
  add.Path = "ssh://add-host";
  add.IsRemote = true;
  out.push_back(std::move(add));
  return out;
}

// Both conditions are needed, so a local entry that happens to carry the same label is not taken
// for it.
bool isRemoteAddHostEntry(const vfs::Entry& e) { return e.IsRemote && e.Name == kAddHostName; }

std::vector<vfs::Entry> remoteDirToEntries(const std::string& dir, const std::vector<remote::FileInfo>& files) {
  std::vector<vfs::Entry> out;
  out.reserve(files.size() + 1);
  // The root has no parent, so "/" gets no ".." entry.
  if (dir != "/") {
    vfs::Entry up;
    up.Name = "..";
    up.Path = core::path::Dir(dir);
    // When Dir yields an empty string or ".", the parent falls back to "/". For dir "/home/u",
    // up.Path is "/home".
    if (up.Path.empty() || up.Path == ".") up.Path = "/";
    up.IsDir = up.IsParent = true;
    out.push_back(std::move(up));
  }
  for (const auto& f : files) {
    vfs::Entry e;
    e.Name = f.Name;
    e.Path = core::path::Join(dir, f.Name);
    // The extension follows the last dot and is lowercased: "a.tar.GZ" gives "gz". A leading dot,
    // as in ".bashrc", gives no extension.
    size_t dot = f.Name.rfind('.');
    if (dot != std::string::npos && dot != 0) e.Extension = core::ToLower(f.Name.substr(dot + 1));
    e.Mode = vfs::FromUnixMode(f.Mode);
    e.Size = f.Size;
    e.ModifiedAt = f.ModTime;
    e.IsDir = f.IsDir();
    e.IsHidden = f.Name.starts_with(".");
    out.push_back(std::move(e));
  }
  return out;
}

void arrangeRemoteEntries(std::vector<vfs::Entry>& entries, bool showHidden, bool dirsFirst, std::string_view sortBy,
                          bool reverse) {
  // Hidden entries are dropped when showHidden is off. The ".." entry is kept whatever the
  // setting.
  if (!showHidden) std::erase_if(entries, [](const vfs::Entry& e) { return e.IsHidden && !e.IsParent; });
  vfs::SortEntries(entries, dirsFirst, sortBy, reverse);
}

// ---- entering and leaving the host list ----

void Model::showHostList(BrowserPane& p) {
  // A listing still running for this pane would otherwise replace the host list when it finishes.
  stopListing(p.ID);  // whatever the pane was being moved to, it shows the hosts now
  std::vector<vfs::Entry> hosts;
  // Without SSH state the list is empty; it does not even hold the add-host entry.
  if (ssh) hosts = buildSSHHostEntries(ssh->store.AllHosts(), ssh->connectedHosts);
  p.Cursor = p.Offset = 0;
  p.ClearMarks();
  p.SetEntries(EntryList(std::move(hosts)), "");
  p.Path = kHostListPath;
}

// Three cases are handled. In a host, the toggle leaves SSH mode. On the host list, it returns to
// where the list was entered, or else to the last history entry. Anywhere else, it opens the host
// list.
Cmd Model::handleSSHToggle() {
  if (!ssh) {
    status = "SSH init failed — check ~/.ssh/config";
    return Cmd();
  }
  BrowserPane& p = activePane();
  if (p.InRemote()) return exitSSHMode();
  if (p.Path == kHostListPath) {
    std::string to;
    // The path is moved out and then cleared explicitly, because a moved-from string is not
    // guaranteed to be empty.
    if (!p.preSSHPath.empty()) {
      to = std::move(p.preSSHPath);
      p.preSSHPath.clear();
    } else if (p.HasHistory()) {
      to = p.PopHistory();
    } else {
      status = "SSH mode closed";
      return Cmd();
    }
    // The pane as it was before the change is handed to listPane; Esc during the listing restores
    // it.
    BrowserPane before = p;
    p.Path = to;
    p.Cursor = p.Offset = 0;
    listPane(p.ID, "", statusWhenListed(""), std::move(before));
    return Cmd();
  }
  // This path is remembered so that leaving the list, or a host reached from it, comes back here.
  p.preSSHPath = p.Path;
  (void)ssh->store.Reload();  // hosts another instance saved meanwhile
  showHostList(p);
  status = "SSH hosts — select a host and press Enter";
  // A message about saved hosts that could not be read takes the place of the usual hint.
  if (!ssh->store.SavedHostsUnavailable().empty()) status = ssh->store.SavedHostsUnavailable();
  return loadPreviewCmd();
}

// Pops every mount of the pane and closes its connection unless the other
// pane still uses it (a mirror). True when a running copy job used one.
bool Model::closeRemoteMounts(BrowserPane& p) {
  // The other pane is needed to tell whether a mount's client is shared before it is closed.
  const BrowserPane& other = &p == &panes.left ? panes.right : panes.left;
  bool jobHit = false;
  int depth = -1;
  // The directory shown is recorded under the top mount's host before any mount is popped, so the
  // next connection to that host opens there.
  if (ssh && p.InRemote() && !p.Path.empty()) ssh->lastDir[p.CurrentRemote()->HostName] = p.Path;
  while (p.InRemote()) {
    RemoteMount m = p.PopRemote();
    // Mounts are popped from the top, so the last value kept is the depth of the bottom mount.
    depth = m.HistoryDepth;  // the first mount's, once all are popped
    bool shared = false;
    // A client the other pane also uses stays open, and its host stays marked as connected.
    for (const auto& om : other.Remote) shared = shared || om.Client == m.Client;
    if (shared) continue;
    if (ssh) {
      ssh->connectedHosts[m.HostName] = false;
      // A job hit counts only when a copy job exists and this client is one of the job's clients.
      for (const auto& w : ssh->jobClients) jobHit = jobHit || (jobs.copy.job && m.Client && w.lock() == m.Client);
    }
    if (m.Client) (void)m.Client->Close();
  }
  // A host's directories in the history would be taken for local ones.
  if (depth >= 0) p.TrimHistory(depth);
  return jobHit;
}

namespace {
constexpr char kJobStopped[] = "; the transfer using that host ends with \"not connected\"";
}

Cmd Model::exitSSHMode() {
  BrowserPane& p = activePane();
  const bool jobUsesHost = closeRemoteMounts(p);
  // The mounts are closed first, so lastDir records the remote directory before Path is replaced.
  // With no saved path and no history, Path stays as it is.
  std::string to = std::move(p.preSSHPath);
  p.preSSHPath.clear();
  if (to.empty() && p.HasHistory()) to = p.PopHistory();
  if (!to.empty()) p.Path = to;
  p.Cursor = p.Offset = 0;
  // The connection is gone already: Esc during the listing leaves the pane
  // here, empty, rather than on a closed host.
  BrowserPane before = p;
  // The snapshot has no entries, so Esc cannot bring back a listing of the closed host.
  before.SetEntries(EntryList(), "");
  std::string done = "Exited SSH mode";
  if (jobUsesHost) done += kJobStopped;
  listPane(p.ID, "", statusWhenListed(done), std::move(before));
  return Cmd();
}

// ---- connecting ----

Cmd Model::handleRemoteOpen(const vfs::Entry& e) {
  // The order matters. The add-host entry is also IsRemote, so it has to be tested before host
  // entries. Directory entries inside a host are not IsRemote and go to enterRemoteDir.
  if (isRemoteAddHostEntry(e)) return handleSSHOpenAddHost();
  if (e.IsRemote) return handleSSHConnectHost(e);
  return enterRemoteDir(e);
}

Cmd Model::handleSSHConnectHost(const vfs::Entry& e) {
  if (!ssh) {
    status = "SSH not available";
    return Cmd();
  }
  // The lookup uses the unpadded name, and the store may have changed since the list was built.
  auto h = ssh->store.FindByName(e.RemoteHostName);
  if (!h) {
    status = core::Format("Host %q not found in config", e.RemoteHostName);
    return Cmd();
  }
  return connectSSHHost(*h);
}

Cmd Model::connectSSHHost(const remote::SSHHost& h) {
  core::Log("[ACTION] SSHConnectHost: host=%s user=%s hostname=%s port=%s", h.Name, h.User, h.HostName, h.Port);
  status = core::Format("Connecting to %s@%s...", h.User, h.HostName);
  // The attempt is registered in attempts so that CancelAttempts can reach it at quit.
  auto a = sshAttempt::Make(sshConnectMsg{h.Name, nullptr, core::Cancelled(), std::nullopt});
  ssh->attempts.push_back(a);
  // The worker captures the attempt and a copy of the host by value. It runs off the loop, and its
  // one result reaches the loop through Deliver and the WaitCmd pop.
  auto worker = [a, h] {
    auto r = remote::Connect(h, a->Options());
    sshConnectMsg m{h.Name, nullptr, std::nullopt, std::nullopt};
    if (!r) {
      core::Log("[ERROR] SSHConnectHost failed: host=%s err=%v", h.Name, r.error().Err);
      m.err = r.error().Err;
      m.unknownHost = r.error().UnknownHost;
    } else {
      core::Log("[ACTION] SSHConnectHost success: host=%s", h.Name);
      m.client = *r;
    }
    auto client = m.client;
    // Nobody waits any more (the program is ending): the connection is not kept.
    if (!a->Deliver(std::move(m)) && client) (void)client->Close();
  };
  // The connect and the wait run together. The wait blocks on the attempt's queue, not on the
  // loop.
  return Cmd::Batch({Cmd::Spawn(worker), a->WaitCmd()});
}

Cmd Model::handleSSHConnect(const sshConnectMsg& m) {
  // busy is cleared on every outcome, success or failure.
  busy = false;
  if (m.err) {
    core::Log("[ERROR] sshConnectMsg failed: host=%s err=%v", m.hostName, *m.err);
    // An unknown key opens the trust dialog. hostName is kept there so the dialog knows which host
    // was being connected.
    if (m.unknownHost && ssh) {
      HostKeyDialog d = makeHostKeyDialog(*m.unknownHost);
      d.hostName = m.hostName;
      dialog = std::move(d);
      status = "Unknown host key for " + m.unknownHost->Host;
      return Cmd();
    }
    status = "SSH connection failed: " + m.err->Message();
    return Cmd();
  }
  if (!m.client) {
    core::Log("[ERROR] sshConnectMsg: no client returned for host=%s", m.hostName);
    status = "SSH connection failed: no client returned";
    return Cmd();
  }
  // The store is searched again because the host may have been removed while connecting. In that
  // case the new client is closed rather than left open.
  std::optional<remote::SSHHost> h = ssh ? ssh->store.FindByName(m.hostName) : std::nullopt;
  if (!h) {
    (void)m.client->Close();
    core::Log("[ERROR] sshConnectMsg: host %q not found after connection", m.hostName);
    status = core::Format("Host %q not found after connection", m.hostName);
    return Cmd();
  }
  // The pane active now, whichever started the connection.
  BrowserPane& p = activePane();
  // From the host list, the saved path is kept. From a local directory, that directory is
  // recorded. When the pane is already in a host, an earlier saved path stands.
  if (p.Path == kHostListPath && !p.InRemote()) {
    // keeps preSSHPath: leaving the host goes back where the list was entered
  } else if (!p.InRemote() && p.preSSHPath.empty()) {
    p.preSSHPath = p.Path;
  }
  BrowserPane before = p;
  // The snapshot is taken first, so Esc restores the old view. The new mount records the current
  // history depth, so closing it later trims only what was pushed after it.
  closeRemoteMounts(p);  // one host per pane: a host shown there before is left
  p.PushRemote(RemoteMount{h->Name, "/", m.client, true, p.HistoryDepth()});
  // Back where this host was left earlier in the run, else at its root.
  std::string at = "/";
  if (auto it = ssh->lastDir.find(h->Name); it != ssh->lastDir.end()) at = it->second;
  core::Log("[ACTION] SSH connected: host=%s pane=%s remotePath=%s", h->DisplayName(), paneName(p.ID), at);
  p.Path = at;
  // The snapshot is shared so that the callback can reuse it when it retries at the root.
  listConnectedHost(p, h->Name, h->DisplayName(), std::make_shared<const BrowserPane>(std::move(before)));
  return Cmd();
}

// The first listing of a new connection; a remembered directory that cannot
// be listed any more gives way to the root.
void Model::listConnectedHost(BrowserPane& p, const std::string& name, const std::string& shown,
                              std::shared_ptr<const BrowserPane> before) {
  // Esc during the first listing closes the new connection (listing.cpp).
  listPane(
      p.ID, "",
      [name, shown, before](Model& m, BrowserPane& p, const core::Status& st) -> Cmd {
        // A failed first listing of a remembered directory is retried once at "/". The retry
        // cannot loop, because the new Path "/" fails this condition. The stale lastDir entry is
        // dropped.
        if (!st && p.Path != "/" && p.InRemote()) {
          core::Log("[NAV] last directory of %s is gone: %s", name, p.Path);
          if (m.ssh) m.ssh->lastDir.erase(name);
          p.Path = "/";
          m.listConnectedHost(p, name, shown, before);
          return Cmd();
        }
        // A failure at the root, or after the pane has left the host, is only reported.
        if (!st) {
          core::Log("[ERROR] reloadRemotePane after SSH: %v", st.error());
          m.status = "Remote dir: " + st.error().Message();
          return Cmd();
        }
        p.Cursor = p.Offset = 0;
        // The host is marked connected only after a listing has succeeded.
        if (m.ssh) m.ssh->connectedHosts[name] = true;
        m.status = "Connected to " + shown;
        return m.loadPreviewCmd();
      },
      *before);
}

// ---- browsing ----

core::Status Model::reloadRemotePane(const PaneID& id, const std::string& keep) {
  BrowserPane& p = paneByID(id);
  const RemoteMount* rm = p.CurrentRemote();
  // A pane with no mount is an error. A mount whose client is null reports NotConnected without
  // reading.
  if (!rm) return core::Fail(core::Error("not in remote mount"));
  auto files = rm->Client ? rm->Client->ReadDir(p.Path) : core::Result<std::vector<remote::FileInfo>>(
                                                               core::Fail(core::NotConnected()));
  if (!files) {
    core::Log("[ERROR] reloadRemotePane: id=%s path=%s err=%v", paneName(id), p.Path, files.error());
    return core::Fail(files.error());
  }
  std::vector<vfs::Entry> entries = remoteDirToEntries(p.Path, *files);
  arrangeRemoteEntries(entries, cfg.Browser.ShowHidden, cfg.Browser.DirsFirst, cfg.Browser.Sort.By,
                       cfg.Browser.Sort.Reverse);
  const size_t n = entries.size();
  // The name the cursor should keep is lowercased before it is passed to SetEntries.
  p.SetEntries(EntryList(std::move(entries)), core::ToLower(keep));
  core::Log("[PANEL] reloadRemotePane: id=%s path=%s entries=%d preserve=%s", paneName(id), p.Path, n, keep);
  return {};
}

Cmd Model::enterRemoteDir(const vfs::Entry& e) {
  // Only directories can be entered; anything else is ignored.
  if (!e.IsDir) return Cmd();
  panes.ClearHover();
  BrowserPane& p = activePane();
  BrowserPane before = p;
  // The cursor position in the directory being left is saved, and forward history is dropped
  // because this is a new branch of navigation.
  if (!p.Path.empty() && !e.Name.empty()) p.SaveCursor(p.Path, e.Name);
  p.PushHistory(p.Path);
  p.dirFuture.clear();
  core::Log("[NAV] enterRemoteDir — pane=%s from=%s to=%s", paneName(p.ID), p.Path, e.Path);
  p.Path = e.Path;
  p.Cursor = p.Offset = 0;
  // A cursor saved earlier for the target directory wins; otherwise the entered entry's name is
  // used.
  std::string keep = p.LoadCursor(p.Path);
  if (keep.empty()) keep = e.Name;
  listPane(p.ID, keep, statusWhenListed("Entered " + p.Path), std::move(before));
  return Cmd();
}

core::Status Model::goParentRemote() {
  BrowserPane& p = activePane();
  // Only at "/" or with an empty path does going up leave the host. Anywhere else it lists the
  // parent directory.
  if (!p.Path.empty() && p.Path != "/") {
    BrowserPane before = p;
    if (auto e = p.Selected(); e && !e->IsParent) p.SaveCursor(p.Path, e->Name);
    p.PushHistory(p.Path);
    std::string parent = core::path::Dir(p.Path);
    if (parent.empty() || parent == ".") parent = "/";
    core::Log("[NAV] goParent — remote: %s -> %s", p.Path, parent);
    std::string old = p.Path;
    while (old.size() > 1 && old.back() == '/') old.pop_back();
    std::string keep = core::path::Base(old);
    p.Path = parent;
    listPane(p.ID, keep.empty() ? "/" : keep, statusWhenListed(""), std::move(before));
    return {};
  }
  core::Log("[NAV] goParent — closing remote mount, returning to host list");
  const bool jobUsesHost = closeRemoteMounts(p);
  showHostList(p);
  status = "SSH host list";
  if (jobUsesHost) status += kJobStopped;
  return {};
}

// The passive pane shows the active pane's host and directory over the same connection.
Cmd Model::mirrorRemotePane() {
  // The active pane has to be in a host, because its current mount is dereferenced without a
  // check.
  BrowserPane& a = activePane();
  BrowserPane& b = passivePane();
  RemoteMount mount = *a.CurrentRemote();
  // The copied mount takes the passive pane's own history depth, so closing it trims that pane's
  // history and not the active one's.
  mount.HistoryDepth = b.HistoryDepth();
  BrowserPane before = b;
  std::optional<RemoteMount> old;  // closed once b shows a's host (Esc keeps it)
  // The old mount is set aside only when its client differs from the new one. Remaining mounts are
  // cleared without being closed.
  if (const RemoteMount* bm = b.CurrentRemote(); bm && bm->Client != mount.Client) old = b.PopRemote();
  b.ClearRemotes();
  b.PushRemote(mount);
  b.Path = a.Path;
  b.Cursor = b.Offset = 0;
  listPane(b.ID, "", statusWhenListed("Mirrored: " + a.Path, "Mirror failed: ",
                                      [old](Model& m, BrowserPane&, const core::Status&) {
                                        if (!old) return;
                                        if (m.ssh) m.ssh->connectedHosts[old->HostName] = false;
                                        if (old->Client) (void)old->Client->Close();
                                      }),
           std::move(before));
  return Cmd();
}

}  // namespace ui

namespace ui {

// Pop blocks until a message arrives or the queue is closed. A message arriving before any cancel
// is returned as it is. Otherwise the cancel message is returned, and any client the message
// carried is closed.
tui::Cmd<Msg> sshAttempt::WaitCmd() {
  auto self = shared_from_this();
  return tui::Cmd<Msg>::Func([self]() -> Msg {
    auto m = self->q.Pop();
    if (m && !self->Cancelled()) return std::move(*m);
    // A connection that arrived after the cancel is not kept.
    if (m)
      if (auto* c = std::get_if<sshConnectMsg>(&*m); c && c->client) (void)c->client->Close();
    return self->onCancel;
  });
}

}  // namespace ui
