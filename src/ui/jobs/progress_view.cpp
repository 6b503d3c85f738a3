// The progress dialogs: stage and counts, a bar with its percent, the keys.
#include "ui/jobs/progress_view.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/format.h"
#include "fs/entry.h"
#include "ui/draw/modal.h"
#include "ui/draw/textcut.h"
#include "ui/jobs/labels.h"

namespace ui {

namespace {
// The key hint at the foot of both dialog layouts.
constexpr std::string_view kProgressNote = "Background / b, Cancel / c";

// A modal width of 80 gives 74 inner columns; below 9 the inner width is fixed at 2.
int innerWidth(int a) { return a < 9 ? 2 : a - 6; }

std::string filesText(const vfs::CopyProgress& p) {
  // The total shows only when known and at least 1; otherwise it is "?".
  if (!p.TotalsKnown || p.FilesTotal < 1) return core::Format("%d / ?", p.FilesDone);
  return core::Format("%d / %d", p.FilesDone, p.FilesTotal);
}

// Files done; with bytes, their size and speed, and with left the time left.
void countLines(std::vector<tui::Block>& lines, const Job& job, bool bytes, bool left, int w, const Colors& p) {
  const vfs::CopyProgress& pr = job.progress;
  lines.push_back(renderProgressStatLine("Files:", filesText(pr), w, p));
  // Transfers pass bytes when their byte total is known; the archive-lane dialog passes it only
  // for an Archive job.
  if (!bytes) return;
  lines.push_back(renderProgressStatLine(
      "Size:", core::Format("%s / %s", vfs::HumanSize(pr.BytesDone), vfs::HumanSize(pr.BytesTotal)), w, p));
  lines.push_back(renderProgressStatLine("Speed:", transferSpeed(pr.BytesDone, job.startedAt), w, p));
  // Only transfers ask for the time left.
  if (!left) return;
  lines.push_back(renderProgressStatLine("Left:", timeLeft(pr.BytesDone, pr.BytesTotal, job.startedAt), w, p));
}
}  // namespace

tui::Block renderProgressStatLine(std::string_view label, std::string_view value, int w, const Colors& p) {
  tui::Block b = blankLine(w, p);
  // The label column is the label's width plus one, at least 8 and at most w: "Files:" (6) and
  // "Target:" (7) both get 8.
  int lw = std::min(std::max(cellWidth(label) + 1, 8), w);
  b.PutText(0, 0, label, sty(p.FooterKey, p.Panel, true), lw);
  // Values are mostly paths: their middle goes, the name at the end stays.
  if (w - lw > 0) b.PutText(lw, 0, truncateMiddle(value, w - lw), sty(p.Text, p.Panel), w - lw);
  return b;
}

tui::Block renderProgressBar(int b, double f, const Colors& p) {
  // Negative or NaN fractions draw an empty bar; fractions above 1 are capped below.
  if (f < 0 || std::isnan(f)) f = 0;
  b = std::max(b, 10);
  // The filled count is truncated: a 40-cell bar at 0.37 fills 14 cells.
  int filled = std::clamp(static_cast<int>(b * std::min(f, 1.0)), 0, b);
  tui::Block bar(b, 1, sty(p.ProgressEmpty, p.Panel));
  std::string full, empty;
  // The filled and empty runs are built separately so each can be written in its own style.
  for (int i = 0; i < filled; ++i) full += "█";
  for (int i = filled; i < b; ++i) empty += "░";
  bar.PutText(0, 0, full, sty(p.ProgressFill, p.Panel));
  bar.PutText(filled, 0, empty, sty(p.ProgressEmpty, p.Panel));
  return bar;
}

tui::Block renderProgressBarLine(int w, double f, const Colors& p) {
  // The side margin is w/8, at least 6: w = 74 gives a margin of 9 and a bar of 56.
  int s = std::max(w / 8, 6);
  int b = std::max(w - 2 * s, 10);
  tui::Block line = blankLine(w, p);
  line.Blit(renderProgressBar(b, f, p), s, 0);  // clipped to w
  return line;
}

tui::Block renderProgressPercentLine(int w, double f, const Colors& p) {
  // Prints f×100 with no decimals, e.g. 0.25 gives "25%"; this value is not clamped.
  return textLine(core::Format("%.0f%%", f * 100), w, sty(p.Info, p.Panel, true), p);
}

namespace {
// A transfer: where it goes, and its bytes' speed and time left once known.
tui::Block transferLines(int a, const Job& job, const Styles& s) {
  const Colors& p = s.c;
  const int w = innerWidth(a);
  const vfs::CopyProgress& pr = job.progress;
  // The size, speed and left lines need a known, positive byte total.
  const bool bytes = pr.TotalsKnown && pr.BytesTotal > 0;
  std::vector<tui::Block> lines;
  lines.push_back(textLine(jobWords(job.kind).title, w, sty(p.Accent, p.Panel, true), p));
  lines.push_back(blankLine(w, p));
  lines.push_back(renderProgressStatLine("Stage:", progressStageLabel(pr, job.kind), w, p));
  lines.push_back(renderProgressStatLine("Target:", job.target, w, p));
  lines.push_back(blankLine(w, p));
  countLines(lines, job, bytes, true, w, p);
  // The bar and percent appear only once some total is known; before that the dialog shows only
  // counts.
  if (bytes || (pr.TotalsKnown && pr.FilesTotal >= 1)) {
    double f = copyFraction(pr);
    lines.push_back(blankLine(w, p));
    lines.push_back(renderProgressBarLine(w, f, p));
    lines.push_back(renderProgressPercentLine(w, f, p));
  }
  lines.push_back(blankLine(w, p));
  lines.push_back(renderModalNoteLine(kProgressNote, w, p));
  return boxModal(lines, w, p);
}

// An archive, an extraction or a delete: the bar first; an archive's bar
// counts bytes, the others' files.
tui::Block archiveLines(int a, const Job& job, const Styles& s) {
  const Colors& p = s.c;
  const int w = innerWidth(a);
  const vfs::CopyProgress& pr = job.progress;
  // An archive measures progress by bytes, and the other kinds in this lane by files.
  const bool archive = job.kind == JobKind::Archive;
  double f = 0;
  if (pr.TotalsKnown) {
    int64_t done = archive ? pr.BytesDone : pr.FilesDone;
    int64_t total = archive ? pr.BytesTotal : pr.FilesTotal;
    // An unknown or zero total leaves f at 0, so the bar is empty and the percent reads "0%".
    if (total >= 1) f = static_cast<double>(done) / static_cast<double>(total);
  }
  const JobWords& words = jobWords(job.kind);
  // Only a truly empty stage falls back here; a whitespace stage is shown as it is.
  const std::string stage = pr.Stage.empty() ? std::string(words.stage) : pr.Stage;
  std::vector<tui::Block> lines;
  lines.push_back(textLine(words.title, w, sty(p.Accent, p.Panel, true), p));
  lines.push_back(blankLine(w, p));
  lines.push_back(renderProgressBarLine(w, f, p));
  lines.push_back(blankLine(w, p));
  lines.push_back(renderProgressPercentLine(w, f, p));
  lines.push_back(renderProgressStatLine("Stage:", stage, w, p));
  lines.push_back(blankLine(w, p));
  countLines(lines, job, archive, false, w, p);
  lines.push_back(blankLine(w, p));
  lines.push_back(renderModalNoteLine(kProgressNote, w, p));
  return boxModal(lines, w, p);
}

}  // namespace

tui::Block renderProgressModal(int a, const Job& job, const Styles& s) {
  // Copy and Move get the transfer layout; every other kind, Open included, gets the archive-lane
  // layout.
  return laneOf(job.kind) == JobLane::Transfer ? transferLines(a, job, s) : archiveLines(a, job, s);
}

}  // namespace ui
