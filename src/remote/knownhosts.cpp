/*
 * Parses known_hosts text into usable lines and decides whether a server key is accepted, unknown,
 * changed or revoked for a host and port. LookupKnownHosts and KnownHostKeyTypes both parse the
 * text with parseLines and test host fields with hostFieldMatches, which handles hashed entries,
 * comma lists, negation and globs. CheckKnownHosts turns the verdict into an error. TrustHost
 * checks the key fields and then appends one line to the file under an exclusive flock.
 */
#include "remote/knownhosts.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <vector>

#include "core/file.h"
#include "core/format.h"
#include "core/path.h"
#include "remote/auth.h"
#include "core/text.h"
#include "remote/crypto.h"

namespace remote::detail {

// Matching is greedy and backtracks only to the last star: on a mismatch, the star takes one more
// character of s and matching resumes after it. For example, with s "abc" and p "a*c", the star
// first takes nothing, 'b' fails against 'c', the star then takes "b", and 'c' matches.
bool GlobMatch(std::string_view s, std::string_view p) {
  size_t si = 0, pi = 0, starP = std::string_view::npos, starS = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == s[si])) {
      si++;
      pi++;
    } else if (pi < p.size() && p[pi] == '*') {
      starP = pi++;
      starS = si;
    } else if (starP != std::string_view::npos) {
      pi = starP + 1;
      si = ++starS;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') pi++;
  return pi == p.size();
}

namespace {

bool hashedMatch(std::string_view entry, std::string_view name) {
  // |1|base64(salt)|base64(hmac-sha1(salt, name)); OpenSSH hashes the lower-cased name.
  auto parts = core::Split(entry.substr(3), "|");
  if (parts.size() != 2) return false;
  auto salt = crypto::Base64Decode(parts[0]);
  auto want = crypto::Base64Decode(parts[1]);
  if (!salt || !want) return false;
  return crypto::HmacSha1(*salt, core::AsciiLower(name)) == *want;
}

// 1 when the host field matches, -1 when a negated pattern matches, 0 otherwise.
int hostFieldMatches(std::string_view field, std::string_view name) {
  // A hashed field names a single host and cannot be negated, so it gives only 1 or 0.
  if (field.starts_with("|1|")) return hashedMatch(field, name) ? 1 : 0;
  std::string lname = core::AsciiLower(name);
  bool positive = false;
  for (const auto& raw : core::Split(field, ",")) {
    std::string_view pat = raw;
    bool neg = !pat.empty() && pat[0] == '!';
    if (neg) pat.remove_prefix(1);
    if (GlobMatch(lname, core::AsciiLower(pat))) {
      // A negated match decides at once, even after a positive one: with "*.lan,!db.lan", the host
      // db.lan gets -1.
      if (neg) return -1;
      positive = true;
    }
  }
  return positive ? 1 : 0;
}

struct Line {
  int number;
  std::string marker, hosts, type, blob;
};

// The usable lines: comments, junk and lines whose type word disagrees with
// their key are left out.
std::vector<Line> parseLines(std::string_view text) {
  std::vector<Line> out;
  int number = 0;
  for (const auto& rawLine : core::Split(text, "\n")) {
    number++;
    auto fields = core::Fields(rawLine);
    // The line number counts every line, blank and comment lines included, so reported numbers
    // match the file.
    if (fields.empty() || fields[0].starts_with("#")) continue;
    Line l{number, "", "", "", ""};
    size_t i = 0;
    // A leading @ word is a marker and shifts the other fields along by one.
    if (fields[0].starts_with("@")) l.marker = fields[i++];
    // Fewer than three fields after the marker make the line unusable; any further fields, such as
    // a comment, are ignored.
    if (fields.size() < i + 3) continue;
    l.hosts = fields[i];
    l.type = fields[i + 1];
    l.blob = fields[i + 2];
    // A blob that does not decode gives "", which never equals a type word, so such a line is
    // dropped here too.
    if (BlobKeyType(l.blob) != l.type) continue;
    out.push_back(std::move(l));
  }
  return out;
}

// The verdict for one name; Unknown when no line names it.
KnownHostsVerdict lookupName(const std::vector<Line>& lines, const std::string& name, std::string_view blob,
                             std::string_view type, bool* anyLine) {
  KnownHostsVerdict v;
  int changedLine = 0;
  bool accepted = false;
  for (const auto& l : lines) {
    if (l.marker == "@cert-authority") continue;  // host certificates are not used
    if (hostFieldMatches(l.hosts, name) != 1) continue;
    bool sameKey = l.blob == blob;
    if (l.marker == "@revoked") {
      // A revoked line returns at once, so a valid line for the same key earlier in the file
      // cannot accept it.
      if (sameKey) return {KnownHostsVerdict::Revoked, l.number};
      continue;
    }
    if (!l.marker.empty()) continue;
    *anyLine = true;
    if (sameKey)
      accepted = true;
    else if (l.type == type && changedLine == 0)
      changedLine = l.number;
  }
  if (accepted) return {KnownHostsVerdict::Accepted, 0};
  if (changedLine) return {KnownHostsVerdict::Changed, changedLine};
  return v;
}

}  // namespace

std::string BlobKeyType(std::string_view keyBlob64) {
  auto raw = crypto::Base64Decode(keyBlob64);
  if (!raw || raw->size() < 4) return "";
  // The blob begins with a big-endian 32-bit length followed by that many bytes of type name. For
  // example, bytes 00 00 00 0b give 11, the length of "ssh-ed25519".
  auto b = [&](size_t i) { return uint32_t(uint8_t((*raw)[i])); };
  uint32_t n = (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
  // A zero length, a length over 64, or one running past the data yields "".
  if (n == 0 || n > 64 || raw->size() < 4 + size_t(n)) return "";
  return raw->substr(4, n);
}

std::string KnownHostsName(std::string_view host, int port) {
  return port == 22 ? std::string(host) : core::Format("[%s]:%d", host, port);
}

std::string HashKnownHostsName(std::string_view name) {
  auto salt = crypto::RandomBytes(20);
  std::string s = salt ? *salt : std::string(20, '\0');
  return "|1|" + crypto::Base64Encode(s) + "|" + crypto::Base64Encode(crypto::HmacSha1(s, core::AsciiLower(name)));
}

KnownHostsVerdict LookupKnownHosts(std::string_view text, std::string_view host, int port,
                                   std::string_view keyBlob64) {
  auto lines = parseLines(text);
  std::string type = BlobKeyType(keyBlob64);
  bool any = false;
  auto v = lookupName(lines, KnownHostsName(host, port), keyBlob64, type, &any);
  // The port-less name is tried only when no plain line names [host]:port and the port is not 22;
  // at port 22 both names are the same.
  if (v.kind != KnownHostsVerdict::Unknown || any || port == 22) return v;
  // No line for [host]:port at all: a port-less line with this very key will do.
  bool anyPlain = false;
  auto plain = lookupName(lines, std::string(host), keyBlob64, type, &anyPlain);
  // From the port-less name only Accepted or Revoked are taken; a different key there leaves the
  // verdict Unknown rather than Changed.
  if (plain.kind == KnownHostsVerdict::Accepted || plain.kind == KnownHostsVerdict::Revoked) return plain;
  return v;
}

core::Status CheckKnownHosts(std::string_view text, std::string_view file, std::string_view host,
                             int port, std::string_view keyBlob64) {
  std::string name = KnownHostsName(host, port);
  auto v = LookupKnownHosts(text, host, port, keyBlob64);
  switch (v.kind) {
    case KnownHostsVerdict::Accepted: return {};
    case KnownHostsVerdict::Revoked:
      return core::Fail(core::Errorf("host key for %s is revoked in %s:%d", name, file, v.line));
    case KnownHostsVerdict::Changed:
      return core::Fail(core::Errorf("host key mismatch for %s: %s:%d lists another key", name, file, v.line));
    case KnownHostsVerdict::Unknown: break;
  }
  return core::Fail(core::Errorf("host key for %s is not in %s", name, file));
}

std::vector<std::string> KnownHostKeyTypes(std::string_view text, std::string_view host, int port) {
  std::vector<std::string> out;
  auto lines = parseLines(text);
  std::vector<std::string> names{KnownHostsName(host, port)};
  // For other ports the port-less name is searched after the bracketed one, so its types come
  // later in the list.
  if (port != 22) names.emplace_back(host);
  for (const auto& name : names) {
    for (const auto& l : lines) {
      // Marker lines are skipped, so types listed only under @revoked or @cert-authority are not
      // offered.
      if (!l.marker.empty() || hostFieldMatches(l.hosts, name) != 1) continue;
      if (std::find(out.begin(), out.end(), l.type) == out.end()) out.push_back(l.type);
    }
  }
  return out;
}

}  // namespace remote::detail

namespace remote {

core::Status TrustHost(const UnknownHostKey& key) {
  std::string name = detail::KnownHostsName(key.Host, key.Port);
  auto fail = [&](const core::Error& e) { return core::Fail(core::Errorf("trust host %s: %w", name, e)); };
  if (key.KnownHostsFile.empty() || key.KeyType.empty() || key.KeyBase64.empty())
    return fail(core::Error("no host key to trust"));
  // Nothing from the server reaches the file unchecked: one line, three fields.
  for (const auto* f : {&key.Host, &key.KeyType, &key.KeyBase64})
    if (f->find_first_of(" \t\r\n#,") != std::string::npos || f->empty()) return fail(core::Error("malformed host key"));
  // The type word must equal the type inside the blob, or parseLines would ignore the written
  // line.
  if (detail::BlobKeyType(key.KeyBase64) != key.KeyType) return fail(core::Error("malformed host key"));
  std::string dir = core::localpath::Dir(key.KnownHostsFile);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    if (auto mk = core::MkdirAll(dir, 0700); !mk) return fail(mk.error());
  }
  // O_APPEND puts each write at the current end of the file, even when other programs have
  // appended since the open.
  core::UniqueFd fd(::open(key.KnownHostsFile.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.Valid()) return fail(core::OsError("open", key.KnownHostsFile, errno));
  // Another program (ssh itself, another duet) may append at the same time.
  if (::flock(fd.Get(), LOCK_EX) != 0) return fail(core::OsError("lock", key.KnownHostsFile, errno));
  std::string line = (key.HashName ? detail::HashKnownHostsName(name) : name) + " " + key.KeyType + " " +
                     key.KeyBase64 + "\n";
  // When the file does not end in a newline, one is written first, so the new entry does not join
  // the last line.
  if (::fstat(fd.Get(), &st) == 0 && st.st_size > 0) {
    char last = '\n';
    if (::pread(fd.Get(), &last, 1, st.st_size - 1) == 1 && last != '\n') line = "\n" + line;
  }
  const char* p = line.data();
  size_t left = line.size();
  // write may be partial, so the loop runs until every byte is out, retrying on EINTR.
  while (left > 0) {
    ssize_t n = ::write(fd.Get(), p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(core::OsError("write", key.KnownHostsFile, errno));
    p += n;
    left -= size_t(n);
  }
  // The appended line is on disk before success is returned.
  if (::fsync(fd.Get()) != 0) return fail(core::OsError("sync", key.KnownHostsFile, errno));
  return {};
}

}  // namespace remote
