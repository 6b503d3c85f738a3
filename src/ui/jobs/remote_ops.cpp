// Short operations in a remote pane, each one background command ending in
// an opMsg: deleting entries one after another, and making a directory.
#include "core/format.h"
#include "core/log.h"
#include "core/path.h"
#include "core/text.h"
#include "remote/remote.h"
#include "ui/model.h"

namespace ui {

Cmd Model::remoteDeleteCmd(std::vector<std::string> sources, std::shared_ptr<remote::SSHClient> client) {
  core::Log("[ACTION] remoteDeleteCmd: sources=%v", sources);
  return Cmd::Func([sources = std::move(sources), client]() -> Msg {
    for (const auto& s : sources) {
      core::Log("[JOB] remoteDelete: removing path=%s", s);
      core::Status st = client ? client->RemoveRecursive(s) : core::Status(core::Fail(core::NotConnected()));
      if (!st) {
        core::Log("[ERROR] remoteDelete failed: path=%s err=%v", s, st.error());
        return opMsg{FileOp::PermanentDelete, s, "", st.error()};
      }
    }
    core::Log("[DONE] remoteDelete: completed %d sources", sources.size());
    return opMsg{FileOp::PermanentDelete, "", "", std::nullopt};
  });
}

Cmd Model::startRemoteDeleteCmd(const PendingOperation& op) {
  busy = true;
  status = "Deleting...";
  return remoteDeleteCmd(op.sourcePaths, op.srcClient);
}

// A new directory (and missing parents) below dir; name may hold "/", but
// never climbs out of dir. An existing directory is success, as locally.
Cmd Model::remoteMkdirCmd(const std::string& dir, const std::string& name) {
  const RemoteMount* rm = activePane().CurrentRemote();
  std::shared_ptr<remote::SSHClient> client = rm ? rm->Client : nullptr;
  core::Log("[ACTION] remote mkdir: dir=%s name=%s", dir, name);
  return Cmd::Func([client, dir, name]() -> Msg {
    const std::string target = core::path::Join(dir, name);
    if (name.starts_with("/") || !core::path::IsWithin(dir, target) || core::path::Clean(target) == core::path::Clean(dir))
      return opMsg{FileOp::Mkdir, "", target, core::Error(core::Format("mkdir %s: invalid directory name", name))};
    if (!client) return opMsg{FileOp::Mkdir, "", target, core::NotConnected()};
    if (auto st = client->MkdirAll(target); !st)
      return opMsg{FileOp::Mkdir, "", target, core::Wrap(st.error(), "mkdir " + target)};
    // MkdirAll accepts whatever already stands there; only a directory will do.
    auto info = client->Stat(target);
    if (!info) return opMsg{FileOp::Mkdir, "", target, core::Wrap(info.error(), "mkdir " + target)};
    if (!info->IsDir())
      return opMsg{FileOp::Mkdir, "", target, core::Error(core::Format("mkdir %s: file exists", target))};
    return opMsg{FileOp::Mkdir, "", target, std::nullopt};
  });
}

}  // namespace ui

namespace ui {

// Renames within the entry's directory; an existing name is never replaced.
Cmd Model::remoteRenameCmd(const std::string& src, const std::string& name) {
  const RemoteMount* rm = activePane().CurrentRemote();
  std::shared_ptr<remote::SSHClient> client = rm ? rm->Client : nullptr;
  core::Log("[MODAL] Rename confirmed — remote src=%s new=%s", src, name);
  return Cmd::Func([client, src, name]() -> Msg {
    if (!remote::ValidRemoteName(name))
      return opMsg{FileOp::Rename, src, "", core::Error(core::Format("rename %s: invalid name %q", src, name))};
    const std::string target = core::path::Join(core::path::Dir(src), name);
    if (target == src) return opMsg{FileOp::Rename, src, target, std::nullopt};
    if (!client) return opMsg{FileOp::Rename, src, "", core::NotConnected()};
    // The server refuses to replace, but says only "failure": say why first.
    if (auto there = client->Lstat(target); there)
      return opMsg{FileOp::Rename, src, "", core::Error(core::Format("rename %s: %s already exists", src, name))};
    if (auto st = client->Rename(src, target); !st) return opMsg{FileOp::Rename, src, "", st.error()};
    return opMsg{FileOp::Rename, src, target, std::nullopt};
  });
}

}  // namespace ui
