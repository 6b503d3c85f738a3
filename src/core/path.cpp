/*
 * Implements lexical operations on slash-separated path strings, with Clean as the normalizer most
 * other functions pass their results through. Rel and IsWithin compare cleaned forms, element by
 * element or by prefix. Only the local-path functions touch the system: Abs reads the working
 * directory, and HomeDir reads the environment or the password database.
 */
#include "core/path.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace core::path {

std::string Clean(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    size_t j = i;
    while (j < p.size() && p[j] != '/') ++j;
    std::string_view el = p.substr(i, j - i);
    i = j;
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      // A ".." cancels the previous element unless that element is itself "..". Above the root it
      // is dropped, so "/../a" gives "/a", while a relative path keeps it, so "../a" stays "../a".
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(el);
      continue;
    }
    parts.push_back(el);
  }
  std::string out;
  if (rooted) out.push_back('/');
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out.push_back('/');
    out.append(parts[k]);
  }
  // A relative path whose elements all cancel, such as "a/..", leaves out empty, which is shown as
  // ".".
  if (out.empty()) return ".";
  return out;
}

std::string Join(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return Clean(b);
  if (b.empty()) return Clean(a);
  std::string s(a);
  s.push_back('/');
  s.append(b);
  return Clean(s);
}

std::string Join(std::string_view a, std::string_view b, std::string_view c) {
  std::string ab;
  if (!a.empty() && !b.empty()) {
    ab = std::string(a) + "/" + std::string(b);
  } else {
    // When a or b is empty the other is used alone, which avoids a stray leading slash. When both
    // are empty, ab is "" and Join(ab, c) cleans c alone.
    ab = std::string(a.empty() ? b : a);
  }
  return Join(ab, c);
}

std::string Dir(std::string_view p) {
  size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Keeping the slash makes "/a" clean to "/" rather than to an empty string.
  return Clean(p.substr(0, slash + 1));
}

std::string Base(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return "/";
  size_t slash = p.rfind('/');
  if (slash != std::string_view::npos) p = p.substr(slash + 1);
  return std::string(p);
}

std::string Ext(std::string_view p) {
  for (size_t i = p.size(); i > 0; --i) {
    char c = p[i - 1];
    if (c == '/') break;
    if (c == '.') return std::string(p.substr(i - 1));
  }
  return "";
}

bool IsAbs(std::string_view p) { return !p.empty() && p[0] == '/'; }

Result<std::string> Rel(std::string_view basepath, std::string_view targpath) {
  std::string base = Clean(basepath);
  std::string targ = Clean(targpath);
  if (base == targ) return std::string(".");
  // A base of "." becomes empty, so it splits into no elements and every target element is
  // appended.
  if (base == ".") base.clear();
  if (IsAbs(base) != IsAbs(targ))
    return Fail("Rel: can't make " + std::string(targpath) + " relative to " + std::string(basepath));
  auto split = [](const std::string& s) {
    std::vector<std::string> v;
    size_t i = 0;
    while (i < s.size()) {
      while (i < s.size() && s[i] == '/') ++i;
      size_t j = s.find('/', i);
      if (j == std::string::npos) j = s.size();
      if (j > i) v.emplace_back(s.substr(i, j - i));
      i = j;
    }
    return v;
  };
  auto bp = split(base), tp = split(targ == "." ? std::string() : targ);
  size_t k = 0;
  while (k < bp.size() && k < tp.size() && bp[k] == tp[k]) ++k;
  // A ".." left in the base after the shared prefix names a directory that cannot be known
  // lexically, so the call fails. For example, base "../a" against target "b" fails at its first
  // element.
  for (size_t j = k; j < bp.size(); ++j)
    if (bp[j] == "..")
      return Fail("Rel: can't make " + std::string(targpath) + " relative to " + std::string(basepath));
  std::string out;
  // Each base element past the shared prefix becomes "..". For example, base "/a/b/c" and target
  // "/a/x" share k=1, which gives "../.." and then "../../x".
  for (size_t j = k; j < bp.size(); ++j) out += out.empty() ? ".." : "/..";
  for (size_t j = k; j < tp.size(); ++j) {
    if (!out.empty()) out.push_back('/');
    out += tp[j];
  }
  return out.empty() ? std::string(".") : out;
}

bool IsWithin(std::string_view parent, std::string_view child) {
  std::string p = Clean(parent), c = Clean(child);
  if (p == c) return true;
  if (p == "/") return IsAbs(c);
  // Requiring a slash after the prefix keeps "/ab" from counting as within "/a".
  return c.size() > p.size() && c.compare(0, p.size(), p) == 0 && c[p.size()] == '/';
}

}  // namespace core::path

namespace core::localpath {

Result<std::string> Abs(std::string_view p) {
  if (IsAbs(p)) return Clean(p);
  std::string cwd;
  std::vector<char> buf(4096);
  // getcwd fails with ERANGE while the buffer is too short, so the buffer is doubled until the
  // path fits.
  while (!getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE) return Fail(OsError("getwd", errno));
    buf.resize(buf.size() * 2);
  }
  cwd = buf.data();
  return Join(cwd, p);
}

Result<std::string> HomeDir() {
  const char* h = std::getenv("HOME");
  // An empty HOME counts as unset and falls through to the password entry.
  if (h && *h) return std::string(h);
  struct passwd pw;
  struct passwd* res = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir &&
      *res->pw_dir)
    return std::string(res->pw_dir);
  return Fail("$HOME is not defined");
}

}  // namespace core::localpath
