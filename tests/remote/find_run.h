/*
 * Compiles a case-sensitive name and content query, then runs the host search while a reader
 * thread drains the result queue into strings. Once the search returns and the reader has
 * finished, the hits are sorted and the per-reason skip counts are copied. A query that fails to
 * compile gives back only the error, with no hits and zero counts.
 */
#pragma once
// Runs a search on a host to its end and keeps what came out.
#include <algorithm>
#include <array>
#include <string>
#include <thread>
#include <vector>

#include "core/find.h"
#include "fs/find/query.h"
#include "remote/find.h"

namespace remote::testenv {

struct FindOutcome {
  std::vector<std::string> hits;  // sorted; "path", "dir/", "path:line:text"
  core::Status status;
  std::array<int64_t, static_cast<size_t>(core::FindSkip::kCount)> skipped{};
  int64_t Skipped(core::FindSkip k) const { return skipped[static_cast<size_t>(k)]; }
};

inline FindOutcome FindOn(SSHClient& c, const FindOptions& o, const std::string& names,
                          const std::string& content = "") {
  FindOutcome r;
  vfs::find::Query q;
  q.Names = names;
  q.Content = content;
  q.CaseSensitive = true;
  auto m = vfs::find::Compile(q);
  if (!m) {
    r.status = core::Fail(m.error());
    return r;
  }
  core::FindResults out(4);
  std::jthread reader([&] {
    while (auto h = out.Pop()) {
      std::string s = h->Path + (h->IsDir ? "/" : "");
      if (h->Line > 0) s += ":" + std::to_string(h->Line) + ":" + h->Text;
      r.hits.push_back(s);
    }
  });
  r.status = FindOnHost({}, c, o, **m, out);
  // Joining before the sort keeps the reader thread from appending while r.hits is reordered.
  reader.join();
  std::sort(r.hits.begin(), r.hits.end());
  for (size_t i = 0; i < r.skipped.size(); i++) r.skipped[i] = out.Skipped(static_cast<core::FindSkip>(i));
  return r;
}

}  // namespace remote::testenv
