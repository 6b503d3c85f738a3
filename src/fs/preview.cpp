#include "fs/preview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/error.h"
#include "core/file.h"
#include "core/format.h"
#include "core/text.h"
#include "fs/media.h"
#include "fs/scan.h"

namespace vfs {

std::string_view PreviewKindName(PreviewKind k) {
  switch (k) {
    case PreviewKind::Empty: return "empty";
    case PreviewKind::Directory: return "directory";
    case PreviewKind::Text: return "text";
    case PreviewKind::Image: return "image";
    case PreviewKind::Pdf: return "pdf";
    case PreviewKind::Audio: return "audio";
    case PreviewKind::Video: return "video";
    case PreviewKind::Binary: return "binary";
    case PreviewKind::Error: return "error";
  }
  return "empty";
}

namespace {

Preview failed(Preview p, std::string_view format, const core::Error& err) {
  p.Kind = PreviewKind::Error;
  p.Body = core::Format(format, err.Message());
  p.PlainBody = p.Body;
  return p;
}

// Up to `limit` bytes from the start of fd. A pipe or device with nothing to
// give right now counts as ended, so a preview never waits on a writer.
core::Result<std::string> readHead(int fd, const std::string& path, int64_t limit) {
  std::string buf;
  if (limit <= 0) return buf;
  const size_t want = static_cast<size_t>(limit);
  while (buf.size() < want) {
    const size_t chunk = std::min<size_t>(want - buf.size(), 1 << 16);
    const size_t at = buf.size();
    buf.resize(at + chunk);
    ssize_t n = ::read(fd, buf.data() + at, chunk);
    if (n < 0 && errno == EINTR) {
      buf.resize(at);
      continue;
    }
    if (n < 0) {
      const int err = errno;
      buf.resize(at);
      if (err == EAGAIN) break;
      return core::Fail(core::OsError("read", path, err));
    }
    buf.resize(at + static_cast<size_t>(n));
    if (n == 0) break;
  }
  return buf;
}

std::string expandTabs(std::string s) {
  if (s.find('\t') == std::string::npos) return s;
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\t') {
      out += "    ";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string padRight(std::string_view s, size_t width) {
  std::string out(s);
  const size_t n = core::Utf8Length(s);
  if (n < width) out.append(width - n, ' ');
  return out;
}

}  // namespace

namespace {
bool isControl(char32_t cp) {
  return (cp < 0x20 && cp != '\t' && cp != '\n') || cp == 0x7f || (cp >= 0x80 && cp < 0xa0);
}
}  // namespace

namespace {
// Whether any of the 8 bytes at p is below 0x20, 0x7f or above.
bool wordHasNonPrintable(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  const uint64_t below = (w - ones * 0x20) & ~w;  // high bit where a byte < 0x20 (or >= 0x80)
  const uint64_t del = w ^ (ones * 0x7f);
  const uint64_t isDel = (del - ones) & ~del;  // high bit where a byte == 0x7f
  return ((below | isDel | w) & highs) != 0;
}
}  // namespace

bool hasControls(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    // Eight plain ASCII characters at a time, the common case.
    if (i + 8 <= text.size() && !wordHasNonPrintable(text.data() + i)) {
      i += 8;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f) {
      ++i;
      continue;
    }
    char32_t cp = 0;
    size_t n = core::DecodeRune(text.substr(i), &cp);
    if (cp == 0xfffd && n == 1 && c >= 0x80) return true;
    if (isControl(cp) && !(cp == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) return true;
    i += n;
  }
  return false;
}

std::string visibleControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    size_t n = core::DecodeRune(text.substr(i), &cp);
    if (cp == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += '\r';  // a line end; splitting lines drops it
    } else if (cp < 0x20 && cp != '\t' && cp != '\n') {
      out += core::EncodeRune(0x2400 + cp);  // the Control Pictures block: ␛, ␀, ␍ …
    } else if (cp == 0x7f) {
      out += "\u2421";  // ␡
    } else if (isControl(cp)) {
      out += "\uFFFD";  // C1
    } else {
      out.append(text.substr(i, n));
      if (cp == 0xfffd && n == 1) out.replace(out.size() - 1, 1, "\uFFFD");
    }
    i += n;
  }
  return out;
}

namespace {

// Where the line after the first `lines` lines begins; npos when the text
// has no more than that many lines.
size_t afterLines(std::string_view text, size_t lines) {
  size_t at = 0;
  for (size_t i = 0; i < lines && at != std::string_view::npos; ++i) {
    at = text.find('\n', at);
    if (at != std::string_view::npos) ++at;
  }
  return at;
}

// Colours PlainBody into Body: its first `lines` lines (all when 0), the rest
// left plain with the preview Unfinished. False when cancel stopped it.
bool colourBody(Preview& p, const std::string& path, std::string_view theme, size_t lines,
                const core::CancelToken& cancel) {
  // Where the lines left plain begin.
  const size_t rest = lines > 0 ? afterLines(p.PlainBody, lines) : std::string::npos;
  const bool head = rest != std::string::npos && rest < p.PlainBody.size();
  auto out = highlightLines(path, p.PlainBody, theme, head ? lines : 0, cancel);
  if (!out) {
    if (cancel.Cancelled()) return false;
    p.Body = p.PlainBody;  // nothing to colour
    p.Unfinished = false;
    return true;
  }
  p.Body = std::move(*out);
  p.Unfinished = head;
  if (head) {
    p.Body += '\n';
    p.Body.append(p.PlainBody, rest);
  }
  return true;
}

}  // namespace

void highlightBody(Preview& p, const std::string& path, const PreviewOptions& options) {
  if (hasControls(p.PlainBody)) p.PlainBody = visibleControls(p.PlainBody);
  // Cancelled: the build is dropped, plain text will do.
  if (options.Glance || !colourBody(p, path, options.ThemeName, options.HighlightLines, options.Cancel)) {
    p.Body = p.PlainBody;
    p.Unfinished = options.Glance;
  }
}

bool FinishPreview(Preview& p, std::string_view themeName, const core::CancelToken& cancel) {
  if (!p.Unfinished) return true;
  return colourBody(p, p.Metadata.Path, themeName, 0, cancel);
}

std::string previewIcon(bool nerd, const Entry& entry) {
  const std::string_view cat = entry.Category();
  struct Icon {
    std::string_view category;
    char32_t glyph;
    const char* ascii;
  };
  static constexpr Icon icons[] = {
      {"text", 0xF0219, "[T]"},      {"image", 0xF02E9, "[I]"},     {"config", 0xE615, "[C]"},
      {"archive", 0xF410, "[A]"},    {"directory", 0xF07B, "[D]"},  {"executable", 0xF018D, "[X]"},
  };
  for (const Icon& i : icons) {
    if (i.category == cat) return nerd ? core::EncodeRune(i.glyph) : i.ascii;
  }
  return nerd ? core::EncodeRune(0xF0214) : "[F]";
}

DirectoryPreview buildDirectoryPreview(const std::string& path, const PreviewOptions& options) {
  DirectoryPreview out;
  auto listed = ListDir(path, options.ShowHidden, options.DirsFirst, options.SortBy, options.SortReverse);
  if (!listed) {
    out.Text = core::Format("Could not list directory:\n\n%s", listed.error().Message());
    return out;
  }
  out.Entries = std::move(*listed);
  if (out.Entries.empty()) {
    out.Text = "Directory is empty.";
    return out;
  }
  const size_t limit = options.DirectoryPreviewLimit > 0 ? static_cast<size_t>(options.DirectoryPreviewLimit) : 0;
  size_t lines = 0;
  std::string text;
  for (const Entry& e : out.Entries) {
    if (e.IsParent) continue;
    if (lines >= limit) break;
    std::string size;
    if (!e.IsDir) size = options.HumanReadableSize ? HumanSize(e.Size) : std::to_string(e.Size);
    if (lines) text.push_back('\n');
    text += core::Format("%s %s %12s %s", previewIcon(options.UseNerdIcons, e), padRight(e.DisplayName(), 36),
                         size, ShortTime(e.ModifiedAt));
    // The closing mark appears as soon as the limit is reached, even when
    // nothing was left out.
    if (++lines == limit) text += "\n…";
  }
  out.Text = std::move(text);
  return out;
}

Preview BuildPreview(const Entry& entry, const PreviewOptions& options) {
  Preview p;
  p.Title = entry.DisplayName();
  p.Metadata.Path = entry.Path;
  p.Metadata.Kind = kindLabel(entry);
  p.Metadata.Permissions = Permissions(entry.Mode);
  p.Metadata.ModifiedAt = ShortTime(entry.ModifiedAt);
  p.Metadata.CreatedAt = entry.CreatedKnown ? ShortTime(entry.CreatedAt) : "n/a";
  p.Metadata.Extension = entry.Extension;

  if (entry.IsDir || entry.IsParent) {
    if (options.BeforeSlowWork && !options.BeforeSlowWork()) return p;
    p.Kind = PreviewKind::Directory;
    p.Metadata.Size = entry.Size;
    p.Metadata.SizeKnown = entry.DirSizeKnown;
    DirectoryPreview dir = buildDirectoryPreview(entry.Path, options);
    p.Body = std::move(dir.Text);
    p.PlainBody = p.Body;
    p.Entries = std::move(dir.Entries);
    return p;
  }

  p.Metadata.Size = entry.Size;
  p.Metadata.SizeKnown = true;
  // Non-blocking, so that a named pipe without a writer cannot hang the
  // preview task; regular files are unaffected.
  core::UniqueFd fd(::open(entry.Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.Valid()) return failed(std::move(p), "Could not open file:\n\n%s", core::OsError("open", entry.Path, errno));
  // A glance reads about what its lines take.
  const int64_t limit = options.Glance ? std::min<int64_t>(options.MaxPreviewBytes,
                                                           std::max<int64_t>(4096, options.HighlightLines * 256))
                                       : options.MaxPreviewBytes;
  auto head = readHead(fd.Get(), entry.Path, limit);
  if (!head) return failed(std::move(p), "Could not read preview:\n\n%s", head.error());
  std::string& bytes = *head;

  struct stat st{};
  const bool regular = ::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode);
  if (DetectedImage img = detectImageInFile(bytes, fd.Get()); img.IsImage) {
    p.Kind = PreviewKind::Image;
    p.Metadata.ImageFormat = img.Format;
    p.Metadata.ImageSize = img.Size;
    return p;
  }
  fd.Reset();

  // Outside tools only get regular files: a pipe or device named like a PDF
  // would leave them waiting for ever.
  const std::string lowerExt = regular ? core::AsciiLower(entry.Extension) : std::string();
  const bool tool = IsPdfExtension(lowerExt) || IsAudioExtension(lowerExt) || IsVideoExtension(lowerExt);
  if (tool && options.BeforeSlowWork && !options.BeforeSlowWork()) return p;
  if (IsPdfExtension(lowerExt)) return buildPDFPreview(entry, options, std::move(p));
  if (IsAudioExtension(lowerExt)) return buildAudioPreview(entry, options, std::move(p));
  if (IsVideoExtension(lowerExt)) return buildVideoPreview(entry, options, std::move(p));

  if (IsBinarySample(bytes)) {
    p.Kind = PreviewKind::Binary;
    p.Body = "Binary file detected.\n\nSafe inline preview is disabled for this file type.";
    p.PlainBody = p.Body;
    return p;
  }
  p.PlainBody = expandTabs(std::move(bytes));
  if (options.Glance && options.HighlightLines > 0) {
    // The glance ends with its last line, without that line's break.
    if (size_t rest = afterLines(p.PlainBody, options.HighlightLines); rest != std::string::npos)
      p.PlainBody.resize(rest - 1);
  }
  highlightBody(p, entry.Path, options);
  p.Kind = PreviewKind::Text;
  return p;
}

core::Result<Preview> BuildPreviewContext(const core::CancelToken& ctx, const Entry& entry,
                                          PreviewOptions options) {
  if (ctx.Cancelled()) return core::Fail(core::Cancelled());
  options.Cancel = ctx;
  Preview p = BuildPreview(entry, options);
  if (ctx.Cancelled()) return core::Fail(core::Cancelled());
  return p;
}

}  // namespace vfs
