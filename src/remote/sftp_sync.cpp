// Sftp's requests that synchronisation needs: setting times, reading links.
#include "remote/sftp_wire.h"

namespace remote::detail {

namespace {
constexpr uint8_t kFxpReadlink = 19;
}  // namespace

core::Status Sftp::SetTimes(const std::string& path, int64_t mtime) {
  // Version 3 carries 32-bit times.
  const auto t = static_cast<uint32_t>(mtime);
  auto r = call(FXP_SETSTAT, Out().str(path).u32(ATTR_ACMODTIME).u32(t).u32(t).s);
  if (!r) return core::Fail(r.error());
  if (r->type != FXP_STATUS) return core::Fail(protocolError());
  if (statusCode(*r) != FX_OK) return core::Fail(statusError("set time", path, *r));
  return {};
}

core::Result<std::string> Sftp::ReadLink(const std::string& path) { return oneName(kFxpReadlink, "readlink", path); }

}  // namespace remote::detail
