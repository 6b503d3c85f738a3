#pragma once
// Previews of PDF, audio and video files through outside tools (pdftotext,
// pdfinfo, ffprobe), which are run directly, never through a shell.
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "fs/preview.h"

namespace vfs {

// Full path of an executable named `name` on PATH; empty when there is none.
// Relative PATH entries (and empty ones, meaning ".") are not searched: a tool
// must never be picked up from whatever directory the program runs in.
std::string findTool(std::string_view name);

// Runs `program` (a full path) with `args`, standard input and error on
// /dev/null, and returns its standard output. With a limit above 0, reading
// stops once that many bytes are in hand (the tool is then not waited on for
// success). Errors: "exit status 1", "signal: killed", "start <path>: <cause>".
core::Result<std::string> runTool(const std::string& program, const std::vector<std::string>& args,
                                  size_t limit = 0);

// Each completes the preview started by BuildPreview.
Preview buildPDFPreview(const Entry& entry, const PreviewOptions& options, Preview preview);
Preview buildAudioPreview(const Entry& entry, const PreviewOptions& options, Preview preview);
Preview buildVideoPreview(const Entry& entry, const PreviewOptions& options, Preview preview);

}  // namespace vfs
