#pragma once
// The bodies of the jobs: each runs on its own worker thread, touches nothing
// of the model, puts progress messages and exactly one end message into its
// queue, and stops early when its token is cancelled.
#include <string>
#include <vector>

#include "core/cancel.h"
#include "fs/copy.h"
#include "ui/jobs/jobs.h"

namespace ui {

// Each takes the job's record as it was started: what to do, and the id and
// kind its messages carry.
void runCopyJob(const Job& j, const core::CancelToken& ctx, JobQueue& q);  // copies or moves
void runArchiveJob(const Job& j, const core::CancelToken& ctx, JobQueue& q);
void runExtractJob(const Job& j, const core::CancelToken& ctx, JobQueue& q);
void runDeleteJob(const Job& j, const core::CancelToken& ctx, JobQueue& q);  // trashes or deletes
// Extracts an archive into a new "duet-archive-*" directory under the
// temporary directory; on failure or cancel the directory is removed again.
void runArchiveOpenJob(const Job& j, const core::CancelToken& ctx, JobQueue& q);

}  // namespace ui
