#include "remote/host.h"

#include "core/format.h"

namespace remote {

namespace {
bool isDefaultPort(const std::string& p) { return p.empty() || p == "22"; }

std::string addressPart(const SSHHost& h) {
  if (isDefaultPort(h.Port)) return h.HostName;
  return core::Format("%s:%s", h.HostName, h.Port);
}
}  // namespace

std::string SSHHost::Addr() const {
  return HostName + ":" + (isDefaultPort(Port) ? std::string("22") : Port);
}

std::string SSHHost::DisplayName() const {
  if (!User.empty()) return core::Format("%s (%s@%s)", Name, User, addressPart(*this));
  return core::Format("%s (%s)", Name, addressPart(*this));
}

bool SSHHost::SameAs(const SSHHost& o) const {
  if (HostName != o.HostName) return false;
  if (isDefaultPort(Port) && isDefaultPort(o.Port)) return true;
  return Port == o.Port;
}

}  // namespace remote
