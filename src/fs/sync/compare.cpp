/*
 * Compares two sync sides directory by directory, sorting names into only-left, only-right,
 * differing and same. Comparer walks the tree depth-first from the root, lists up to eight
 * directories at once per wave, and then merges them in walk order. Under the content rule, pairs
 * of equal size are queued and hashed afterwards in batches across worker threads; pairs found
 * equal then leave Items and join the Same count. Progress goes through a Reporter that throttles
 * calls from any thread, and Compare recounts Differ from the final items.
 */
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "core/format.h"
#include "core/path.h"
#include "core/text.h"
#include "core/timefmt.h"
#include "fs/sync/sync.h"

namespace vfs::sync {

using core::Fail;
using core::SyncEntry;
using core::SyncType;

std::string WhyText(Why w) {
  switch (w) {
    case Why::Size: return "size";
    case Why::Time: return "time";
    case Why::Content: return "content";
    case Why::Type: return "type";
    case Why::None: break;
  }
  // Why::None, and any value not listed, gives the empty string.
  return "";
}

std::string Comparison::Status() const {
  return core::Format("Compare: %d only left, %d only right, %d differ, %d same", counts.OnlyLeft,
                      counts.OnlyRight, counts.Differ, counts.Same);
}

namespace {

bool timesEqual(core::Timestamp a, core::Timestamp b) {
  // Only whole seconds are compared, with nanoseconds ignored. For example, sec 100 and 98 give d
  // = 2, which counts as equal only when kTimeTolerance is at least 2.
  int64_t d = a.sec - b.sec;
  if (d < 0) d = -d;
  return d <= kTimeTolerance;
}

// Progress snapshots at most every 75 ms, from any thread.
class Reporter {
 public:
  explicit Reporter(const CompareProgress& cb) : cb_(cb) {}
  void report(CopyProgress p, bool force = false) {
    if (!cb_) return;
    // The lock is taken before the throttle check, so reports from several threads are serialized
    // and last_ stays consistent.
    std::lock_guard lk(mu_);
    const int64_t now = core::MonotonicMillis();
    if (!force && now - last_ < 75) return;
    last_ = now;
    cb_(p);
  }

 private:
  const CompareProgress& cb_;
  std::mutex mu_;
  int64_t last_ = -1000;
};

class Comparer {
 public:
  Comparer(core::SyncSide& l, core::SyncSide& r, const CompareOptions& o, const core::CancelToken& ctx,
           const CompareProgress& p)
      : L_(l), R_(r), opt_(o), ctx_(ctx), rep_(p) {}

  core::Result<Comparison> run() {
    // The root, rel "", is assumed present on both sides.
    std::vector<Frame> stack{{"", true, true}};
    while (!stack.empty()) {
      if (auto c = ctx_.Check(); !c) return Fail(c.error());
      // The next few directories are listed at once (a host answers each
      // listing after a round trip), then merged one by one in walk order.
      const size_t n = std::min(stack.size(), kListAhead);
      // Takes the top n frames off the stack. The reversal makes wave[0] the former top, so the
      // merge order matches a plain depth-first pop.
      std::vector<Frame> wave(std::make_move_iterator(stack.end() - static_cast<ptrdiff_t>(n)),
                              std::make_move_iterator(stack.end()));
      stack.resize(stack.size() - n);
      std::reverse(wave.begin(), wave.end());
      std::vector<Listing> lists(n);
      {
        std::vector<std::jthread> pool;
        // Each thread writes only its own slot lists[k], and the pool joins before any slot is
        // read.
        for (size_t k = 1; k < n; k++) pool.emplace_back([&, k] { lists[k] = listBoth(wave[k]); });
        lists[0] = listBoth(wave[0]);
      }
      std::vector<Frame> next;
      for (size_t k = 0; k < n; k++) {
        // Errors are reported in wave order. The first failed listing fails the whole compare,
        // even when later listings succeeded.
        if (lists[k].err) return Fail(*lists[k].err);
        out_.Rejected += lists[k].rejected;
        visit(wave[k], lists[k], next);
      }
      // Whatever the wave found is walked next, the first-found on top.
      for (auto it = next.rbegin(); it != next.rend(); ++it) stack.push_back(std::move(*it));
    }
    if (auto s = hashPending(); !s) return Fail(s.error());
    return std::move(out_);
  }

 private:
  static constexpr size_t kListAhead = 8;

  struct Frame {
    std::string rel;
    bool left, right;  // which sides hold this directory
  };

  struct Listing {
    std::vector<SyncEntry> left, right;  // sorted by name
    int64_t rejected = 0;
    std::optional<core::Error> err;
  };

  Listing listBoth(const Frame& f) {
    Listing out;
    auto one = [&](core::SyncSide& s, std::vector<SyncEntry>& to) {
      int rejected = 0;
      auto r = s.List(f.rel, &rejected);
      out.rejected += rejected;
      if (!r) {
        out.err = r.error();
        return false;
      }
      to = std::move(*r);
      // Byte-wise name order is what the two-pointer merge in visit relies on.
      std::sort(to.begin(), to.end(), [](const SyncEntry& a, const SyncEntry& b) { return a.Name < b.Name; });
      return true;
    };
    // A failed left listing returns before the right side is listed. A side that does not hold the
    // directory keeps an empty list, so every entry becomes one-sided.
    if (f.left && !one(L_, out.left)) return out;
    if (f.right) one(R_, out.right);
    return out;
  }

  // Merges one directory's two listings; the directories to walk below it
  // are appended to `below` in name order.
  void visit(const Frame& f, Listing& ls, std::vector<Frame>& below) {
    std::vector<SyncEntry>& le = ls.left;
    std::vector<SyncEntry>& re = ls.right;
    noteFoldClashes(f.rel, le, re);
    size_t i = 0, j = 0;
    while (i < le.size() || j < re.size()) {
      // An exhausted side compares as later. For example, left [a, c] and right [b, c] give a
      // only-left, b only-right, and c as a pair.
      int c = i == le.size() ? 1 : j == re.size() ? -1 : le[i].Name.compare(re[j].Name);
      if (c < 0) {
        oneSided(f.rel, std::move(le[i++]), true, below);
      } else if (c > 0) {
        oneSided(f.rel, std::move(re[j++]), false, below);
      } else {
        pair(f.rel, std::move(le[i++]), std::move(re[j++]), below);
      }
    }
    // Entries on both sides are counted, so a pair adds two to seen_.
    seen_ += static_cast<int64_t>(le.size() + re.size());
    rep_.report({.FilesDone = seen_, .CurrentPath = f.rel, .Stage = "compare", .TotalsKnown = false});
  }

  // Names in one directory (either side) that differ only in case.
  void noteFoldClashes(const std::string& rel, const std::vector<SyncEntry>& le, const std::vector<SyncEntry>& re) {
    // Each set removes duplicates, so one name present on both sides is not a clash by itself;
    // only distinct spellings of one folded name are.
    std::map<std::string, std::set<std::string>> byFold;
    for (const auto* side : {&le, &re})
      for (const auto& e : *side) byFold[core::CaseFold(e.Name)].insert(e.Name);
    for (const auto& [fold, names] : byFold)
      if (names.size() > 1)
        for (const auto& n : names) out_.FoldClashes.insert(core::path::Join(rel, n));
  }

  void oneSided(const std::string& dir, SyncEntry e, bool left, std::vector<Frame>& below) {
    Item it;
    it.Rel = core::path::Join(dir, e.Name);
    it.kind = left ? Kind::OnlyLeft : Kind::OnlyRight;
    (left ? out_.counts.OnlyLeft : out_.counts.OnlyRight)++;
    // A directory present on one side only is walked on that side alone, so everything below it is
    // one-sided too.
    if (e.Type == SyncType::Dir && opt_.Recursive) below.push_back({it.Rel, left, !left});
    (left ? it.Left : it.Right) = std::move(e);
    out_.Items.push_back(std::move(it));
  }

  void pair(const std::string& dir, SyncEntry l, SyncEntry r, std::vector<Frame>& below) {
    Item it;
    it.Rel = core::path::Join(dir, l.Name);
    if (l.Type != r.Type) {
      it.why = Why::Type;
      // What lies below the directory of the pair is on that side only.
      if (opt_.Recursive && l.Type == SyncType::Dir) below.push_back({it.Rel, true, false});
      if (opt_.Recursive && r.Type == SyncType::Dir) below.push_back({it.Rel, false, true});
    } else if (l.Type == SyncType::Dir) {
      if (opt_.Recursive) below.push_back({it.Rel, true, true});
    } else if (l.Type == SyncType::Link) {
      // Links compare only their target text.
      if (l.LinkTarget != r.LinkTarget) it.why = Why::Content;
    } else if (l.Type == SyncType::File) {
      if (l.Size != r.Size) {
        it.why = Why::Size;
      } else if (opt_.rule == Rule::SizeTime) {
        if (!timesEqual(l.ModTime, r.ModTime)) it.why = Why::Time;
      } else {
        // Marked as differing for now. The pair's index in Items is queued, and its size counts
        // twice toward hashBytes_ because both copies are read: a 1 MiB pair adds 2 MiB.
        it.why = Why::Content;
        pending_.push_back(out_.Items.size());
        hashBytes_ += 2 * l.Size;
      }
    }
    // Equal pairs are counted but not stored in Items.
    if (it.why == Why::None) {
      out_.counts.Same++;
      return;
    }
    it.kind = Kind::Differ;
    it.Left = std::move(l);
    it.Right = std::move(r);
    out_.Items.push_back(std::move(it));
  }

  // Whether each pair of a batch (indices into Items) has equal content.
  core::Result<std::vector<char>> sameContent(const std::vector<size_t>& batch, const core::SyncBytesFunc& onBytes) {
    std::vector<std::string> rels;
    for (size_t k : batch) rels.push_back(out_.Items[k].Rel);
    std::vector<char> same;
    // When both sides hash with Xxh3, pairs are digested one at a time.
    if (L_.Hashing() == core::HashKind::Xxh3 && R_.Hashing() == core::HashKind::Xxh3) {
      for (size_t k : batch) {
        const Item& it = out_.Items[k];
        // Large files are read on both sides at once.
        core::Result<std::string> rd = std::string();
        std::jthread peer;
        // 16 << 20 is 16,777,216 bytes. Below that, the right side is hashed after the left, and
        // only if the left succeeded.
        const bool together = it.Left.Size >= (16 << 20);
        if (together) peer = std::jthread([&] { rd = R_.Digest(it.Rel, ctx_, onBytes); });
        auto ld = L_.Digest(it.Rel, ctx_, onBytes);
        if (together) peer.join();
        else if (ld) rd = R_.Digest(it.Rel, ctx_, onBytes);
        if (!ld) return Fail(ld.error());
        if (!rd) return Fail(rd.error());
        same.push_back(*ld == *rd);
      }
      return same;
    }
    core::SyncSide* lead = &L_;
    core::SyncSide* other = &R_;
    // Otherwise the lead is a side that does not hash with Xxh3. Its DigestMany runs on its own
    // thread for the whole batch.
    if (L_.Hashing() == core::HashKind::Xxh3) std::swap(lead, other);
    // The far side hashes while this machine reads the near one.
    core::Result<std::vector<std::string>> a = std::vector<std::string>();
    core::Result<std::vector<std::string>> b = std::vector<std::string>();
    {
      std::jthread far([&] { a = lead->DigestMany(rels, ctx_, onBytes); });
      // With the same hash kind, the other side digests the batch itself. Otherwise its files must
      // have local paths, which the lead hashes with DigestLocal so both digests use the same
      // method.
      if (other->Hashing() == lead->Hashing()) {
        b = other->DigestMany(rels, ctx_, onBytes);
      } else {
        for (const auto& rel : rels) {
          const std::string local = other->LocalPath(rel);
          if (local.empty()) {
            b = Fail(core::Errorf("hash %s: no common way to compare content", rel));
            break;
          }
          auto d = lead->DigestLocal(local, ctx_, onBytes);
          if (!d) {
            b = Fail(d.error());
            break;
          }
          b->push_back(std::move(*d));
        }
      }
    }
    if (!a) return Fail(a.error());
    if (!b) return Fail(b.error());
    // Positional comparison below needs exactly one digest per path on each side.
    if (a->size() != rels.size() || b->size() != rels.size()) return Fail("hash: digests missing");
    for (size_t i = 0; i < rels.size(); i++) same.push_back((*a)[i] == (*b)[i]);
    return same;
  }

  core::Status hashPending() {
    if (opt_.rule != Rule::Content) return {};
    // The label is the left side's method when both kinds match or the left uses Sha256, and the
    // right side's otherwise. When the kinds match but the methods differ, both names are joined.
    out_.HashMethod = L_.Hashing() == R_.Hashing() || L_.Hashing() == core::HashKind::Sha256 ? L_.HashMethod()
                                                                                            : R_.HashMethod();
    if (L_.Hashing() == R_.Hashing() && L_.HashMethod() != R_.HashMethod())
      out_.HashMethod = L_.HashMethod() + ", " + R_.HashMethod();
    if (pending_.empty()) return {};
    // Pairs go to the workers in batches: a host answers a batch at once.
    const bool local = L_.Hashing() == core::HashKind::Xxh3 && R_.Hashing() == core::HashKind::Xxh3;
    const size_t workers = static_cast<size_t>(std::max(opt_.Workers, 1));
    // Local hashing uses one pair per batch. Otherwise the size is the ceiling of pending over
    // workers, clamped to 64..4000: 1000 pending over 4 workers gives 250, and 100 over 4 gives
    // 25, raised to 64.
    const size_t per = local ? 1 : std::clamp<size_t>((pending_.size() + workers - 1) / workers, 64, 4000);
    std::vector<std::vector<size_t>> batches;
    for (size_t k = 0; k < pending_.size(); k += per)
      batches.emplace_back(pending_.begin() + static_cast<ptrdiff_t>(k),
                           pending_.begin() + static_cast<ptrdiff_t>(std::min(k + per, pending_.size())));
    std::atomic<size_t> next{0};
    std::atomic<int64_t> bytes{0}, files{0};
    // Indexed by position in Items, and batches hold disjoint indices, so workers write without a
    // lock.
    std::vector<char> same(out_.Items.size(), 0);
    std::mutex errMu;
    std::optional<core::Error> err;
    // stopAll lets the first failure stop the other workers at their next claim. outer stops them
    // on the caller's cancel.
    core::CancelSource stopAll;
    const core::CancelToken outer = ctx_;
    auto work = [&] {
      while (true) {
        size_t k = next.fetch_add(1);
        if (k >= batches.size() || stopAll.Cancelled() || outer.Cancelled()) return;
        // Progress names the batch's first path for the whole batch.
        const std::string& first = out_.Items[batches[k].front()].Rel;
        auto r = sameContent(batches[k], [&](int64_t n) {
          int64_t done = bytes.fetch_add(n) + n;
          rep_.report({.FilesDone = files.load(), .FilesTotal = static_cast<int64_t>(pending_.size()),
                       .BytesDone = done, .BytesTotal = hashBytes_, .CurrentPath = first, .Stage = "hash"});
        });
        if (!r) {
          std::lock_guard lk(errMu);
          if (!err) err = r.error();
          stopAll.Cancel();
          return;
        }
        for (size_t i = 0; i < batches[k].size(); i++) same[batches[k][i]] = (*r)[i];
        files += static_cast<int64_t>(batches[k].size());
      }
    };
    // Threads are opt_.Workers clamped to 1..min(batches, 16). pending_ is non-empty here, so
    // there is at least one batch.
    const int n = std::clamp<int>(opt_.Workers, 1, static_cast<int>(std::min<size_t>(batches.size(), 16)));
    {
      std::vector<std::jthread> pool;
      for (int t = 1; t < n; t++) pool.emplace_back(work);
      work();
    }
    // A cancel is reported ahead of any worker error.
    if (auto c = ctx_.Check(); !c) return Fail(c.error());
    if (err) return Fail(*err);
    std::vector<Item> kept;
    kept.reserve(out_.Items.size());
    for (size_t k = 0; k < out_.Items.size(); k++) {
      // Only hashed pairs can be nonzero in same. Every other item, including size or time
      // differences, is kept.
      if (same[k]) out_.counts.Same++;
      else kept.push_back(std::move(out_.Items[k]));
    }
    out_.Items = std::move(kept);
    return {};
  }

  core::SyncSide& L_;
  core::SyncSide& R_;
  const CompareOptions& opt_;
  const core::CancelToken& ctx_;
  Reporter rep_;
  Comparison out_;
  std::vector<size_t> pending_;
  int64_t hashBytes_ = 0;
  int64_t seen_ = 0;
};

}  // namespace

core::Result<Comparison> Compare(core::SyncSide& left, core::SyncSide& right, const CompareOptions& opt,
                                 const core::CancelToken& ctx, const CompareProgress& progress) {
  auto r = Comparer(left, right, opt, ctx, progress).run();
  // Differ is recounted from Items, so pairs dropped as equal content are not counted.
  if (r) r->counts.Differ = 0;
  if (r)
    for (const auto& it : r->Items)
      if (it.kind == Kind::Differ) r->counts.Differ++;
  return r;
}

}  // namespace vfs::sync
