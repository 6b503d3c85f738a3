/*
 * Implements changes of permission bits, their summary over many entries, octal mode text and the
 * text of an operation's counts. ModeSummary::Add folds each entry's mode into Known and Value.
 * After projects a ModeChange onto that summary, and FlipBit uses both the projection and the
 * original summary to decide how a bit of the grid cycles.
 */
#include "core/attrs.h"

#include "core/format.h"

namespace core {

// Example of the X rule: Set 0111 on a file with mode 0644 drops to 0 because no execute bit is
// on; on 0744, or on a directory, it stays. Clear is applied before Set, so a bit named in both
// ends up set.
uint32_t ModeChange::Apply(uint32_t mode, bool isDir) const {
  uint32_t set = Set & kPermBits;
  if (ExecOnlyIfSearchable && !isDir && (mode & kExecBits) == 0) set &= ~kExecBits;
  return ((mode & kPermBits & ~Clear) | set) & kPermBits;
}

Result<uint32_t> ParseOctalMode(std::string_view text) {
  // Four digits at most keep the value inside kPermBits: "7777" is 4095.
  if (text.empty() || text.size() > 4) return core::Fail(Errorf("invalid mode %q: want up to four octal digits", text));
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return core::Fail(Errorf("invalid mode %q: want up to four octal digits", text));
    v = v * 8 + uint32_t(c - '0');
  }
  return v;
}

std::string OctalMode(uint32_t perm) { return Format("%04o", perm & kPermBits); }

void ModeSummary::Add(uint32_t mode) {
  mode &= kPermBits;
  // The first mode is taken whole; Known starts with every bit, so nothing is mixed yet.
  if (Count++ == 0) {
    Value = mode;
    return;
  }
  // Bits where the new mode differs from Value leave Known for good, and Value keeps only known
  // bits. Example: 0644 then 0640 drops 0004 from Known.
  Known &= ~(Value ^ mode);
  Value &= Known;
}

BitState ModeSummary::State(uint32_t bit) const {
  if (!(Known & bit)) return BitState::Mixed;
  return (Value & bit) ? BitState::Set : BitState::Clear;
}

// Any mixed bit gives the empty text.
std::string ModeSummary::Octal() const { return Known == kPermBits ? OctalMode(Value) : std::string(); }

ModeSummary ModeSummary::After(const ModeChange& c) const {
  ModeSummary s = *this;
  // Every bit the change names becomes known, whatever it was before; unnamed mixed bits stay
  // mixed.
  s.Known |= (c.Set | c.Clear) & kPermBits;
  s.Value = ((Value & ~c.Clear) | c.Set) & s.Known;
  return s;
}

// Cycles from what the dialog shows now: shown set goes to clear; shown clear goes to set, or back
// to kept when the bit was mixed before any change; shown mixed goes to set.
void FlipBit(ModeChange& c, const ModeSummary& before, uint32_t bit) {
  switch (before.After(c).State(bit)) {
    case BitState::Set:
      c.Set &= ~bit;
      c.Clear |= bit;
      break;
    case BitState::Clear:
      c.Clear &= ~bit;
      if (before.State(bit) != BitState::Mixed) c.Set |= bit;
      break;
    case BitState::Mixed:
      c.Set |= bit;
      break;
  }
}

// The failure part is added only when some entry failed; it ends with the first error's message
// when one was kept.
std::string Tally::Text(std::string_view verb) const {
  std::string s = Format("%s %d %s", verb, Done, Plural("entr", Done));
  if (Failed > 0) s += Format("; %d failed: %s", Failed, First ? First->Message() : std::string());
  return s;
}

}  // namespace core
