#pragma once
// Previews of PDF, audio and video files through outside tools (pdftotext,
// pdfinfo, ffprobe), which are run directly, never through a shell.
#include "fs/preview.h"

namespace vfs {

// Each completes the preview started by BuildPreview.
Preview buildPDFPreview(const Entry& entry, const PreviewOptions& options, Preview preview);
Preview buildAudioPreview(const Entry& entry, const PreviewOptions& options, Preview preview);
Preview buildVideoPreview(const Entry& entry, const PreviewOptions& options, Preview preview);

// Colours a text or PDF preview's PlainBody into its Body (preview.cpp): the
// file's own controls made visible first, then only the top lines when the
// options ask for that.
void highlightBody(Preview& p, const std::string& path, const PreviewOptions& options);

}  // namespace vfs
