#pragma once
// One listed item and the small texts derived from it (sizes, modes, times).
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "core/timefmt.h"

namespace vfs {

// The mode word: the nine permission bits plus type and special flags in the
// high bits, so that one word carries everything Permissions prints. Local
// and remote listings convert their POSIX st_mode with FromUnixMode.
using FileMode = uint32_t;
inline constexpr FileMode ModeDir = 1u << 31;
inline constexpr FileMode ModeAppend = 1u << 30;
inline constexpr FileMode ModeExclusive = 1u << 29;
inline constexpr FileMode ModeTemporary = 1u << 28;
inline constexpr FileMode ModeSymlink = 1u << 27;
inline constexpr FileMode ModeDevice = 1u << 26;
inline constexpr FileMode ModeNamedPipe = 1u << 25;
inline constexpr FileMode ModeSocket = 1u << 24;
inline constexpr FileMode ModeSetuid = 1u << 23;
inline constexpr FileMode ModeSetgid = 1u << 22;
inline constexpr FileMode ModeCharDevice = 1u << 21;
inline constexpr FileMode ModeSticky = 1u << 20;
inline constexpr FileMode ModeIrregular = 1u << 19;
inline constexpr FileMode ModeType =
    ModeDir | ModeSymlink | ModeNamedPipe | ModeSocket | ModeDevice | ModeCharDevice | ModeIrregular;
inline constexpr FileMode ModePerm = 0777;

// POSIX st_mode (type, setuid/setgid/sticky, permissions) to a FileMode.
FileMode FromUnixMode(mode_t m);
// The permission bits plus setuid/setgid/sticky in POSIX form (for chmod).
mode_t UnixPermBits(FileMode m);

struct Entry {
  std::string Name;
  std::string Path;
  std::string Extension;
  FileMode Mode = 0;
  int64_t Size = 0;
  core::Timestamp ModifiedAt;
  core::Timestamp CreatedAt;
  bool CreatedKnown = false;
  bool IsDir = false;
  bool IsParent = false;
  bool IsHidden = false;
  bool IsRemote = false;
  bool Connected = false;
  bool DirSizeKnown = false;
  std::string RemoteHostName;

  // ".." for the parent entry, "name/" for a directory, else the name.
  std::string DisplayName() const;
  // The name lower-cased; cursors are restored by this key.
  std::string MatchKey() const;
  bool IsFile() const { return !IsDir && !IsParent; }
  bool IsExecutable() const { return IsFile() && (Mode & 0111) != 0; }
  bool IsSymlink() const { return (Mode & ModeSymlink) != 0; }
  // One of: parent, remote, directory, config, text, image, pdf, audio,
  // video, archive, executable, binary.
  std::string_view Category() const;

  bool operator==(const Entry&) const = default;
};

// Classification tables; every argument is an already lower-cased word.
bool IsPdfExtension(std::string_view ext);
bool IsAudioExtension(std::string_view ext);
bool IsVideoExtension(std::string_view ext);

// Lower-cased extension without its dot: "a.tar.gz" -> "gz", ".bashrc" ->
// "bashrc", "README" and "name." -> "".
std::string ext(std::string_view name);

// "%d B" below 1024, else "%.1f KB" ... "%.1f PB" in binary units; "?" when negative.
std::string HumanSize(int64_t bytes);
// Type letters (or "-") followed by rwxrwxrwx: "drwxr-xr-x", "Lrwxrwxrwx".
std::string Permissions(FileMode mode);
// "2024-03-07 09:05" in local time; "n/a" for the zero timestamp.
std::string ShortTime(const core::Timestamp& t);
// "03-07 09:05" in local time; "n/a" for the zero timestamp.
std::string CompactTime(const core::Timestamp& t);
// "parent", "directory", "file", or the extension as written in the name.
std::string kindLabel(const Entry& e);

}  // namespace vfs
