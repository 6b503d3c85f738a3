/*
 * Turns listed entries into display data. It maps POSIX st_mode to the FileMode word and back, and
 * files an entry under a category by looking up its lower-cased extension or name in fixed word
 * sets. It also formats sizes, permission strings, times and kind labels. The word sets are
 * function-local statics built on first use. Category and ext both use lowerInto, which skips
 * allocating when a word is already lower-case ASCII.
 */
#include "fs/entry.h"

#include <sys/stat.h>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <unordered_set>

#include "core/text.h"

namespace vfs {

namespace {

using WordSet = std::unordered_set<std::string_view>;

// Built on first use (thread-safe static init) and read-only afterwards.
const WordSet& configExts() {
  static const WordSet s{"toml", "yaml",   "yml",        "json", "jsonc", "ini", "conf",
                         "config", "env", "properties", "xml", "mod",   "sum", "lock"};
  return s;
}

const WordSet& textExts() {
  static const WordSet s{
      "txt",    "md",   "rst",   "go",     "rs",    "c",     "h",    "cpp",  "hpp",  "py",
      "js",     "ts",   "tsx",   "jsx",    "java",  "kt",    "kts",  "swift", "html", "css",
      "scss",   "sass", "less",  "styl",   "sh",    "bash",  "zsh",  "fish", "sql",  "log",
      "csv",    "tsv",  "lua",   "rb",     "pl",    "pm",    "t",    "ps1",  "bat",  "cmd",
      "vue",    "svelte", "astro", "ejs",  "hbs",   "pug",   "haml", "php",  "twig", "scala",
      "groovy", "clj",  "ex",    "exs",    "elm",   "hs",    "lisp", "cl",   "rkt",  "scm",
      "dart",   "tex",  "bib",   "sty",    "cls",   "gradle", "cmake", "mk", "mak",  "asm",
      "s",      "inc",  "patch", "diff",   "proto", "graphql", "gql", "tf",  "hcl",  "r",
      "m",      "mm",   "nim",   "zig",    "odin",  "v",     "nix",  "cr",   "jl",   "erl",
      "hrl"};
  return s;
}

const WordSet& textNames() {
  static const WordSet s{
      "makefile",      "dockerfile",   "containerfile", "readme",      "license",
      "licence",       "copying",      "changelog",     "changes",     "todo",
      "notes",         "authors",      "contributors",  "maintainers", "procfile",
      "gemfile",       "rakefile",     "snapfile",      "fastfile",    "cmakelists",
      "justfile",      "taskfile",     "gitignore",     "gitattributes", "gitmodules",
      "gitkeep",       "gitconfig",    "git-blame-ignore-revs", "editorconfig", "envrc",
      "hushlogin",     "xsession",     "xresources",    "xinitrc",     "bashrc",
      "bash_profile",  "bash_logout",  "zshrc",         "zprofile",    "zlogin",
      "zlogout",       "profile",      "inputrc",       "tmux.conf",   "npmrc",
      "yarnrc",        "pnpmrc",       "eslintrc",      "prettierrc",  "babelrc",
      "stylelintrc",   "commitlintrc", "htaccess",      "htpasswd"};
  return s;
}

const WordSet& imageExts() {
  static const WordSet s{"png",  "jpg", "jpeg", "gif",  "webp", "bmp",  "svg",
                         "ico",  "avif", "heic", "heif", "tiff", "tif"};
  return s;
}

const WordSet& audioExts() {
  static const WordSet s{"mp3", "flac", "ogg", "opus", "wav", "aac", "m4a", "wma", "dsf", "ape"};
  return s;
}

const WordSet& videoExts() {
  static const WordSet s{"mp4", "mkv", "mov", "avi", "webm", "m4v", "wmv", "flv", "ts", "mts"};
  return s;
}

const WordSet& archiveExts() {
  static const WordSet s{"zip", "tar", "gz",  "tgz",  "xz",  "bz2", "7z", "rar",
                         "zst", "lz",  "lz4", "lzma", "iso", "img", "dmg"};
  return s;
}

bool isAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Lower-cases without allocating when the text already is.
std::string_view lowerInto(std::string_view s, std::string& buf) {
  // A word with no upper-case ASCII and no byte at or above 0x80 is returned as given. The result
  // then views s, otherwise it views buf, so both must outlive it.
  bool plain = true;
  for (unsigned char c : s) {
    if (c >= 0x80 || (c >= 'A' && c <= 'Z')) {
      plain = false;
      break;
    }
  }
  if (plain) return s;
  // Pure ASCII takes the plain AsciiLower path, and other text goes through core::ToLower; for
  // example "README" becomes "readme" in buf.
  buf = isAscii(s) ? core::AsciiLower(s) : core::ToLower(s);
  return buf;
}

}  // namespace

FileMode FromUnixMode(mode_t m) {
  // The low nine bits carry over as permissions, and a regular file adds no type bit, so 0100644
  // becomes 0644 and 040755 becomes ModeDir|0755.
  FileMode mode = static_cast<FileMode>(m & 0777);
  switch (m & S_IFMT) {
    case S_IFREG: break;
    case S_IFDIR: mode |= ModeDir; break;
    case S_IFLNK: mode |= ModeSymlink; break;
    case S_IFBLK: mode |= ModeDevice; break;
    case S_IFCHR: mode |= ModeDevice | ModeCharDevice; break;
    case S_IFIFO: mode |= ModeNamedPipe; break;
    case S_IFSOCK: mode |= ModeSocket; break;
    default: mode |= ModeIrregular; break;
  }
  if (m & S_ISUID) mode |= ModeSetuid;
  if (m & S_ISGID) mode |= ModeSetgid;
  if (m & S_ISVTX) mode |= ModeSticky;
  return mode;
}

mode_t UnixPermBits(FileMode m) {
  // Type bits are dropped; only the permissions and the three special flags go back to POSIX form.
  mode_t r = static_cast<mode_t>(m & ModePerm);
  if (m & ModeSetuid) r |= S_ISUID;
  if (m & ModeSetgid) r |= S_ISGID;
  if (m & ModeSticky) r |= S_ISVTX;
  return r;
}

std::string Entry::DisplayName() const {
  if (IsParent) return "..";
  if (IsDir) return Name + "/";
  return Name;
}

std::string Entry::MatchKey() const { return core::ToLower(Name); }

std::string_view Entry::Category() const {
  if (IsParent) return "parent";
  if (IsRemote) return "remote";
  if (IsDir) return "directory";
  // Separate buffers, because e must stay valid while the name is lowered for the textNames
  // lookup.
  std::string extBuf, nameBuf;
  std::string_view e = lowerInto(Extension, extBuf);
  // The order decides overlaps: "ts" is in both the text and video sets, so a .ts file is "text"
  // here even though IsVideoExtension("ts") is true.
  if (configExts().contains(e)) return "config";
  if (textExts().contains(e)) return "text";
  // The whole lower-cased name is tried only after the extension sets miss; for example "Makefile"
  // becomes "makefile" and counts as text.
  if (textNames().contains(lowerInto(Name, nameBuf))) return "text";
  if (imageExts().contains(e)) return "image";
  if (e == "pdf") return "pdf";
  if (audioExts().contains(e)) return "audio";
  if (videoExts().contains(e)) return "video";
  if (archiveExts().contains(e)) return "archive";
  // Reached only by an extension in none of the sets, and then any execute bit gives "executable".
  if (IsExecutable()) return "executable";
  return "binary";
}

bool IsPdfExtension(std::string_view e) { return e == "pdf"; }
bool IsAudioExtension(std::string_view e) { return audioExts().contains(e); }
bool IsVideoExtension(std::string_view e) { return videoExts().contains(e); }

std::string ext(std::string_view name) {
  // Scans back from the end and stops at a slash, so "dir.d/file" has no extension, and "name."
  // yields an empty suffix.
  for (size_t i = name.size(); i-- > 0;) {
    if (name[i] == '/') break;
    if (name[i] == '.') {
      std::string buf;
      std::string_view low = lowerInto(name.substr(i + 1), buf);
      // An empty buf means lowerInto returned an unchanged view into name, which must be copied
      // out.
      return buf.empty() ? std::string(low) : buf;
    }
  }
  return {};
}

std::string HumanSize(int64_t bytes) {
  if (bytes < 0) return "?";
  char buf[64];
  if (bytes < 1024) {
    std::snprintf(buf, sizeof buf, "%" PRId64 " B", bytes);
    return buf;
  }
  static constexpr std::array<const char*, 4> units{"KB", "MB", "GB", "TB"};
  // Each pass divides by 1024 once more: 1536 gives "1.5 KB" and 5242880 gives "5.0 MB". Anything
  // still 1024 or more after TB is shown in PB.
  double v = static_cast<double>(bytes) / 1024;
  for (const char* u : units) {
    if (v < 1024) {
      std::snprintf(buf, sizeof buf, "%.1f %s", v, u);
      return buf;
    }
    v /= 1024;
  }
  std::snprintf(buf, sizeof buf, "%.1f PB", v);
  return buf;
}

std::string Permissions(FileMode mode) {
  // Letter i stands for bit 31-i, in the order of the Mode constants: d is ModeDir, L is
  // ModeSymlink, D is ModeDevice, c is ModeCharDevice and ? is ModeIrregular. Several letters may
  // appear, so a 0620 character device prints "Dcrw--w----".
  static constexpr char letters[] = "dalTLDpSugct?";
  std::string out;
  out.reserve(12);
  for (int i = 0; i < 13; ++i)
    if (mode & (1u << (31 - i))) out.push_back(letters[i]);
  if (out.empty()) out.push_back('-');
  static constexpr char rwx[] = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) out.push_back(mode & (1u << (8 - i)) ? rwx[i] : '-');
  return out;
}

std::string ShortTime(const core::Timestamp& t) {
  if (t.IsZero()) return "n/a";
  return core::FormatLocal(t, "%Y-%m-%d %H:%M");
}

std::string CompactTime(const core::Timestamp& t) {
  if (t.IsZero()) return "n/a";
  return core::FormatLocal(t, "%m-%d %H:%M");
}

std::string kindLabel(const Entry& e) {
  if (e.IsParent) return "parent";
  if (e.IsDir) return "directory";
  if (e.Extension.empty()) return "file";
  // The suffix is taken from Name with its case kept, so "Photo.JPG" gives "JPG"; Extension only
  // decides whether there is one.
  size_t dot = e.Name.rfind('.');
  if (dot == std::string::npos) return e.Extension;
  return e.Name.substr(dot + 1);
}

}  // namespace vfs
