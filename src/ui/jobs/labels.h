#pragma once
// Words and status texts of file operations and their jobs.
#include <chrono>
#include <cstdint>
#include <string>

#include "fs/copy.h"
#include "ui/jobs/kinds.h"

namespace ui {

// The first letter of every word capitalised.
std::string titleCase(std::string_view s);
// "y" for exactly one, else "ies": "entr" + entrySuffix(n).
const char* entrySuffix(int64_t n);
// "1 entry", "3 entries".
std::string entriesText(int64_t n);

// Status lines of jobs in the background. A copy with a known byte total
// adds its percent.
std::string formatCopyStatus(JobKind kind, const vfs::CopyProgress& p);
std::string formatArchiveStatus(const vfs::CopyProgress& p);
// The stage line of the copy dialog.
std::string progressStageLabel(const vfs::CopyProgress& p, JobKind kind);
// "12.5 MB/s", or "calculating..." until bytes were written and time passed.
std::string transferSpeed(int64_t bytesDone, std::chrono::steady_clock::time_point startedAt,
                          std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// Estimated time left at the average rate so far: "42s", "3m 07s", "1h 02m";
// "calculating..." until a rate is known.
std::string timeLeft(int64_t bytesDone, int64_t bytesTotal, std::chrono::steady_clock::time_point startedAt,
                     std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// The fraction a copy's bar shows: bytes when their total is known, else files.
double copyFraction(const vfs::CopyProgress& p);
// "Delete cancelled: 1,204 of 20,000 entries removed" ("moved to trash" for
// the trash); without the total when it is unknown (total < 0), and just
// "Delete cancelled" when nothing is known to be gone.
std::string deleteCancelledText(int64_t removed, int64_t total, bool trash);
// "N entries skipped: first" when an operation left entries out, else "".
std::string skippedText(int64_t skipped, const std::string& first);

}  // namespace ui
