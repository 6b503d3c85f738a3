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

struct CopyJobSpec {
  int id = 0;
  int kind = 0;  // fileop::Copy or fileop::Move
  std::vector<std::string> sources;
  std::string targetDir;
  bool overwrite = false;
};

void runCopyJob(const CopyJobSpec& spec, const core::CancelToken& ctx, JobQueue& q);
void runArchiveJob(int id, const std::vector<std::string>& sources, const std::string& target,
                   const core::CancelToken& ctx, JobQueue& q);
void runExtractJob(int id, const std::string& archive, const std::string& targetDir, const core::CancelToken& ctx,
                   JobQueue& q);
void runDeleteJob(int id, int kind, const std::vector<std::string>& sources, const core::CancelToken& ctx,
                  JobQueue& q);
// Extracts an archive into a new "duet-archive-*" directory under the
// temporary directory; on failure or cancel the directory is removed again.
void runArchiveOpenJob(int id, const std::string& archive, const core::CancelToken& ctx, JobQueue& q);

}  // namespace ui
