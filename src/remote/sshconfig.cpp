#include "remote/sshconfig.h"

#include <fstream>
#include <optional>

#include "core/path.h"
#include "core/text.h"

namespace remote {

namespace {
constexpr size_t kMaxLine = 64 * 1024;

struct Block {
  SSHHost host;
  std::vector<std::string> names;
};

void closeBlock(std::optional<Block>& b, std::vector<SSHHost>& out) {
  if (!b) return;
  for (const auto& n : b->names) {
    if (isWildcardPattern(n)) continue;
    SSHHost h = b->host;
    h.Name = n;
    out.push_back(std::move(h));
  }
  b.reset();
}
}  // namespace

bool isWildcardPattern(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

std::vector<SSHHost> ParseSSHConfig() {
  auto home = core::localpath::HomeDir();
  if (!home) return {};
  return parseSSHConfigFile(core::localpath::Join(*home, ".ssh", "config"));
}

std::vector<SSHHost> parseSSHConfigFile(const std::string& path) {
  std::vector<SSHHost> out;
  std::ifstream f(path, std::ios::binary);
  if (!f) return out;
  std::optional<Block> cur;
  std::string raw;
  while (std::getline(f, raw)) {
    if (raw.size() > kMaxLine) break;  // an over-long line ends the reading
    std::string line(core::TrimSpace(raw));
    if (line.empty() || line[0] == '#') continue;
    if (auto hash = line.find('#'); hash != std::string::npos) {
      line = std::string(core::TrimSpace(line.substr(0, hash)));
      if (line.empty()) continue;
    }
    auto fields = core::Fields(line);
    if (fields.size() < 2) continue;
    std::string key = core::ToLower(fields[0]);
    std::vector<std::string> rest(fields.begin() + 1, fields.end());
    std::string value = core::Join(rest, " ");
    if (key == "host") {
      closeBlock(cur, out);
      cur = Block{};
      cur->host.Port = "22";
      cur->host.FromSSHConfig = true;
      cur->names = core::Fields(value);
    } else if (!cur) {
      continue;
    } else if (key == "hostname") {
      cur->host.HostName = value;
    } else if (key == "port") {
      cur->host.Port = value;
    } else if (key == "user") {
      cur->host.User = value;
    } else if (key == "identityfile") {
      std::string p = resolveIdentityPath(value);
      if (!p.empty()) cur->host.IdentityFile = p;
    }
  }
  closeBlock(cur, out);
  return out;
}

SSHHost ResolveHostAlias(const std::string& alias) {
  SSHHost h;
  h.Name = alias;
  h.HostName = alias;
  return h;
}

bool HashKnownHostsFor(const std::string&) { return false; }

std::string resolveIdentityPath(const std::string& value) {
  if (value.empty()) return "";
  std::string p = value;
  if (p.starts_with("~/")) {
    auto home = core::localpath::HomeDir();
    if (!home) return value;
    p = core::localpath::Join(*home, p.substr(2));
  }
  if (!p.starts_with("/")) {
    auto home = core::localpath::HomeDir();
    if (!home) return p;
    p = core::localpath::Join(*home, ".ssh", p);
  }
  return core::localpath::Clean(p);
}

}  // namespace remote
