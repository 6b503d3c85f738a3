#pragma once
// The preview builder: one local entry becomes a Preview (text with colour
// escapes, a directory listing, a picture's facts, media metadata, or a
// message saying why there is nothing to show). Runs in background tasks.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.h"
#include "core/binary.h"
#include "core/error.h"
#include "fs/entry.h"
#include "fs/image.h"
#include "fs/preview_highlight.h"
#include "fs/sgr.h"

namespace vfs {

enum class PreviewKind : uint8_t { Empty, Directory, Text, Image, Pdf, Audio, Video, Binary, Error };

// "empty", "directory", "text", … as log lines spell the kind.
std::string_view PreviewKindName(PreviewKind k);

// The info pane's texts; empty means not applicable.
struct Metadata {
  std::string Path;
  std::string Kind;
  int64_t Size = 0;
  bool SizeKnown = false;
  std::string ModifiedAt;
  std::string CreatedAt;
  std::string Permissions;
  std::string ImageFormat;
  std::string ImageSize;
  std::string Extension;
  std::string Duration;
  std::string Bitrate;
  std::string AudioCodec;
  std::string VideoCodec;
  std::string SampleRate;
  std::string Channels;
  std::string PageCount;
  std::string Dimensions;
};

struct Preview {
  PreviewKind Kind = PreviewKind::Empty;
  std::string Title;
  std::string Body;       // what the pane shows; colour escapes for text
  std::string PlainBody;  // the same without escapes
  // Body colours only its first lines so far; FinishPreview does the rest.
  bool Unfinished = false;
  vfs::Metadata Metadata;
  std::vector<Entry> Entries;  // a directory's whole listing, ".." included
};

struct PreviewOptions {
  bool ShowHidden = false;
  bool DirsFirst = true;
  std::string SortBy = "name";
  bool SortReverse = false;
  int64_t MaxPreviewBytes = 65536;
  int DirectoryPreviewLimit = 80;
  bool HumanReadableSize = true;
  std::string ThemeName;
  bool UseNerdIcons = false;
  int ImagePreviewWidth = 0;   // carried for the image overlay, unused here
  int ImagePreviewHeight = 0;  // carried for the image overlay, unused here
  // Above 0: a text longer than this many lines gets only them highlighted,
  // the rest plain and the preview marked Unfinished, so that the top can be
  // shown before the whole file is highlighted.
  size_t HighlightLines = 0;
  // A glance: of a text only the top `HighlightLines` lines are read, left
  // uncoloured, and the preview marked Unfinished, so that a run of moves
  // shows each passing file for little more than reading its start. A build
  // without Glance gives the rest (FinishPreview cannot).
  bool Glance = false;
  // Called before a directory is listed or an outside tool runs; false
  // abandons the build, once its Cancel token is set (BuildPreviewContext
  // then reports it cancelled).
  std::function<bool()> BeforeSlowWork;
  // Stops the outside tools and the highlighting of a build that is no longer
  // wanted (they are killed at once); BuildPreviewContext sets it.
  core::CancelToken Cancel;
};

// Never fails: every failure is a preview of kind "error" saying what failed.
// Outside tools run only on regular files and at most a few seconds each.
Preview BuildPreview(const Entry& entry, const PreviewOptions& options);

// BuildPreview for a build that may be superseded: once ctx is cancelled, any
// outside tool it runs is killed and reaped, and the result is the
// cancellation error (core::IsCancelled) instead of a preview.
core::Result<Preview> BuildPreviewContext(const core::CancelToken& ctx, const Entry& entry,
                                          PreviewOptions options);

// Highlights all of an Unfinished preview's text. False when cancel stopped it
// first (the preview is then left as it was).
bool FinishPreview(Preview& p, std::string_view themeName, const core::CancelToken& cancel);

// A file's own bytes as plain text: escape and other control characters (C0
// but tab and line feed, DEL, C1) become visible placeholders, and invalid
// UTF-8 becomes U+FFFD, so only the highlighter's colours ever apply.
std::string visibleControls(std::string_view text);
bool hasControls(std::string_view text);

struct DirectoryPreview {
  std::string Text;
  std::vector<Entry> Entries;
};

// The listing text (at most DirectoryPreviewLimit rows and a closing "…") and
// the whole listing.
DirectoryPreview buildDirectoryPreview(const std::string& path, const PreviewOptions& options);

// The binary rule lives in core, where the remote search uses it too.
using core::IsBinarySample;

// The icon of an entry in listing text: a Nerd Font glyph or "[T]"-style text.
std::string previewIcon(bool nerd, const Entry& entry);

}  // namespace vfs
