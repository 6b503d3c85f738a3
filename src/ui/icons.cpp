/*
 * Picks the glyph and colour for a directory entry from its category, and decides once whether
 * Nerd Font glyphs can be used. resolveIconMode follows an explicit setting. In auto mode it asks
 * fc-list for the installed font families and falls back to ASCII only when that listing succeeds
 * yet names no Nerd Font.
 */
#include "ui/icons.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/file.h"
#include "core/text.h"

extern char** environ;

namespace ui {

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
  // Any category not matched above, an empty one included, gets the generic file glyph.
  return nerd ? "\U000F0214" : "[F]";
}

tui::Color entryColor(const vfs::Entry& e, const theme::Palette& p) {
  std::string_view c = e.Category();
  // BinaryFile is the default; "parent" shares the folder colour and "remote" the executable
  // colour.
  const std::string* hex = &p.BinaryFile;
  if (c == "directory" || c == "parent")
    hex = &p.Folder;
  else if (c == "text")
    hex = &p.TextFile;
  else if (c == "config")
    hex = &p.ConfigFile;
  else if (c == "image")
    hex = &p.ImageFile;
  else if (c == "executable" || c == "remote")
    hex = &p.ExecFile;
  return tui::Color::Hex(*hex);
}

namespace {

// Finds prog on PATH the way a shell would, without running a shell.
bool onPath(const std::string& prog) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  for (const auto& dir : core::Split(path, ":")) {
    // An empty PATH element means the current directory, as in a shell: with PATH
    // "/usr/bin::/bin", "./fc-list" is the second candidate tried.
    std::string full = (dir.empty() ? std::string(".") : dir) + "/" + prog;
    if (access(full.c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Runs argv with stdout captured (stdin and stderr to /dev/null). False when it
// could not run or did not exit with 0.
bool runCapture(const std::vector<std::string>& argv, std::string& out) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  core::UniqueFd rd(fds[0]), wr(fds[1]);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The child's fd 1 becomes the pipe's write end; dup2 clears close-on-exec on that copy.
  posix_spawn_file_actions_adddup2(&fa, wr.Get(), 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's copy of the write end must be closed before reading, otherwise read would never
  // see end of file after the child exits.
  wr.Reset();
  if (rc != 0) return false;
  char buf[65536];
  for (;;) {
    ssize_t n = read(rd.Get(), buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A read error other than EINTR ends reading like end of file; the output gathered so far is
    // kept.
    break;
  }
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

}  // namespace

IconMode resolveIconMode(std::string_view setting) {
  std::string s = core::ToLower(core::TrimSpace(setting));
  if (s == "ascii") return {false, "Icon mode: ASCII"};
  // Any other non-empty value, such as "nerd", forces glyphs without probing.
  if (!s.empty() && s != "auto") return {true, ""};
  // If fc-list is missing or fails, auto mode keeps glyphs with no message; only a successful
  // listing lacking "nerd font" in any letter case switches to ASCII.
  if (!onPath("fc-list")) return {true, ""};
  std::string out;
  if (!runCapture({"fc-list", ":", "family"}, out)) return {true, ""};
  if (!core::Contains(core::ToLower(out), "nerd font"))
    return {false, "Nerd Font not found: using ASCII icons"};
  return {true, ""};
}

}  // namespace ui
