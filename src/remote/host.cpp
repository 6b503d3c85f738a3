/*
 * Derives the text forms of an SSHHost and decides whether two hosts reach the same endpoint in
 * the same way. An empty or "22" port counts as the default, leading zeros of a port are dropped,
 * an empty user falls back to $USER, and a proxy of "none" equals no proxy.
 */
#include "remote/host.h"

#include <cstdlib>

#include "core/format.h"
#include "core/text.h"

namespace remote {

namespace {
bool isDefaultPort(const std::string& p) { return p.empty() || p == "22"; }

std::string addressPart(const SSHHost& h) {
  // The shown address leaves the default port out, while Addr always writes one.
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

namespace {
std::string effectivePort(const std::string& p) {
  if (isDefaultPort(p)) return "22";
  std::string_view v = p;
  while (v.size() > 1 && v.front() == '0') v.remove_prefix(1);
  return std::string(v);
}

std::string effectiveUser(const std::string& u) {
  if (!u.empty()) return u;
  const char* env = std::getenv("USER");
  return env ? env : "";
}

// ProxyJump and ProxyCommand as ssh -G prints them: "none" is no proxy.
std::string proxy(const std::string& v) {
  std::string t(core::TrimSpace(v));
  return core::AsciiLower(t) == "none" ? std::string() : t;
}
}  // namespace

bool SSHHost::SameAs(const SSHHost& o) const {
  if (HostName.empty() || core::AsciiLower(HostName) != core::AsciiLower(o.HostName)) return false;
  return effectivePort(Port) == effectivePort(o.Port) && effectiveUser(User) == effectiveUser(o.User) &&
         proxy(ProxyJump) == proxy(o.ProxyJump) && proxy(ProxyCommand) == proxy(o.ProxyCommand);
}

}  // namespace remote
