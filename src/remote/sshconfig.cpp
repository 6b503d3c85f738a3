/*
 * Reads an OpenSSH client configuration to work out the settings one alias gets, or the plain
 * names its Host lines declare. A Reader walks the file line by line and follows Include globs
 * recursively. Host and Match lines set an active flag that each option line consults. Most
 * options keep the first value given, while identity files accumulate. resolveSSHConfig reads the
 * file once, and a second time with finalPass set when a Match line names final. hostFromValues
 * then expands tokens and key paths into an SSHHost. parseSSHConfigFile first collects the names
 * with a reader that stores no options, then resolves each name with a fresh reading.
 */
#include "remote/sshconfig.h"

#include <glob.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "core/path.h"
#include "core/text.h"
#include "remote/knownhosts.h"

namespace remote {

namespace {

// An over-long line ends the reading of its whole file, not just that line, so every later line of
// that file is ignored.
constexpr size_t kMaxLine = 64 * 1024;
// readFile returns at once when depth exceeds this, so files at depth 17 and deeper are not read;
// a file that includes itself stops there instead of recursing without end.
constexpr int kMaxIncludeDepth = 16;

// A comma-separated list with ! negations: 1 matched, 0 not, -1 negated.
int matchList(std::string_view s, std::string_view list, bool lower) {
  // Host names are compared in lower case on both sides; user names are compared exactly as
  // written.
  std::string subject = lower ? core::AsciiLower(s) : std::string(s);
  bool positive = false;
  // A matching negated pattern decides at once: for "*.lan,!db.lan" and subject "db.lan", "*.lan"
  // sets positive, then "!db.lan" matches and -1 is returned.
  for (const auto& raw : core::Split(list, ",")) {
    std::string pat = lower ? core::AsciiLower(raw) : raw;
    bool neg = !pat.empty() && pat[0] == '!';
    if (neg) pat.erase(0, 1);
    if (detail::GlobMatch(subject, pat)) {
      if (neg) return -1;
      positive = true;
    }
  }
  return positive ? 1 : 0;
}

// The arguments of a line after its keyword, split as OpenSSH does: blanks
// separate, quotes group, backslash escapes a quote, a backslash or a blank,
// a "#" at the start of an argument ends the line. False: unbalanced quotes.
bool splitArgs(std::string_view s, std::vector<std::string>& out) {
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == ' ' || s[i] == '\t') {
      i++;
      continue;
    }
    // A "#" ends the line only at the start of an argument; "a#b" stays one argument.
    if (s[i] == '#') break;
    std::string arg;
    char quote = 0;
    for (; i < s.size(); i++) {
      char c = s[i];
      if (c == '\\' && i + 1 < s.size() &&
          (s[i + 1] == '\'' || s[i + 1] == '"' || s[i + 1] == '\\' || (quote == 0 && s[i + 1] == ' '))) {
        arg += s[++i];
      } else if (quote == 0 && (c == ' ' || c == '\t')) {
        break;
      } else if (quote == 0 && (c == '"' || c == '\'')) {
        quote = c;
      } else if (quote != 0 && c == quote) {
        quote = 0;
      } else {
        arg += c;
      }
    }
    // A quote still open at the end of the text makes the whole line invalid, and the caller drops
    // it.
    if (quote != 0) return false;
    out.push_back(std::move(arg));
  }
  return true;
}

// Names with * or ? or a leading ! are patterns; they decide matching but are never listed as
// hosts.
bool isPatternName(std::string_view n) { return isWildcardPattern(n) || n.starts_with("!"); }

// Any other word gives nullopt, which leaves the option unset so a later line may still set it.
std::optional<bool> yesNo(const std::string& v) {
  std::string l = core::AsciiLower(v);
  if (l == "yes" || l == "true") return true;
  if (l == "no" || l == "false") return false;
  return std::nullopt;
}

// Only "~" and "~/…" are expanded; "~user" forms are returned unchanged.
std::string expandTilde(const std::string& p, const std::string& home) {
  if (p == "~") return home;
  if (p.starts_with("~/")) return core::localpath::Join(home, p.substr(2));
  return p;
}

// An unknown token and a trailing lone "%" stay as written: with {h:"box"}, "%h:%x%" becomes
// "box:%x%".
std::string percentExpand(std::string_view s, const std::vector<std::pair<char, std::string>>& tokens) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '%' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    char t = s[++i];
    if (t == '%') {
      out += '%';
      continue;
    }
    bool found = false;
    for (const auto& [k, v] : tokens) {
      if (k == t) {
        out += v;
        found = true;
        break;
      }
    }
    if (!found) out += std::string("%") + t;  // left as written
  }
  return out;
}

// One reading of a configuration for one alias (v set), or for the names of
// its Host lines (names set).
struct Reader {
  // The context and alias are fixed for one reading; alias is empty when only names are collected.
  const detail::SSHConfigContext& ctx;
  std::string alias;
  // Null when only names are collected; option lines are then skipped.
  detail::SSHConfigValues* v = nullptr;
  // Non-null only when collecting the plain names of Host lines.
  std::vector<std::string>* names = nullptr;
  // True on the second reading, where Match final holds.
  bool finalPass = false;
  // Set when any Match line names final, even on the first pass where it fails; resolveSSHConfig
  // then reads again.
  bool wantFinal = false;

  // Match host sees the HostName set so far, with %h replaced by the alias, or the alias when none
  // is set yet. Because the first HostName wins, only earlier lines affect it.
  std::string hostNow() const {
    return v && !v->HostName.empty() ? percentExpand(v->HostName, {{'h', alias}}) : alias;
  }

  bool matchLine(const std::vector<std::string>& args) {
    // Every criterion must hold, and a leading ! inverts one. A criterion that is missing its
    // argument, or that is not known, makes the whole line false.
    bool result = true;
    for (size_t i = 0; i < args.size(); i++) {
      std::string crit = core::AsciiLower(args[i]);
      bool neg = crit.starts_with("!");
      if (neg) crit.erase(0, 1);
      bool ok;
      if (crit == "all") {
        ok = true;
      } else if (crit == "canonical") {
        ok = false;  // hostnames are never canonicalised here
      } else if (crit == "final") {
        wantFinal = true;
        ok = finalPass;
      } else if (crit == "host" || crit == "originalhost" || crit == "user" || crit == "localuser" ||
                 crit == "exec") {
        if (++i >= args.size()) return false;
        const std::string& list = args[i];
        if (crit == "host") ok = matchList(hostNow(), list, true) == 1;
        else if (crit == "originalhost") ok = matchList(alias, list, true) == 1;
        else if (crit == "user") ok = matchList(v && !v->User.empty() ? v->User : ctx.LocalUser, list, false) == 1;
        else if (crit == "localuser") ok = matchList(ctx.LocalUser, list, false) == 1;
        else ok = false;  // a command is never run to decide: the block does not apply
        if (crit == "exec") return false;
      } else {
        return false;  // a criterion we cannot evaluate
      }
      if (neg) ok = !ok;
      if (!ok) result = false;
    }
    return result;
  }

  // Relative patterns are taken under ~/.ssh, and the glob results are read in their sorted order.
  // Each file gets its own copy of active, so its Host and Match lines do not change the including
  // file's state. An Include inside an inactive block still reads its files, with neverMatch set:
  // their names are collected, but no option is stored.
  void include(const std::vector<std::string>& args, bool active, int depth, bool neverMatch) {
    for (const auto& a : args) {
      std::string pat = expandTilde(a, ctx.Home);
      if (!pat.starts_with("/")) pat = core::localpath::Join(ctx.Home, ".ssh", pat);
      glob_t g{};
      if (::glob(pat.c_str(), 0, nullptr, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc; i++) {
          bool act = active;
          readFile(g.gl_pathv[i], act, depth + 1, neverMatch || !active);
        }
      }
      globfree(&g);
    }
  }

  // A missing or unreadable file is silently skipped. active is passed by reference so block state
  // carries from line to line.
  void readFile(const std::string& path, bool& active, int depth, bool neverMatch) {
    if (depth > kMaxIncludeDepth) return;
    std::ifstream f(path, std::ios::binary);
    if (!f) return;
    std::string raw;
    while (std::getline(f, raw)) {
      if (raw.size() > kMaxLine) break;  // an over-long line ends the reading
      line(raw, active, depth, neverMatch);
    }
  }

  // Trailing blanks, including "\r", are stripped first so CRLF files parse. The keyword ends at a
  // blank or "=".
  void line(std::string_view s, bool& active, int depth, bool neverMatch) {
    while (!s.empty() && std::string_view(" \t\r\n\f").find(s.back()) != std::string_view::npos) s.remove_suffix(1);
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
    size_t k = i;
    while (k < s.size() && s[k] != ' ' && s[k] != '\t' && s[k] != '=') k++;
    std::string key = core::AsciiLower(s.substr(i, k - i));
    // Blank lines and lines starting with "#" are ignored.
    if (key.empty() || key[0] == '#') return;
    while (k < s.size() && (s[k] == ' ' || s[k] == '\t')) k++;
    // At most one "=" with blanks around it is consumed, so "Key value", "Key=value" and "Key =
    // value" are all accepted.
    if (k < s.size() && s[k] == '=') k++;
    while (k < s.size() && (s[k] == ' ' || s[k] == '\t')) k++;
    std::string_view rest = s.substr(k);
    std::vector<std::string> args;
    // A keyword with no value is dropped.
    if (rest.empty() || !splitArgs(rest, args) || args.empty()) return;  // a line OpenSSH would refuse

    // A Host line applies when some plain pattern matches and no negated one does. For "Host *
    // !bastion" and alias "bastion", both flags become true, so the block is inactive.
    if (key == "host") {
      bool positive = false, negated = false;
      for (const auto& a : args) {
        bool neg = a.starts_with("!");
        if (detail::GlobMatch(alias, neg ? std::string_view(a).substr(1) : std::string_view(a))) (neg ? negated : positive) = true;
        if (names && !isPatternName(a)) names->push_back(a);
      }
      active = positive && !negated;
      return;
    }
    if (key == "match") {
      active = matchLine(args);
      return;
    }
    if (key == "include") {
      include(args, active, depth, neverMatch);
      return;
    }
    // Options are stored only inside an active block, outside never-match includes, and when there
    // is a values record.
    if (!active || neverMatch || !v) return;
    const std::string& a = args[0];
    // Keeps only the first value, and only from single-argument lines.
    auto first = [&](std::string& field) {
      if (field.empty() && args.size() == 1) field = a;
    };
    if (key == "hostname") {
      first(v->HostName);
    } else if (key == "port") {
      // Accepts only 1 to 65535 written as at most five digits. "0" or "70000" is ignored, leaving
      // Port free for a later line.
      if (a.find_first_not_of("0123456789") == std::string::npos && a.size() <= 5 && std::atoi(a.c_str()) > 0 &&
          std::atoi(a.c_str()) <= 65535)
        first(v->Port);
    } else if (key == "user") {
      first(v->User);
    } else if (key == "identityfile") {
      // Identity files accumulate in order; repeats and multi-argument lines are dropped.
      if (args.size() == 1 && std::find(v->IdentityFiles.begin(), v->IdentityFiles.end(), a) == v->IdentityFiles.end())
        v->IdentityFiles.push_back(a);
    } else if (key == "identitiesonly") {
      if (!v->IdentitiesOnly) v->IdentitiesOnly = yesNo(a);
    } else if (key == "hashknownhosts") {
      if (!v->HashKnownHosts) v->HashKnownHosts = yesNo(a);
    } else if (key == "proxyjump") {
      // ProxyJump and ProxyCommand exclude each other: the first one given wins.
      if (v->ProxyCommand.empty()) first(v->ProxyJump);
    } else if (key == "proxycommand") {
      // The whole rest of the line is kept as written, quotes included, since it is a command; it
      // is ignored once ProxyJump or ProxyCommand is set.
      if (v->ProxyJump.empty() && v->ProxyCommand.empty()) v->ProxyCommand = std::string(rest);
    }
  }
};

// Empty when there is no home directory; every caller treats empty as "no configuration".
std::string configPath() {
  auto home = core::localpath::HomeDir();
  return home ? core::localpath::Join(*home, ".ssh", "config") : std::string();
}

}  // namespace

// Either field stays empty when its lookup fails.
detail::SSHConfigContext detail::SSHConfigContext::Current() {
  SSHConfigContext c;
  if (auto home = core::localpath::HomeDir()) c.Home = *home;
  if (passwd* pw = ::getpwuid(::getuid())) c.LocalUser = pw->pw_name;
  return c;
}

detail::SSHConfigValues detail::resolveSSHConfig(const std::string& path, const std::string& alias,
                                                 const SSHConfigContext& ctx) {
  SSHConfigValues v;
  Reader r{ctx, alias, &v};
  // The first pass starts active, so options before any Host or Match apply to the alias.
  bool active = true;  // lines before the first Host apply to every host
  r.readFile(path, active, 0, false);
  // v is not reset, so values from the first pass keep precedence; the second reading only fills
  // gaps, such as those set in Match final blocks, and repeated identity files are dropped.
  if (r.wantFinal) {
    r.finalPass = true;
    active = true;
    r.readFile(path, active, 0, false);
  }
  return v;
}

SSHHost detail::hostFromValues(const std::string& alias, const SSHConfigValues& v, const SSHConfigContext& ctx) {
  SSHHost h;
  h.Name = alias;
  h.FromSSHConfig = true;
  // For alias "web", HostName "%h.Example.net" gives "web.example.net"; the result is always lower
  // case.
  h.HostName = core::AsciiLower(v.HostName.empty() ? alias : percentExpand(v.HostName, {{'h', alias}}));
  h.Port = v.Port.empty() ? "22" : v.Port;
  h.User = v.User;
  // %r is the configured remote user, or the local user when none is configured.
  std::vector<std::pair<char, std::string>> tokens = {
      {'h', h.HostName}, {'p', h.Port}, {'r', v.User.empty() ? ctx.LocalUser : v.User},
      {'u', ctx.LocalUser}, {'d', ctx.Home}, {'n', alias}};
  for (const auto& f : v.IdentityFiles) {
    // Entries named "none" in any case are skipped, and so are paths that resolve to empty. The
    // first remaining path becomes IdentityFile and the rest go to ExtraIdentityFiles.
    if (core::AsciiLower(f) == "none") continue;
    std::string p = resolveIdentityPath(percentExpand(f, tokens));
    if (p.empty()) continue;
    if (h.IdentityFile.empty())
      h.IdentityFile = p;
    else
      h.ExtraIdentityFiles.push_back(p);
  }
  h.IdentitiesOnly = v.IdentitiesOnly.value_or(false);
  // A ProxyJump or ProxyCommand of "none", in any case, means no proxy.
  if (core::AsciiLower(v.ProxyJump) != "none") h.ProxyJump = v.ProxyJump;
  if (core::AsciiLower(v.ProxyCommand) != "none") h.ProxyCommand = v.ProxyCommand;
  return h;
}

bool isWildcardPattern(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

std::vector<SSHHost> ParseSSHConfig() {
  std::string path = configPath();
  if (path.empty()) return {};
  return parseSSHConfigFile(path);
}

std::vector<SSHHost> parseSSHConfigFile(const std::string& path) {
  auto ctx = detail::SSHConfigContext::Current();
  std::vector<std::string> names;
  // This reader has no values record and neverMatch is true, so it only gathers names from Host
  // lines.
  Reader r{ctx, "", nullptr, &names};
  bool active = false;
  r.readFile(path, active, 0, true);
  std::vector<SSHHost> out;
  // Each name costs a full fresh reading of the file, so the work grows with the number of names
  // times the file size.
  for (const auto& n : names) out.push_back(detail::hostFromValues(n, detail::resolveSSHConfig(path, n, ctx), ctx));
  return out;
}

SSHHost ResolveHostAlias(const std::string& alias) {
  auto ctx = detail::SSHConfigContext::Current();
  std::string path = configPath();
  detail::SSHConfigValues v;
  if (!path.empty()) v = detail::resolveSSHConfig(path, alias, ctx);
  SSHHost h = detail::hostFromValues(alias, v, ctx);
  // False because the alias came from the caller, not from a Host line, even when the file gave it
  // values.
  h.FromSSHConfig = false;
  return h;
}

bool HashKnownHostsFor(const std::string& alias) {
  std::string path = configPath();
  if (path.empty()) return false;
  // An unset option counts as no.
  return detail::resolveSSHConfig(path, alias, detail::SSHConfigContext::Current()).HashKnownHosts.value_or(false);
}

// Empty input gives empty output. When the home directory is unknown, the path is returned
// uncleaned. "id_ed25519" becomes <home>/.ssh/id_ed25519, and absolute paths are only cleaned.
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
