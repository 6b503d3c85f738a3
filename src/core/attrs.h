#pragma once
// What the local and remote engines for permissions, owners and links share:
// changes of permission bits and owners as a dialog describes them, the kinds
// of link, and the counts of an operation on many entries.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace core {

constexpr uint32_t kPermBits = 07777;  // setuid, setgid, sticky, rwx for owner, group, other
constexpr uint32_t kExecBits = 0111;

// Which bits to turn on and which off; a bit in neither is kept as each entry
// has it, so bits that differ across several entries stay as they are.
struct ModeChange {
  uint32_t Set = 0;
  uint32_t Clear = 0;
  // The "X" rule: the execute bits of Set are given only to directories and
  // to entries that some class may already execute.
  bool ExecOnlyIfSearchable = false;

  // The whole mode as given (octal): every bit either set or cleared.
  static ModeChange Exact(uint32_t perm) { return {perm & kPermBits, ~perm & kPermBits, false}; }
  // The permission bits of an entry with `mode` after the change.
  uint32_t Apply(uint32_t mode, bool isDir) const;
  bool Empty() const { return (Set | Clear) == 0; }
};

struct ModeSummary;

// "644", "0644", "4755": one to four octal digits. Anything else fails with
// "invalid mode %q: want up to four octal digits".
Result<uint32_t> ParseOctalMode(std::string_view text);
// Four octal digits: "0644", "4755".
std::string OctalMode(uint32_t perm);

enum class BitState { Clear, Set, Mixed };

// The modes of several entries seen together, for a dialog that shows each
// bit as set, clear or mixed.
struct ModeSummary {
  uint32_t Known = kPermBits;  // bits equal in every entry added
  uint32_t Value = 0;          // their values
  int64_t Count = 0;

  void Add(uint32_t mode);
  BitState State(uint32_t bit) const;
  // "0644" when no bit is mixed, else "".
  std::string Octal() const;
  // What a dialog shows once the change is made (the X rule aside).
  ModeSummary After(const ModeChange& c) const;
};

// Space on a bit of the dialog's grid: set and clear take turns, and a bit
// that was mixed comes back to mixed (kept) after clear.
void FlipBit(ModeChange& c, const ModeSummary& before, uint32_t bit);

// Owner and group by number; an absent one is kept.
struct OwnerChange {
  std::optional<uint32_t> Uid;
  std::optional<uint32_t> Gid;
  bool Empty() const { return !Uid && !Gid; }
};

// Below a selected directory, which entries a change reaches too.
enum class Contents { None, FilesOnly, DirsOnly, Both };

struct AttrChange {
  ModeChange Mode;
  OwnerChange Owner;
  Contents Apply = Contents::None;
  // Whether an entry below a selected directory is reached (selected entries always are).
  bool Reaches(bool isDir) const {
    return Apply == Contents::Both || (isDir ? Apply == Contents::DirsOnly : Apply == Contents::FilesOnly);
  }
};

enum class LinkKind { Relative, Absolute, Hard };

// Counts of an operation on many entries, which goes on past failures and
// keeps the first one to tell.
struct Tally {
  int64_t Done = 0;
  int64_t Failed = 0;
  std::optional<Error> First;
  bool Cancelled = false;  // stopped between two entries

  void Fail(Error e) {
    if (!First) First = std::move(e);
    Failed++;
  }
  // "Changed 12 entries" or "Changed 10 entries; 2 failed: <first error>".
  std::string Text(std::string_view verb = "Changed") const;
};

}  // namespace core
