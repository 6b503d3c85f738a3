// Sftp's requests for permissions, owners and links.
#include "remote/sftp_wire.h"

namespace remote::detail {

namespace {

// A non-STATUS reply is malformed. Any code other than FX_OK becomes an error naming op and path.
core::Status expectOk(const core::Result<Reply>& r, const char* op, const std::string& path) {
  if (!r) return core::Fail(r.error());
  if (r->type != FXP_STATUS) return core::Fail(protocolError());
  if (statusCode(*r) != FX_OK) return core::Fail(statusError(op, path, *r));
  return {};
}

// A name a server gives for an owner or group is shown to the user: anything
// long or holding control bytes is not taken.
std::string plainName(std::string_view n) {
  // The empty result is the same value UserGroupNames gives where the server has no name.
  if (n.size() > 64) return {};
  for (unsigned char c : n)
    if (c < 0x20 || c == 0x7f) return {};
  return std::string(n);
}

}  // namespace

core::Status Sftp::SetPerm(const std::string& path, uint32_t perm, bool noFollow) {
  Out attrs;
  attrs.u32(ATTR_PERMISSIONS).u32(perm & 07777);
  if (noFollow && HasExtension("lsetstat@openssh.com"))
    return expectOk(call(FXP_EXTENDED, Out().str("lsetstat@openssh.com").str(path).s + attrs.s), "chmod", path);
  return expectOk(call(FXP_SETSTAT, Out().str(path).s + attrs.s), "chmod", path);
}

core::Status Sftp::SetOwner(const std::string& path, uint32_t uid, uint32_t gid, bool noFollow) {
  Out attrs;
  attrs.u32(ATTR_UIDGID).u32(uid).u32(gid);
  if (noFollow && HasExtension("lsetstat@openssh.com"))
    return expectOk(call(FXP_EXTENDED, Out().str("lsetstat@openssh.com").str(path).s + attrs.s), "chown", path);
  return expectOk(call(FXP_SETSTAT, Out().str(path).s + attrs.s), "chown", path);
}

core::Status Sftp::Symlink(const std::string& target, const std::string& linkPath) {
  // The draft names the link first; OpenSSH's server, and the servers that
  // follow it, take the target first.
  return expectOk(call(FXP_SYMLINK, Out().str(target).str(linkPath).s), "symlink", linkPath);
}

core::Status Sftp::Hardlink(const std::string& oldPath, const std::string& newPath) {
  // Checked before sending, so a server without the extension gets no request.
  if (!HasExtension("hardlink@openssh.com"))
    return core::Fail(core::Errorf("link %s: the server cannot make hard links", newPath));
  return expectOk(call(FXP_EXTENDED, Out().str("hardlink@openssh.com").str(oldPath).str(newPath).s), "link", newPath);
}

core::Result<std::pair<std::vector<std::string>, std::vector<std::string>>> Sftp::UserGroupNames(
    const std::vector<uint32_t>& uids, const std::vector<uint32_t>& gids) {
  const char* ext = "users-groups-by-id@openssh.com";
  if (!HasExtension(ext)) return core::Fail(core::Error("the server does not name owners"));
  Out u, g;
  for (uint32_t id : uids) u.u32(id);
  for (uint32_t id : gids) g.u32(id);
  // Each id list goes as one string of 4-byte ids. The reply is two strings, each holding one name
  // string per id, in order.
  auto r = call(FXP_EXTENDED, Out().str(ext).str(u.s).str(g.s).s);
  if (!r) return core::Fail(r.error());
  if (r->type == FXP_STATUS) return core::Fail(statusError("owner names", "", *r));
  if (r->type != FXP_EXTENDED_REPLY) return core::Fail(protocolError());
  In in{r->body};
  In users{in.str()}, groups{in.str()};
  if (!in.ok) return core::Fail(protocolError());
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  // A missing name clears users.ok or groups.ok; the check after both loops catches either case.
  for (size_t i = 0; i < uids.size(); i++) out.first.push_back(plainName(users.str()));
  for (size_t i = 0; i < gids.size(); i++) out.second.push_back(plainName(groups.str()));
  if (!users.ok || !groups.ok) return core::Fail(protocolError());
  return out;
}

}  // namespace remote::detail
