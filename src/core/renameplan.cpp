/*
 * Turns names into editable lines and back, checks an edited list against the old names and the
 * directory, and carries out the renames through a function the caller supplies. ApplyRenamePlan
 * first runs each chain whose last target is free, following every freed name to the rename
 * waiting for it. It then breaks each cycle that is left by parking one entry under a temporary
 * name. Every rename made is logged, so a failure can be rolled back.
 */
#include "core/renameplan.h"

#include <unordered_map>
#include <unordered_set>

#include "core/format.h"

namespace core {

Status CheckEditableNames(const std::vector<std::string>& names) {
  for (const auto& n : names)
    if (n.find('\n') != std::string::npos) return core::Fail(Errorf("Cannot rename %q: the name holds a line break", n));
  return {};
}

std::string JoinNameLines(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    out += n;
    out += '\n';
  }
  return out;
}

std::vector<std::string> SplitNameLines(std::string_view text) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  // Only one trailing newline is dropped: "a\nb\n\n" gives a, b and an empty line, which
  // PlanRename then refuses.
  if (text.back() == '\n') text.remove_suffix(1);
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    lines.emplace_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  bool crlf = true;
  // One line without a trailing \r, or one empty line, leaves every \r in place.
  for (const auto& l : lines) crlf = crlf && !l.empty() && l.back() == '\r';
  if (crlf)
    for (auto& l : lines) l.pop_back();
  return lines;
}

Result<std::vector<RenamePair>> PlanRename(const std::vector<std::string>& oldNames,
                                           const std::vector<std::string>& lines,
                                           const std::vector<std::string>& dirNames) {
  if (lines.size() != oldNames.size())
    return core::Fail(Errorf("Expected %d names, found %d", oldNames.size(), lines.size()));
  // The keys view strings in lines, which outlive the map.
  std::unordered_map<std::string_view, size_t> lineOf;
  lineOf.reserve(lines.size());
  for (size_t i = 0; i < lines.size(); i++) {
    const std::string& n = lines[i];
    if (n.empty()) return core::Fail(Errorf("Line %d is empty", i + 1));
    // The explicit length 2 puts the NUL byte in the set; a plain literal would stop at it.
    if (n == "." || n == ".." || n.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
      return core::Fail(Errorf("Line %d: %q cannot be a name", i + 1, n));
    auto [it, fresh] = lineOf.emplace(n, i);
    if (!fresh) return core::Fail(Errorf("Lines %d and %d both give %q", it->second + 1, i + 1, n));
  }
  std::unordered_set<std::string_view> renamed(oldNames.begin(), oldNames.end());
  std::unordered_set<std::string_view> present(dirNames.begin(), dirNames.end());
  std::vector<RenamePair> plan;
  for (size_t i = 0; i < lines.size(); i++) {
    if (lines[i] == oldNames[i]) continue;
    // A taken name is allowed when its entry is itself being renamed; had that entry kept its
    // name, its line would already have been refused as a duplicate above.
    if (present.contains(lines[i]) && !renamed.contains(lines[i]))
      return core::Fail(Errorf("Line %d: %q already exists", i + 1, lines[i]));
    plan.push_back({oldNames[i], lines[i]});
  }
  return plan;
}

Status ApplyRenamePlan(const std::vector<RenamePair>& plan, const RenameFn& rename, const TempNameFn& tempName,
                       const CancelToken& ctx) {
  // Each name is the source of at most one rename and the target of at most
  // one, so the renames form chains and cycles. `at` is where each source
  // stands now; `wants` tells which rename waits for a name to be freed.
  std::unordered_map<std::string, size_t> wants;
  std::unordered_set<std::string_view> sources;
  for (size_t i = 0; i < plan.size(); i++) {
    // wants[x] is the rename whose target is x, looked up once x is freed.
    wants[plan[i].To] = i;
    sources.insert(plan[i].From);
  }
  std::vector<std::string> at(plan.size());
  std::vector<bool> done(plan.size(), false);
  std::vector<RenamePair> log;  // renames made, for undoing
  log.reserve(plan.size());

  // Rolls back newest first and keeps going after a failed put-back, but names only the first one
  // that fails.
  auto undo = [&](Error failure) -> Status {
    std::string notBack;
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
      if (auto s = rename(it->To, it->From); !s && notBack.empty())
        notBack = Format("; not put back: %s (was %s)", it->To, it->From);
    }
    if (notBack.empty()) return core::Fail(std::move(failure));
    return core::Fail(failure.Rewrap(failure.Message() + notBack));
  };
  auto move = [&](const std::string& from, const std::string& to) -> Status {
    // Cancellation is checked only between renames, never during one.
    if (auto s = ctx.Check(); !s) return s;
    if (auto s = rename(from, to); !s) return s;
    log.push_back({from, to});
    return {};
  };
  // Runs rename i, then every rename that was waiting for the name it frees.
  auto runChain = [&](size_t i) -> Status {
    while (true) {
      const std::string freed = plan[i].From;
      // at[i] is set only for a parked entry, which must move from its temporary name.
      if (auto s = move(at[i].empty() ? plan[i].From : at[i], plan[i].To); !s) return s;
      done[i] = true;
      auto w = wants.find(freed);
      if (w == wants.end() || done[w->second]) return {};
      i = w->second;
    }
  };
  for (size_t i = 0; i < plan.size(); i++) {
    // A chain starts only where the target is free now. For a->b, b->c this skips a->b, starts at
    // b->c, and runChain then moves a into the freed b.
    if (done[i] || sources.contains(plan[i].To)) continue;
    if (auto s = runChain(i); !s) return undo(s.error());
  }
  // What is left are cycles: park one member, which frees its name and lets
  // the rest of its cycle follow, the parked one last.
  for (size_t i = 0; i < plan.size(); i++) {
    if (done[i]) continue;
    std::string tmp = tempName();
    // For a->b, b->a: a goes to the temporary name, runChain moves b->a and then the temporary
    // name to b, and it stops because a's rename is done.
    if (auto s = move(plan[i].From, tmp); !s) return undo(s.error());
    at[i] = tmp;
    auto w = wants.find(plan[i].From);
    if (auto s = runChain(w->second); !s) return undo(s.error());
  }
  return {};
}

}  // namespace core
