#include "remote/knownhosts.h"

#include <vector>

#include "core/format.h"
#include "core/text.h"
#include "remote/crypto.h"

namespace remote::detail {

namespace {

// Glob match with * and ?, as OpenSSH's match_pattern (case already folded).
bool globMatch(std::string_view s, std::string_view p) {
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

bool hashedMatch(std::string_view entry, std::string_view name) {
  // |1|base64(salt)|base64(hmac-sha1(salt, name))
  auto parts = core::Split(entry.substr(3), "|");
  if (parts.size() != 2) return false;
  auto salt = crypto::Base64Decode(parts[0]);
  auto want = crypto::Base64Decode(parts[1]);
  if (!salt || !want) return false;
  return crypto::HmacSha1(*salt, name) == *want;
}

// 1 when the host field matches, -1 when a negated pattern matches, 0 otherwise.
int hostFieldMatches(std::string_view field, std::string_view name) {
  if (field.starts_with("|1|")) return hashedMatch(field, name) ? 1 : 0;
  std::string lname = core::AsciiLower(name);
  bool positive = false;
  for (const auto& raw : core::Split(field, ",")) {
    std::string_view pat = raw;
    bool neg = !pat.empty() && pat[0] == '!';
    if (neg) pat.remove_prefix(1);
    if (globMatch(lname, core::AsciiLower(pat))) {
      if (neg) return -1;
      positive = true;
    }
  }
  return positive ? 1 : 0;
}

}  // namespace

core::Status CheckKnownHosts(std::string_view text, std::string_view file, std::string_view host,
                             int port, std::string_view keyBlob64) {
  std::string name = port == 22 ? std::string(host) : core::Format("[%s]:%d", host, port);
  bool accepted = false, otherKey = false;
  for (const auto& rawLine : core::Split(text, "\n")) {
    auto fields = core::Fields(rawLine);
    if (fields.empty() || fields[0].starts_with("#")) continue;
    std::string marker;
    size_t i = 0;
    if (fields[0].starts_with("@")) marker = fields[i++];
    if (fields.size() < i + 3) continue;
    if (marker == "@cert-authority") continue;  // certificates are not used here
    if (hostFieldMatches(fields[i], name) != 1) continue;
    bool sameKey = fields[i + 2] == keyBlob64;
    if (marker == "@revoked") {
      if (sameKey) return core::Fail(core::Errorf("host key for %s is revoked in %s", name, file));
      continue;
    }
    if (!marker.empty()) continue;
    if (sameKey)
      accepted = true;
    else
      otherKey = true;
  }
  if (accepted) return {};
  if (otherKey)
    return core::Fail(core::Errorf("host key mismatch for %s: %s lists another key", name, file));
  return core::Fail(core::Errorf("host key for %s is not in %s", name, file));
}

}  // namespace remote::detail
