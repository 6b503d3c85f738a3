/*
 * Picks entry icons and colours by category, and decides once per start whether Nerd Font glyphs
 * can be used. StartIconMode resolves an explicit setting at once and sends auto detection to
 * another thread. Auto detection asks fc-list whether a Nerd Font is installed and caches the
 * answer in the user's cache directory, keyed by a digest of the font state, so a later start with
 * unchanged fonts skips fc-list. A missing fc-list or a failed run keeps Nerd icons.
 */
#include "ui/draw/icons.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/format.h"
#include "core/path.h"
#include "core/process.h"
#include "core/text.h"

namespace ui {

// Each category maps to a Nerd glyph or a bracketed ASCII tag; any unlisted category gets the
// plain file icon.
std::string_view entryIcon(bool nerd, const vfs::Entry& e) {
  std::string_view c = e.Category();
  if (c == "text") return nerd ? "\U000F0219" : "[T]";
  if (c == "image") return nerd ? "\U000F02E9" : "[I]";
  if (c == "config") return nerd ? "\uE615" : "[C]";
  if (c == "parent") return nerd ? "\u21A9" : "<-";
  if (c == "remote") return nerd ? "\U000F048B" : "[SV]";
  if (c == "archive") return nerd ? "\uF410" : "[A]";
  if (c == "directory") return nerd ? "\uF07B" : "[D]";
  if (c == "executable") return nerd ? "\U000F018D" : "[X]";
  return nerd ? "\U000F0214" : "[F]";
}

// Starts from BinaryFile and overrides it for known categories. Parent rows share the folder
// colour, and remote entries share the executable colour.
tui::Color entryColor(const vfs::Entry& e, const Colors& p) {
  std::string_view cat = e.Category();
  const tui::Color* c = &p.BinaryFile;
  if (cat == "directory" || cat == "parent")
    c = &p.Folder;
  else if (cat == "text")
    c = &p.TextFile;
  else if (cat == "config")
    c = &p.ConfigFile;
  else if (cat == "image")
    c = &p.ImageFile;
  else if (cat == "executable" || cat == "remote")
    c = &p.ExecFile;
  return *c;
}

namespace {

const char kNoNerdFont[] = "Nerd Font not found: using ASCII icons";

// Whether a Nerd Font is installed; nothing when fc-list failed.
std::optional<bool> askFcList(const std::string& fcList) {
  // Lists the font families. A case-insensitive search for "nerd font" decides the answer, and a
  // failed run gives nullopt, not false.
  auto out = core::RunCapture({fcList, ":", "family"});
  if (!out) return std::nullopt;
  return core::Contains(core::ToLower(*out), "nerd font");
}

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = getenv(name);
  // Only an absolute value (leading '/') is used. An empty or relative variable falls back, as the
  // XDG base directory rules require.
  return v && v[0] == '/' ? std::string(v) : fallback;
}

// What fc-list's answer depends on: the program itself, fontconfig's
// configuration, the font directories (and the folders right inside them,
// where new fonts land) and fontconfig's caches, which fc-cache rewrites
// after every installation. Folded into one FNV-1a digest.
std::string fontStateDigest(const std::string& fcList, const std::string& home) {
  const std::string dataHome = envOr("XDG_DATA_HOME", home + "/.local/share");
  const std::string cacheHome = envOr("XDG_CACHE_HOME", home + "/.cache");
  const std::string configHome = envOr("XDG_CONFIG_HOME", home + "/.config");
  std::vector<std::string> paths = {fcList, "/etc/fonts", "/etc/fonts/conf.d", "/etc/fonts/fonts.conf",
                                    "/var/cache/fontconfig", cacheHome + "/fontconfig",
                                    configHome + "/fontconfig", home + "/.fonts.conf"};
  for (const std::string& dir : {std::string("/usr/share/fonts"), std::string("/usr/local/share/fonts"),
                                 dataHome + "/fonts", home + "/.fonts"}) {
    paths.push_back(dir);
    std::error_code ec;
    // An error silently ends the scan of that directory, while its own path still goes into the
    // digest.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code dec;
      if (it->is_directory(dec)) paths.push_back(it->path().string());
    }
  }
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](std::string_view s) {
    for (unsigned char c : s) {
      h ^= c;
      h *= 1099511628211ull;
    }
  };
  for (const std::string& p : paths) {
    // Each path is mixed in with its mtime, inode and size when stat succeeds, followed by a
    // newline separator. A missing path mixes in only its name, so creating it later changes the
    // digest.
    struct stat st {};
    mix(p);
    if (stat(p.c_str(), &st) == 0)
      mix(core::Format("=%d.%d.%d.%d", static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec),
                       static_cast<int64_t>(st.st_ino), static_cast<int64_t>(st.st_size)));
    mix("\n");
  }
  // Sixteen hex digits, the form that readCache compares against.
  return core::Format("%016x", h);
}

const char kCacheHeader[] = "duet icon mode 1";

// The cached answer for this digest, if the file holds one.
std::optional<bool> readCache(const std::string& file, const std::string& digest) {
  // With O_NOFOLLOW the open fails on a symlink, so fc-list is asked instead.
  int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[128];
  ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  // A valid file is 39 or 40 bytes: the 16-byte header, a newline, the 16-digit digest, a newline,
  // then "nerd" or "ascii" and a newline. A read that fills all 128 bytes is rejected instead of
  // being compared truncated.
  if (n <= 0 || n == static_cast<ssize_t>(sizeof buf)) return std::nullopt;
  std::string want = std::string(kCacheHeader) + "\n" + digest + "\n";
  std::string_view got(buf, static_cast<size_t>(n));
  if (got == want + "nerd\n") return true;
  if (got == want + "ascii\n") return false;
  return std::nullopt;
}

// Written beside the old file and renamed over it; a failure only costs the
// next start the wait for fc-list.
void writeCache(const std::string& dir, const std::string& file, const std::string& digest, bool nerd) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // Restricted to its owner each time, even when the directory already existed.
  chmod(dir.c_str(), 0700);
  std::string tmpl = file + ".XXXXXX";
  // mkstemp makes a unique name from the XXXXXX. Renaming the complete file over the cache means a
  // reader sees the old content or the new, never half of it.
  int fd = mkstemp(tmpl.data());
  if (fd < 0) return;
  std::string text = std::string(kCacheHeader) + "\n" + digest + "\n" + (nerd ? "nerd" : "ascii") + "\n";
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close runs even after a failed write, and either failure removes the temporary file.
  ok = close(fd) == 0 && ok;
  if (!ok || rename(tmpl.c_str(), file.c_str()) != 0) unlink(tmpl.c_str());
}

IconMode autoIconMode() {
  const std::string fcList = core::FindTool("fc-list");
  // Without fc-list nothing can be checked, so Nerd icons stay and no message is shown.
  if (fcList.empty()) return {true, ""};
  auto home = core::localpath::HomeDir();
  // With no home directory there is no cache, so fc-list runs at every start.
  if (!home) return askFcList(fcList).value_or(true) ? IconMode{true, ""} : IconMode{false, kNoNerdFont};
  const std::string cacheDir = envOr("XDG_CACHE_HOME", *home + "/.cache") + "/duet";
  const std::string cacheFile = cacheDir + "/icon-mode";
  const std::string digest = fontStateDigest(fcList, *home);
  std::optional<bool> nerd = readCache(cacheFile, digest);
  if (!nerd) {
    nerd = askFcList(fcList);
    if (!nerd) return {true, ""};  // a failed run keeps Nerd icons and is asked again next time
    writeCache(cacheDir, cacheFile, digest, *nerd);
  }
  return *nerd ? IconMode{true, ""} : IconMode{false, kNoNerdFont};
}

std::string normalised(std::string_view setting) { return core::ToLower(core::TrimSpace(setting)); }

}  // namespace

IconMode resolveIconMode(std::string_view setting) {
  std::string s = normalised(setting);
  // The setting is trimmed and lowercased, so " ASCII " forces ASCII. Any other non-empty value
  // except "auto" forces Nerd icons, and an empty value or "auto" runs detection.
  if (s == "ascii") return {false, "Icon mode: ASCII"};
  if (!s.empty() && s != "auto") return {true, ""};
  return autoIconMode();
}

std::future<IconMode> StartIconMode(std::string setting) {
  std::string s = normalised(setting);
  // An explicit setting resolves synchronously into a ready future. Only detection, which may run
  // fc-list, goes to std::async.
  if (!s.empty() && s != "auto") {
    std::promise<IconMode> ready;
    ready.set_value(resolveIconMode(s));
    return ready.get_future();
  }
  return std::async(std::launch::async, [s] { return resolveIconMode(s); });
}

}  // namespace ui
