#pragma once
// What a file search shares between its walkers (the local one in fs, the
// remote one in remote) and the interface: the matcher they are handed, the
// hits they stream and the counts they keep. The interface polls a FindResults
// while the walk runs and owns it afterwards.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/queue.h"

namespace core {

// One entry that matched. Path is relative to the directory the search
// started from, its bytes as found (names from outside are not cleaned here:
// whoever draws them does). Inside an archive, the archive's own path is a
// directory of it: "src/pack.zip/docs/a.txt".
struct FindHit {
  std::string Path;
  bool IsDir = false;
  bool InArchive = false;
  int64_t Size = -1;  // when known without asking again
  // Content search: the first matching line, counted from 1, and its text
  // (at most kFindLineBytes of it, without the line feed).
  int64_t Line = 0;
  std::string Text;
};

constexpr size_t kFindLineBytes = 1024;

inline FindHit MakeHit(std::string path, bool isDir = false, bool inArchive = false, int64_t size = -1) {
  FindHit h;
  h.Path = std::move(path);
  h.IsDir = isDir;
  h.InArchive = inArchive;
  h.Size = size;
  return h;
}

// Why entries were passed over. Each is counted, none ends the search.
enum class FindSkip {
  Unreadable,  // directories (and archives) that could not be read
  Vanished,    // gone between the listing and the look at them
  Binary,      // content search: files that are binary by the preview's rule
  Loop,        // followed links that lead back to a directory above them
  TooLarge,    // content search: files above the size limit
  BadName,     // names from a server or an archive that cannot be a path element
  kCount,
};

// The first matching line of a text, when there is one.
struct LineMatch {
  int64_t Line = 0;  // from 1
  size_t Begin = 0;  // the line's bytes within the text
  size_t End = 0;
};

// One worker's matcher: it may keep scratch space, so each thread has its own.
class FindSearcher {
 public:
  virtual ~FindSearcher() = default;
  virtual bool NameMatches(std::string_view name) = 0;
  // Only called when the query has content to look for.
  virtual std::optional<LineMatch> FirstLine(std::string_view text) = 0;
};

// A compiled query, shared by the workers of one search.
class FindMatcher {
 public:
  virtual ~FindMatcher() = default;
  // True when files are searched for content (not only names).
  virtual bool HasContent() const = 0;
  virtual std::unique_ptr<FindSearcher> NewSearcher() const = 0;
};

// The hit for text's first matching line: number and text, cut short.
void FillLine(FindHit& hit, std::string_view text, const LineMatch& m);

// Where a walk leaves its hits and counts. Push blocks while the queue is full
// (the walk waits for the interface), until Close, after which hits are
// dropped and Push returns false: the walk then stops.
class FindResults {
 public:
  explicit FindResults(size_t capacity = 4096) : hits_(capacity) {}

  bool Push(FindHit hit);
  // Up to max hits waiting, without blocking.
  std::vector<FindHit> Drain(size_t max = SIZE_MAX);
  // Blocks until a hit comes or the queue is closed (then nullopt once empty).
  std::optional<FindHit> Pop() { return hits_.Pop(); }
  // The walk has ended and every hit was taken. Polling with Drain and this,
  // as the interface does between frames, wakes nobody per hit.
  bool Finished() const { return hits_.Closed() && hits_.Size() == 0; }
  // Wakes a walk blocked on a full queue; a cancel calls it.
  void Close() { hits_.Close(); }

  void Scanned(int64_t n = 1) { scanned_.fetch_add(n, std::memory_order_relaxed); }
  void Skip(FindSkip why, int64_t n = 1) {
    skipped_[static_cast<size_t>(why)].fetch_add(n, std::memory_order_relaxed);
  }

  int64_t Found() const { return found_.load(std::memory_order_relaxed); }
  int64_t ScannedCount() const { return scanned_.load(std::memory_order_relaxed); }
  int64_t Skipped(FindSkip why) const { return skipped_[static_cast<size_t>(why)].load(std::memory_order_relaxed); }

 private:
  core::BoundedQueue<FindHit> hits_;
  std::atomic<int64_t> found_{0}, scanned_{0};
  std::array<std::atomic<int64_t>, static_cast<size_t>(FindSkip::kCount)> skipped_{};
};

}  // namespace core
