#pragma once
// Previews of PDF, audio and video files through outside tools (pdftotext,
// pdfinfo, ffprobe), which are run directly, never through a shell.
#include "fs/preview.h"

namespace vfs {

// Each completes the preview started by BuildPreview.
Preview buildPDFPreview(const Entry& entry, const PreviewOptions& options, Preview preview);
Preview buildAudioPreview(const Entry& entry, const PreviewOptions& options, Preview preview);
Preview buildVideoPreview(const Entry& entry, const PreviewOptions& options, Preview preview);

}  // namespace vfs
