/*
 * Keeps the user's saved SSH hosts in a sealed JSON file and merges them with the hosts of the SSH
 * configuration. The file is sealed under a 32-byte key kept in base64 beside it. NewHostStore
 * takes the directory lock, loads or creates the key and reads the file once. Every later change
 * goes through changeLocked, which takes the lock again and re-reads the file before running the
 * change, and the change's Save replaces the file atomically. When the key or the file cannot be
 * used, the reason stays in unavailable_ and each change fails with it instead of writing.
 */
#include "remote/hoststore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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
constexpr int kLockWaitMs = 5000;
using Json = nlohmann::ordered_json;

// The store's lock, held for one read-change-write.
class StoreLock {
 public:
  static core::Result<StoreLock> Take(const std::string& dir) {
    if (auto st = core::MkdirAll(dir, 0700); !st) return core::Fail(core::Errorf("mkdir: %w", st.error()));
    std::string path = core::localpath::Join(dir, ".hosts.lock");
    // O_NOFOLLOW makes the open fail when the lock path is a symbolic link.
    core::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.Valid()) return core::Fail(core::Errorf("lock hosts: %w", core::OsError("open", path, errno)));
    // Non-blocking tries are spaced 20 ms apart until 5000 ms have been waited, which is 250
    // sleeps, so a lock held elsewhere delays this instance instead of hanging it. EINTR is
    // retried like a busy lock.
    for (int waited = 0; ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0; waited += 20) {
      if (errno != EWOULDBLOCK && errno != EINTR)
        return core::Fail(core::Errorf("lock hosts: %w", core::OsError("lock", path, errno)));
      if (waited >= kLockWaitMs) return core::Fail(core::Errorf("lock hosts: %s is held by another program", path));
      ::usleep(20000);
    }
    // The lock lasts as long as the returned StoreLock; destroying it closes the descriptor and
    // frees the lock.
    StoreLock l;
    l.fd_ = std::move(fd);
    return l;
  }

 private:
  core::UniqueFd fd_;  // closing it releases the lock
};

// Temporary files of ours that a killed save left behind; only called under the lock.
void removeStaleTemps(const std::string& dir) {
  // A directory that cannot be opened, or a file that cannot be unlinked, is ignored, and the save
  // goes on.
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n.starts_with(".hosts.dat.tmp-") || n.starts_with("..hosts-key.tmp-"))
      ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

// JSON carries text only: a value that is not valid UTF-8 goes under
// "<key>_b64" in base64, so it comes back byte for byte.
void putText(Json& e, const char* key, const std::string& v) {
  if (core::ValidUtf8(v))
    e[key] = v;
  else
    e[std::string(key) + "_b64"] = crypto::Base64Encode(v);
}

std::string getText(const Json& e, const char* key) {
  std::string b64 = std::string(key) + "_b64";
  // The _b64 form wins when it is present and decodes; otherwise the plain key is read, and a
  // missing key gives "". This runs inside load's try, so a plain value that is not a string
  // throws there and becomes a parse error.
  if (e.contains(b64) && e[b64].is_string()) {
    if (auto raw = crypto::Base64Decode(e[b64].get<std::string>())) return *raw;
  }
  return e.value(key, "");
}

std::string unavailableText(const std::string& file, const core::Error& why) {
  return core::Format("saved hosts unavailable: %s: %s; move it aside to start a new store", file, why.Message());
}
}  // namespace

core::Result<std::string> loadOrCreateKey(const std::string& path) {
  auto text = core::ReadFile(path);
  if (text) {
    // Surrounding whitespace, such as a trailing newline, is trimmed before the base64 is decoded.
    auto key = crypto::Base64Decode(core::TrimSpace(*text));
    if (!key) return core::Fail(key.error());
    // A key of another length is refused rather than replaced: replacing it
    // would make every saved host unreadable for good.
    if (key->size() != kKeySize)
      return core::Fail(core::Errorf("holds %d bytes, want %d", key->size(), kKeySize));
    return *key;
  }
  // Only a missing file leads to a new key; any other read error is returned, so an existing key
  // file is never overwritten.
  if (!core::IsNotExist(text.error())) return core::Fail(core::Errorf("read key: %w", text.error()));
  auto key = crypto::RandomBytes(kKeySize);
  if (!key) return core::Fail(core::Errorf("generate key: %w", key.error()));
  if (auto st = core::MkdirAll(core::localpath::Dir(path), 0700); !st)
    return core::Fail(core::Errorf("mkdir: %w", st.error()));
  if (auto st = core::WriteFileAtomic(path, crypto::Base64Encode(*key), 0600, /*keepMode=*/false); !st)
    return core::Fail(core::Errorf("write key: %w", st.error()));
  return *key;
}

core::Result<HostStore> NewHostStore() {
  auto home = core::localpath::HomeDir();
  if (!home) return core::Fail(core::Errorf("home dir: %w", home.error()));
  std::string dir = core::localpath::Join(*home, ".config", "duet");
  HostStore s;
  s.configPath_ = core::localpath::Join(dir, "hosts.dat");
  // This local lock is held until NewHostStore returns, so only one instance at a time creates or
  // reads the key and does the first load.
  auto lock = StoreLock::Take(dir);
  if (!lock) {
    s.unavailable_ = core::Format("saved hosts unavailable: %s", lock.error().Message());
    return s;
  }
  std::string keyPath = core::localpath::Join(dir, ".hosts-key");
  auto key = loadOrCreateKey(keyPath);
  if (!key) {
    s.unavailable_ = core::Format("saved hosts unavailable: key file %s: %s; move it aside to start a new store",
                                  keyPath, key.error().Message());
    return s;
  }
  s.cipherKey_ = *key;
  // A missing hosts file is a fresh store with no saved hosts, not an error.
  if (auto st = s.load(); !st && !core::IsNotExist(st.error())) s.unavailable_ = unavailableText(s.configPath_, st.error());
  return s;
}

core::Status HostStore::changeLocked(const std::function<core::Status()>& change) {
  // Returns before taking the lock, so an unavailable store is neither re-read nor written.
  if (!unavailable_.empty()) return core::Fail(unavailable_);
  auto lock = StoreLock::Take(core::localpath::Dir(configPath_));
  if (!lock) return core::Fail(lock.error());
  // Another instance may have saved since we last read.
  if (auto st = load(); !st) {
    // A file that exists but cannot be read, decrypted or parsed marks the store unavailable for
    // the rest of the session, and the change is not run.
    if (!core::IsNotExist(st.error())) {
      unavailable_ = unavailableText(configPath_, st.error());
      return core::Fail(unavailable_);
    }
    customHosts_.clear();  // no file yet, or not any more
  }
  // The change runs while the lock is still held, because lock lives until this return; AddHost
  // and RemoveHost call Save from inside it.
  return change();
}

core::Status HostStore::Reload() {
  // An empty change, so only the locked re-read takes effect.
  return changeLocked([] { return core::Status{}; });
}

core::Status HostStore::load() {
  auto data = core::ReadFile(configPath_);
  if (!data) return core::Fail(data.error());
  // The whole file is sealed, so a file that Open rejects fails here before any JSON is parsed.
  auto plain = crypto::Open(*data, cipherKey_);
  if (!plain) return core::Fail(core::Errorf("decrypt hosts: %w", plain.error()));
  std::vector<SSHHost> hosts;
  try {
    Json doc = Json::parse(*plain);
    if (!doc.is_object()) throw std::runtime_error("the document is not an object");
    // A document with no "hosts" entry, or a null one, loads as no hosts.
    const Json& list = doc.contains("hosts") ? doc["hosts"] : Json();
    if (!list.is_null() && !list.is_array()) throw std::runtime_error("\"hosts\" is not an array");
    if (list.is_array()) {
      for (const auto& e : list) {
        if (!e.is_object()) throw std::runtime_error("a host is not an object");
        SSHHost h;
        h.Name = getText(e, "name");
        h.HostName = getText(e, "hostname");
        h.Port = getText(e, "port");
        h.User = getText(e, "user");
        h.IdentityFile = getText(e, "identity_file");
        h.ProxyJump = getText(e, "proxy_jump");
        // The password has no _b64 form; it is its own sealed value in base64, opened with the
        // same key.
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
  // customHosts_ is replaced only after every entry has parsed, so a bad file leaves the previous
  // list in memory.
  customHosts_ = std::move(hosts);
  return {};
}

core::Status HostStore::Save() const {
  std::string text;
  try {
    Json list = Json::array();
    for (const auto& h : customHosts_) {
      Json e = Json::object();
      putText(e, "name", h.Name);
      putText(e, "hostname", h.HostName);
      if (!h.Port.empty()) putText(e, "port", h.Port);
      if (!h.User.empty()) putText(e, "user", h.User);
      // A password that Seal cannot seal is left out of the entry without an error.
      if (!h.Password.empty()) {
        if (auto sealed = crypto::Seal(h.Password, cipherKey_)) e["password"] = crypto::Base64Encode(*sealed);
      }
      if (!h.IdentityFile.empty()) putText(e, "identity_file", h.IdentityFile);
      if (!h.ProxyJump.empty()) putText(e, "proxy_jump", h.ProxyJump);
      list.push_back(std::move(e));
    }
    Json doc = Json::object();
    doc["hosts"] = std::move(list);
    // error_handler_t::replace substitutes for invalid UTF-8 instead of throwing; putText has
    // already moved such values to base64.
    text = doc.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception& ex) {
    return core::Fail(core::Errorf("marshal hosts: %w", core::Error(ex.what())));
  }
  auto sealed = crypto::Seal(text, cipherKey_);
  if (!sealed) return core::Fail(core::Errorf("encrypt hosts: %w", sealed.error()));
  // This is checked after sealing but before the disk is touched, so an unavailable store writes
  // nothing.
  if (!unavailable_.empty()) return core::Fail(unavailable_);
  std::string dir = core::localpath::Dir(configPath_);
  if (auto st = core::MkdirAll(dir, 0700); !st) return core::Fail(core::Errorf("mkdir: %w", st.error()));
  // The caller holds the lock, so no other instance is saving and any temporary file found is a
  // leftover.
  removeStaleTemps(dir);
  return core::WriteFileAtomic(configPath_, *sealed, 0600, /*keepMode=*/false);
}

core::Status HostStore::AddHost(SSHHost host) {
  // A host added here is always a saved host, whatever the caller set.
  host.FromSSHConfig = false;
  return changeLocked([&] {
    customHosts_.push_back(std::move(host));
    return Save();
  });
}

core::Status HostStore::RemoveHost(const std::string& name) {
  return changeLocked([&]() -> core::Status {
    for (auto it = customHosts_.begin(); it != customHosts_.end(); ++it) {
      // The name must match exactly, case included, and only the first match is removed, even
      // though AllHosts compares names ignoring case.
      if (it->Name == name) {
        customHosts_.erase(it);
        return Save();
      }
    }
    return core::Fail(core::Errorf("host %q not found", name));
  });
}

std::vector<SSHHost> HostStore::AllHosts() const {
  std::vector<SSHHost> out = ParseSSHConfig();
  std::set<std::string> seen;
  for (const auto& h : out) seen.insert(core::ToLower(h.Name));
  for (const auto& h : customHosts_) {
    // insert(...).second is false for a name already seen, so a saved host is hidden when its name
    // matches a configuration host or an earlier saved host. For example, with configuration "Web"
    // and saved "web", only the configuration host is listed.
    if (seen.insert(core::ToLower(h.Name)).second) out.push_back(h);
  }
  return out;
}

std::optional<SSHHost> HostStore::FindByName(const std::string& name) const {
  // The full merged list is built for each lookup and the first name equal ignoring case is
  // returned, so configuration hosts win.
  for (const auto& h : AllHosts())
    if (core::EqualFold(h.Name, name)) return h;
  return std::nullopt;
}

}  // namespace remote
