#include "remote/hoststore.h"

#include <cerrno>
#include <nlohmann/json.hpp>
#include <set>

#include "core/file.h"
#include "core/format.h"
#include "core/path.h"
#include "core/text.h"
#include "remote/crypto.h"
#include "remote/sshconfig.h"

namespace remote {

namespace {
constexpr size_t kKeySize = 32;
using Json = nlohmann::ordered_json;
}  // namespace

core::Result<std::string> loadOrCreateKey(const std::string& path) {
  auto text = core::ReadFile(path);
  if (text) {
    auto key = crypto::Base64Decode(core::TrimSpace(*text));
    if (!key) return core::Fail(key.error());
    // A key of another length is refused rather than replaced: replacing it
    // would make every saved host unreadable for good.
    if (key->size() != kKeySize)
      return core::Fail(core::Errorf("key file %s holds %d bytes, want %d", path, key->size(), kKeySize));
    return *key;
  }
  if (!core::IsNotExist(text.error())) return core::Fail(core::Errorf("read key: %w", text.error()));
  auto key = crypto::RandomBytes(kKeySize);
  if (!key) return core::Fail(core::Errorf("generate key: %w", key.error()));
  if (auto st = core::MkdirAll(core::localpath::Dir(path), 0700); !st)
    return core::Fail(core::Errorf("mkdir: %w", st.error()));
  if (auto st = core::WriteFileAtomic(path, crypto::Base64Encode(*key), 0600); !st)
    return core::Fail(core::Errorf("write key: %w", st.error()));
  return *key;
}

core::Result<HostStore> NewHostStore() {
  auto home = core::localpath::HomeDir();
  if (!home) return core::Fail(core::Errorf("home dir: %w", home.error()));
  std::string dir = core::localpath::Join(*home, ".config", "duet");
  HostStore s;
  s.configPath_ = core::localpath::Join(dir, "hosts.dat");
  auto key = loadOrCreateKey(core::localpath::Join(dir, ".hosts-key"));
  if (!key) return core::Fail(core::Errorf("encryption key: %w", key.error()));
  s.cipherKey_ = *key;
  if (auto st = s.load(); !st && !core::IsNotExist(st.error())) return core::Fail(st.error());
  return s;
}

core::Status HostStore::load() {
  auto data = core::ReadFile(configPath_);
  if (!data) return core::Fail(data.error());
  auto plain = crypto::Open(*data, cipherKey_);
  if (!plain) return core::Fail(core::Errorf("decrypt hosts: %w", plain.error()));
  std::vector<SSHHost> hosts;
  try {
    Json doc = Json::parse(*plain);
    if (!doc.is_object()) throw std::runtime_error("the document is not an object");
    const Json& list = doc.contains("hosts") ? doc["hosts"] : Json();
    if (!list.is_null() && !list.is_array()) throw std::runtime_error("\"hosts\" is not an array");
    if (list.is_array()) {
      for (const auto& e : list) {
        if (!e.is_object()) throw std::runtime_error("a host is not an object");
        SSHHost h;
        h.Name = e.value("name", "");
        h.HostName = e.value("hostname", "");
        h.Port = e.value("port", "");
        h.User = e.value("user", "");
        h.IdentityFile = e.value("identity_file", "");
        std::string sealed = e.value("password", "");
        if (!sealed.empty()) {
          // An unreadable password is dropped quietly; the host still loads.
          if (auto raw = crypto::Base64Decode(sealed))
            if (auto pw = crypto::Open(*raw, cipherKey_)) h.Password = *pw;
        }
        hosts.push_back(std::move(h));
      }
    }
  } catch (const std::exception& ex) {
    return core::Fail(core::Errorf("parse hosts: %w", core::Error(ex.what())));
  }
  customHosts_ = std::move(hosts);
  return {};
}

core::Status HostStore::Save() const {
  std::string text;
  try {
    Json list = Json::array();
    for (const auto& h : customHosts_) {
      Json e = Json::object();
      e["name"] = h.Name;
      e["hostname"] = h.HostName;
      if (!h.Port.empty()) e["port"] = h.Port;
      if (!h.User.empty()) e["user"] = h.User;
      if (!h.Password.empty()) {
        if (auto sealed = crypto::Seal(h.Password, cipherKey_)) e["password"] = crypto::Base64Encode(*sealed);
      }
      if (!h.IdentityFile.empty()) e["identity_file"] = h.IdentityFile;
      list.push_back(std::move(e));
    }
    Json doc = Json::object();
    doc["hosts"] = std::move(list);
    text = doc.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception& ex) {
    return core::Fail(core::Errorf("marshal hosts: %w", core::Error(ex.what())));
  }
  auto sealed = crypto::Seal(text, cipherKey_);
  if (!sealed) return core::Fail(core::Errorf("encrypt hosts: %w", sealed.error()));
  if (auto st = core::MkdirAll(core::localpath::Dir(configPath_), 0700); !st)
    return core::Fail(core::Errorf("mkdir: %w", st.error()));
  return core::WriteFileAtomic(configPath_, *sealed, 0600);
}

core::Status HostStore::AddHost(SSHHost host) {
  host.FromSSHConfig = false;
  customHosts_.push_back(std::move(host));
  return Save();
}

core::Status HostStore::RemoveHost(const std::string& name) {
  for (auto it = customHosts_.begin(); it != customHosts_.end(); ++it) {
    if (it->Name == name) {
      customHosts_.erase(it);
      return Save();
    }
  }
  return core::Fail(core::Errorf("host %q not found", name));
}

std::vector<SSHHost> HostStore::AllHosts() const {
  std::vector<SSHHost> out = ParseSSHConfig();
  std::set<std::string> seen;
  for (const auto& h : out) seen.insert(core::ToLower(h.Name));
  for (const auto& h : customHosts_) {
    if (seen.insert(core::ToLower(h.Name)).second) out.push_back(h);
  }
  return out;
}

std::optional<SSHHost> HostStore::FindByName(const std::string& name) const {
  for (const auto& h : AllHosts())
    if (core::EqualFold(h.Name, name)) return h;
  return std::nullopt;
}

}  // namespace remote
