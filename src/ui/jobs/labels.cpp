// Words and status texts of file operations and their jobs.
#include "ui/jobs/labels.h"

#include <algorithm>
#include <cmath>

#include "core/format.h"
#include "core/text.h"
#include "fs/entry.h"
#include "ui/draw/textcut.h"

namespace ui {

// Only ASCII a–z after a space, or at the start, is raised, and any other character ends a word's
// start. "permanent delete" becomes "Permanent Delete", while "a-b" stays "A-b".
std::string titleCase(std::string_view s) {
  std::string out(s);
  bool start = true;
  for (char& c : out) {
    if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    start = c == ' ';
  }
  return out;
}

// Zero and negative counts take the plural: entriesText(0) is "0 entries".
const char* entrySuffix(int64_t n) { return n == 1 ? "y" : "ies"; }

std::string entriesText(int64_t n) { return core::Format("%d entr%s", n, entrySuffix(n)); }

namespace {
// A total counts only when flagged known and positive, so callers never divide by zero.
bool filesKnown(const vfs::CopyProgress& p) { return p.TotalsKnown && p.FilesTotal > 0; }
bool bytesKnown(const vfs::CopyProgress& p) { return p.TotalsKnown && p.BytesTotal > 0; }
// The fraction is clamped to 0..1 before rounding: 0.996 gives 100, and 1.2 also gives 100.
int percentOf(double f) { return static_cast<int>(std::lround(std::clamp(f, 0.0, 1.0) * 100)); }
}  // namespace

// Bytes win over files when both are known: 512 of 2048 bytes gives 0.25 even with 3 of 4 files
// done. The result is not clamped here.
double copyFraction(const vfs::CopyProgress& p) {
  if (bytesKnown(p)) return static_cast<double>(p.BytesDone) / static_cast<double>(p.BytesTotal);
  if (filesKnown(p)) return static_cast<double>(p.FilesDone) / static_cast<double>(p.FilesTotal);
  return 0;
}

std::string formatCopyStatus(JobKind kind, const vfs::CopyProgress& p) {
  std::string files = filesKnown(p) ? core::Format("%d/%d", p.FilesDone, p.FilesTotal)
                                    : core::Format("%d/?", p.FilesDone);
  // E.g. Copy, 3 of 10 files, bytes a quarter done: "Copy in background: 3/10 files, 25%".
  std::string s = core::Format("%s in background: %s files", jobWords(kind).what, files);
  if (bytesKnown(p)) s += core::Format(", %d%%", percentOf(copyFraction(p)));
  return s;
}

std::string formatArchiveStatus(const vfs::CopyProgress& p) {
  // Unlike the copy status, this trusts TotalsKnown alone, so a known zero total prints "0/0".
  std::string files = p.TotalsKnown ? core::Format("%d/%d", p.FilesDone, p.FilesTotal)
                                    : core::Format("%d/?", p.FilesDone);
  std::string bytes = p.TotalsKnown ? vfs::HumanSize(p.BytesTotal) : "?";
  return core::Format("Archiving in background: %s files, %s/%s", files, vfs::HumanSize(p.BytesDone), bytes);
}

std::string progressStageLabel(const vfs::CopyProgress& p, JobKind kind) {
  if (!core::TrimSpace(p.Stage).empty()) {
    // Once every byte is written, the worker may still be closing files. With 4 of 5 files done
    // this shows "Finalizing file", and with all files done it shows the move or transfer wording.
    if (p.Stage == "Transferring data" && p.BytesTotal > 0 && p.BytesDone >= p.BytesTotal) {
      if (p.FilesDone < p.FilesTotal) return "Finalizing file";
      return kind == JobKind::Move ? "Preparing move finalization" : "Finalizing transfer";
    }
    return p.Stage;
  }
  // A blank or whitespace-only stage falls back to the kind's default stage.
  return std::string(jobWords(kind).stage);
}

namespace {
// Bytes per second so far, 0 while unknown.
int64_t rateOf(int64_t bytesDone, std::chrono::steady_clock::time_point startedAt,
               std::chrono::steady_clock::time_point now) {
  // An epoch start means the job was never stamped.
  if (startedAt == std::chrono::steady_clock::time_point{} || bytesDone <= 0) return 0;
  double secs = std::chrono::duration<double>(now - startedAt).count();
  if (secs <= 0) return 0;
  // The average rate is truncated: 1,000,000 bytes in 4 s gives 250000 bytes per second.
  return static_cast<int64_t>(static_cast<double>(bytesDone) / secs);
}
}  // namespace

std::string transferSpeed(int64_t bytesDone, std::chrono::steady_clock::time_point startedAt,
                          std::chrono::steady_clock::time_point now) {
  int64_t rate = rateOf(bytesDone, startedAt, now);
  if (rate <= 0) return "calculating...";
  return core::Format("%s/s", vfs::HumanSize(rate));
}

std::string timeLeft(int64_t bytesDone, int64_t bytesTotal, std::chrono::steady_clock::time_point startedAt,
                     std::chrono::steady_clock::time_point now) {
  int64_t rate = rateOf(bytesDone, startedAt, now);
  if (rate <= 0 || bytesTotal <= 0) return "calculating...";
  // Ceiling division: 1,000 bytes left at 300 per second gives 4 s. Bytes done beyond the total
  // count as 0 left, giving "0s".
  int64_t secs = (std::max<int64_t>(bytesTotal - bytesDone, 0) + rate - 1) / rate;
  if (secs < 60) return core::Format("%ds", secs);
  // 187 s gives "3m 07s", and 3720 s gives "1h 02m".
  if (secs < 3600) return core::Format("%dm %02ds", secs / 60, secs % 60);
  return core::Format("%dh %02dm", secs / 3600, secs % 3600 / 60);
}

std::string skippedText(int64_t skipped, const std::string& first) {
  if (skipped <= 0) return "";
  return core::Format("%s skipped: %s", entriesText(skipped), oneLine(first));
}

std::string deleteCancelledText(int64_t removed, int64_t total, bool trash) {
  const char* done = trash ? "moved to trash" : "removed";
  if (total < 0) {
    // With an unknown total, nothing removed gives the bare text, otherwise only the removed
    // count.
    if (removed <= 0) return "Delete cancelled";
    return core::Format("Delete cancelled: %s %s %s", core::GroupDigits(removed), core::Plural("entr", removed), done);
  }
  // The noun follows the total, not the removed count: "1,204 of 20,000 entries removed".
  return core::Format("Delete cancelled: %s of %s %s %s", core::GroupDigits(removed), core::GroupDigits(total),
                      core::Plural("entr", total), done);
}

}  // namespace ui
