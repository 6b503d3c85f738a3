/*
 * Searches a remote tree over SFTP, by name or, when the matcher has a content pattern, by file
 * contents, and streams hits and skip counts into FindResults. FindOnHost seeds a WalkQueue with
 * the root and hands HostWalker::work to core::RunWorkers with max(1, o.Requests). Each call of
 * work takes directories from the queue, lists them and adds subdirectories back. The calls share
 * the stop flag, the first fatal error and the results. A lost connection or an unreadable root
 * ends the whole search, while other errors only count as skips.
 */
#include "remote/find.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "core/binary.h"
#include "core/path.h"
#include "core/walkqueue.h"
#include "remote/client_impl.h"

namespace remote {

namespace {

using core::FindHit;
using core::FindSkip;

// The server's own paths of the directories from the root down, kept when
// links are followed to find loops.
struct RealPath {
  std::string path;
  // The parent directory's entry, null for the root. Sibling chains share their ancestors.
  std::shared_ptr<const RealPath> up;
};

struct DirWork {
  std::string path;  // on the server
  std::string rel;   // from the root; "" for the root
  // Set whenever FollowLinks is on: the root gets it in FindOnHost, and every queued directory
  // gets it in readDir. Otherwise it is null.
  std::shared_ptr<const RealPath> real;
};

// What the preview's binary rule looks at.
constexpr size_t kBinarySample = 64 << 10;

// The connection is gone: nothing more can be read.
bool lostConnection(const core::Error& e) {
  // These errors end the search through fail. Every other error only becomes a skip.
  return core::IsNotConnected(e) || e.Errno() == ENOTCONN || e.Errno() == EPIPE || e.Errno() == ECONNRESET;
}

// p is dir or below it.
bool within(const std::string& dir, const std::string& p) {
  // The prefix must end at a '/', so "/a/bc" is not within "/a/b". Everything is within "/".
  return p == dir || dir == "/" || (p.starts_with(dir) && p.size() > dir.size() && p[dir.size()] == '/');
}

class HostWalker {
 public:
  HostWalker(const core::CancelToken& ctx, std::shared_ptr<detail::Sftp> s, const FindOptions& o,
             const core::FindMatcher& m, core::FindResults& out)
      : ctx_(ctx), s_(std::move(s)), o_(o), m_(m), out_(out), content_(m.HasContent()),
        limit_(static_cast<uint64_t>(std::max<int64_t>(o.MaxContentBytes, 0))) {}

  core::WalkQueue<DirWork>& queue() { return queue_; }

  void work() {
    auto searcher = m_.NewSearcher();
    std::vector<DirWork> local;
    while (auto w = queue_.Next(local)) {
      if (!stopped()) readDir(*w, *searcher, local);
      // Done follows each item taken from the queue, even when the walk has stopped and the
      // directory goes unread.
      queue_.Done();
    }
  }

  void stop() {
    queue_.Stop();
    out_.Close();
  }

  std::optional<core::Error> failure() {
    std::lock_guard lk(mu_);
    return failed_;
  }

 private:
  bool stopped() const { return ctx_.Cancelled() || stop_.load(std::memory_order_relaxed); }

  void fail(const core::Error& e) {
    {
      std::lock_guard lk(mu_);
      // Only the first error is kept. Later failures just stop the walk again.
      if (!failed_) failed_ = e;
    }
    stop_ = true;
    stop();
  }

  // Counts what could not be read; false when the search must end.
  bool skip(const core::Error& e, FindSkip why) {
    if (lostConnection(e)) {
      fail(e);
      return false;
    }
    // A missing entry is counted as Vanished, whatever reason the caller gave.
    out_.Skip(core::IsNotExist(e) ? FindSkip::Vanished : why);
    return true;
  }

  void push(FindHit h) {
    // When the results refuse a hit, the walk stops. Unlike fail, nothing is recorded as an error.
    if (!out_.Push(std::move(h))) {
      stop_ = true;
      queue_.Stop();
    }
  }

  void readDir(const DirWork& w, core::FindSearcher& s, std::vector<DirWork>& local) {
    int rejected = 0;
    auto list = s_->ReadDir(w.path, &rejected);
    if (!list) {
      // An unreadable root fails the whole search. A deeper directory is only skipped. If its
      // error is a lost connection, skip has already called fail.
      if (w.rel.empty()) return fail(list.error());
      skip(list.error(), FindSkip::Unreadable);
      return;
    }
    if (rejected > 0) out_.Skip(FindSkip::BadName, rejected);
    for (const FileInfo& listed : *list) {
      if (stopped()) return;
      out_.Scanned();
      // ReadDir has already left out every name that is not one path element.
      const std::string& name = listed.Name;
      // The hidden filter also covers directories, so hidden directories are never entered.
      if (!o_.Hidden && name.starts_with('.')) continue;
      FileInfo fi = listed;
      std::string path = core::path::Join(w.path, name);
      std::string rel = w.rel.empty() ? name : w.rel + "/" + name;
      std::shared_ptr<const RealPath> real;
      if (fi.IsLink() && o_.FollowLinks) {
        auto target = s_->Stat(path);
        if (target) {
          fi.Mode = target->Mode;
          fi.Size = target->Size;
        } else if (lostConnection(target.error())) {
          // Any other stat failure leaves the link's own mode in place. Such a link is neither
          // entered nor searched by content, though a name-only search still reports it.
          return fail(target.error());
        }
        if (fi.IsDir()) {
          auto r = s_->RealPath(path);
          if (!r) {
            if (!skip(r.error(), FindSkip::Unreadable)) return;
            continue;
          }
          // A link to a directory the walk is in, or above one, would be
          // walked for ever.
          bool loop = false;
          // A loop means some ancestor lies at or below the link's target. For example, while
          // walking /srv/a/b, a link to /srv/a is refused.
          for (const RealPath* a = w.real.get(); a && !loop; a = a->up.get()) loop = within(*r, a->path);
          if (loop) {
            out_.Skip(FindSkip::Loop);
            continue;
          }
          real = std::make_shared<const RealPath>(RealPath{*r, w.real});
        }
      } else if (o_.FollowLinks && fi.IsDir()) {
        // A plain directory's server path is its parent's real path joined with its name. w.real
        // is always set here because FollowLinks is on.
        real = std::make_shared<const RealPath>(RealPath{core::path::Join(w.real->path, name), w.real});
      }
      const bool named = s.NameMatches(name);
      if (fi.IsDir()) {
        // Directories become hits only in name searches. The hit is pushed before the length
        // check, so an over-long directory is reported but not entered.
        if (named && !content_) push(core::MakeHit(rel, true, false, fi.Size));
        if (path.size() > kMaxWalkPath) {
          out_.Skip(FindSkip::Loop);
          continue;
        }
        queue_.Add(DirWork{std::move(path), std::move(rel), std::move(real)}, local);
        continue;
      }
      if (!named) continue;
      if (!content_) {
        push(core::MakeHit(rel, false, false, fi.Size));
      } else if (fi.IsRegular()) {
        // Only regular files are searched by content. Other matching entries are passed over
        // silently.
        if (!searchFile(path, rel, fi, s)) return;
      }
    }
  }

  // False when the search must end.
  bool searchFile(const std::string& path, const std::string& rel, const FileInfo& fi, core::FindSearcher& s) {
    // The size comes from the listing, or from the link target's stat.
    if (static_cast<uint64_t>(fi.Size) > limit_) {
      out_.Skip(FindSkip::TooLarge);
      return true;
    }
    auto h = s_->Open(path, detail::kOpenRead);
    if (!h) return skip(h.error(), FindSkip::Unreadable);
    // Closes the handle on every return path below.
    struct Closer {
      detail::Sftp& s;
      const std::string& h;
      ~Closer() { s.CloseHandle(h); }
    } closer{*s_, *h};
    // The start first: a binary file is passed over after one request.
    auto sample = s_->ReadAt(*h, 0, kBinarySample);
    if (!sample) return skip(sample.error(), FindSkip::Unreadable);
    if (core::IsBinarySample(*sample)) {
      out_.Skip(FindSkip::Binary);
      return true;
    }
    std::string text = std::move(*sample);
    // A sample shorter than 64 KiB is the whole file. A full sample may have more after it, so the
    // file is read again from offset 0.
    if (text.size() == kBinarySample) {
      text.clear();
      bool tooLarge = false;
      auto st = s_->ReadAll(
          *h,
          [&](uint64_t off, std::string_view data) -> core::Status {
            if (ctx_.Cancelled()) return core::Fail(core::Cancelled());
            // The limit is checked against the bytes actually read, since the file may have grown
            // since it was listed.
            if (off + data.size() > limit_) {
              tooLarge = true;
              return core::Fail("too large");
            }
            // Each piece is copied at its own offset, growing text as needed, so the copy is
            // correct whatever order the pieces arrive in.
            if (text.size() < off + data.size()) text.resize(off + data.size());
            std::copy(data.begin(), data.end(), text.begin() + static_cast<ptrdiff_t>(off));
            return {};
          },
          fi.Size);
      if (tooLarge) {
        out_.Skip(FindSkip::TooLarge);
        return true;
      }
      // Cancellation ends the search without counting a skip.
      if (!st) return core::IsCancelled(st.error()) ? false : skip(st.error(), FindSkip::Unreadable);
    }
    if (auto m = s.FirstLine(text)) {
      // The reported size is the number of bytes read, not the listed size.
      FindHit hit = core::MakeHit(rel, false, false, static_cast<int64_t>(text.size()));
      core::FillLine(hit, text, *m);
      push(std::move(hit));
    }
    return true;
  }

  core::CancelToken ctx_;
  std::shared_ptr<detail::Sftp> s_;
  const FindOptions& o_;
  const core::FindMatcher& m_;
  core::FindResults& out_;
  bool content_;
  uint64_t limit_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::optional<core::Error> failed_;
  core::WalkQueue<DirWork> queue_;
};

}  // namespace

core::Status FindOnHost(const core::CancelToken& ctx, SSHClient& client, const FindOptions& o,
                        const core::FindMatcher& matcher, core::FindResults& out) {
  struct CloseAtEnd {
    core::FindResults& r;
    // The results are closed on every return, including the early failures below.
    ~CloseAtEnd() { r.Close(); }
  } closer{out};
  auto s = client.impl().sftp();
  if (!s) return core::Fail(core::NotConnected());
  std::shared_ptr<const RealPath> real;
  // The root is resolved only when links are followed. A failure there ends the search before any
  // worker starts.
  if (o.FollowLinks) {
    auto r = s->RealPath(o.Root);
    if (!r) return core::Fail(r.error());
    real = std::make_shared<const RealPath>(RealPath{*r, nullptr});
  }
  HostWalker w(ctx, s, o, matcher, out);
  std::vector<DirWork> none;
  // An empty rel marks the root, so readDir fails the search instead of skipping it when the root
  // cannot be listed.
  w.queue().Add(DirWork{o.Root, "", real}, none);
  // Cancellation stops the queue and closes the results, which wakes waiting workers.
  core::OnCancel wake(ctx, [&] { w.stop(); });
  auto st = core::RunWorkers(std::max(1, o.Requests), [&] { w.work(); }, [&] { w.stop(); });
  // Cancellation is reported first, then the walker's first recorded error, then the status
  // RunWorkers returned.
  if (ctx.Cancelled()) return core::Fail(core::Cancelled());
  if (auto f = w.failure()) return core::Fail(*f);
  return st;
}

}  // namespace remote
