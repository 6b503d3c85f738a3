/*
 * Builds metadata previews for PDF, audio and video files by running outside tools and shaping
 * their output. Each builder takes the Preview by value, fills Kind, Body, PlainBody and Metadata,
 * and returns it; a missing tool gives a Binary preview with an install hint and a failing one an
 * Error preview. Audio and video go through probe, which runs ffprobe and parses its JSON strictly
 * into a Probe, then turn its text fields into display strings with wholeSeconds, bitrateText and
 * channelsText.
 */
#include "fs/media.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/format.h"
#include "core/process.h"
#include "core/text.h"

namespace vfs {

namespace {

// The facts read from ffprobe's JSON. Missing keys stay empty; keys of the
// wrong type make the whole output unreadable.
struct Probe {
  struct Stream {
    std::string codecType, codecName, sampleRate;
    int64_t channels = 0, width = 0, height = 0;
  };
  // Optional so an absent value can be told apart from an empty string.
  std::optional<std::string> duration, bitRate;
  std::vector<Stream> streams;
};

using json = nlohmann::json;

const char* typeName(const json& v) { return v.type_name(); }

// Missing or null keys succeed and leave out unchanged; any other non-string fails with a message
// naming the path, such as "json: format.duration is number, want string".
core::Status readString(const json& obj, const char* key, const char* where, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) {
    return core::Fail(core::Format("json: %s.%s is %s, want string", where, key, typeName(*it)));
  }
  out = it->get<std::string>();
  return {};
}

// As readString, but only integers pass: a floating-point value such as 2.0 fails.
core::Status readInt(const json& obj, const char* key, const char* where, int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_number_integer()) {
    return core::Fail(core::Format("json: %s.%s is %s, want integer", where, key, typeName(*it)));
  }
  out = it->get<int64_t>();
  return {};
}

core::Result<Probe> parseProbe(const std::string& text) {
  json root;
  try {
    root = json::parse(text);
  } catch (const json::exception& e) {
    return core::Fail(e.what());
  }
  Probe p;
  // A JSON null as the whole output gives an empty Probe rather than an error.
  if (root.is_null()) return p;
  if (!root.is_object()) return core::Fail(core::Format("json: output is %s, want object", typeName(root)));
  if (auto f = root.find("format"); f != root.end() && !f->is_null()) {
    if (!f->is_object()) return core::Fail(core::Format("json: format is %s, want object", typeName(*f)));
    std::string v;
    // readString leaves v empty for a missing key, so presence is checked first; otherwise an
    // absent duration would become an empty string instead of no value.
    bool has = f->contains("duration") && !(*f)["duration"].is_null();
    if (auto st = readString(*f, "duration", "format", v); !st) return core::Fail(st.error());
    if (has) p.duration = v;
    v.clear();
    has = f->contains("bit_rate") && !(*f)["bit_rate"].is_null();
    if (auto st = readString(*f, "bit_rate", "format", v); !st) return core::Fail(st.error());
    if (has) p.bitRate = v;
  }
  if (auto s = root.find("streams"); s != root.end() && !s->is_null()) {
    if (!s->is_array()) return core::Fail(core::Format("json: streams is %s, want array", typeName(*s)));
    for (const json& item : *s) {
      Probe::Stream st;
      // A null stream item still adds an empty Stream.
      if (!item.is_null()) {
        if (!item.is_object()) return core::Fail(core::Format("json: stream is %s, want object", typeName(item)));
        // Each pair binds a key to the field it fills, so one loop reads the three strings and the
        // next the three integers.
        for (auto [key, field] : {std::pair{"codec_type", &st.codecType}, {"codec_name", &st.codecName},
                                  {"sample_rate", &st.sampleRate}}) {
          if (auto r = readString(item, key, "streams[]", *field); !r) return core::Fail(r.error());
        }
        for (auto [key, field] : {std::pair{"channels", &st.channels}, {"width", &st.width},
                                  {"height", &st.height}}) {
          if (auto r = readInt(item, key, "streams[]", *field); !r) return core::Fail(r.error());
        }
      }
      p.streams.push_back(std::move(st));
    }
  }
  return p;
}

// Whole seconds of a decimal number of seconds; nothing when it does not read
// as a finite number of a sane size.
std::optional<int64_t> wholeSeconds(const std::optional<std::string>& text) {
  // Example: "185.46" gives 185, truncated toward zero; "185s", "inf" and values past 1e15 give
  // nothing, keeping the cast to int64_t in range.
  if (!text || text->empty()) return std::nullopt;
  const char* s = text->c_str();
  char* end = nullptr;
  errno = 0;
  const double d = std::strtod(s, &end);
  if (end != s + text->size() || errno == ERANGE || !std::isfinite(d) || std::fabs(d) > 1e15) return std::nullopt;
  return static_cast<int64_t>(d);
}

std::string bitrateText(const std::optional<std::string>& text) {
  if (!text || text->empty()) return {};
  std::string_view s = *text;
  // Reads a whole number, optionally with a leading '+', and shows thousands with the rest
  // dropped: "128000" and "128999" both give "128 kbps"; "128k" gives nothing.
  if (s[0] == '+') s.remove_prefix(1);
  int64_t n = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), n);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || s.empty()) return {};
  return core::Format("%d kbps", n / 1000);
}

// Common layouts get names; anything else, including the 0 of a stream without a channels field,
// shows as a count such as "0 ch".
std::string channelsText(int64_t n) {
  switch (n) {
    case 1: return "mono";
    case 2: return "stereo";
    case 6: return "5.1";
    case 8: return "7.1";
    default: return core::Format("%d ch", n);
  }
}

// ffprobe's facts, or the finished error preview.
// The limits every outside tool of a preview runs under.
core::RunOptions toolOptions(const PreviewOptions& options, size_t limitBytes = 0) {
  core::RunOptions o;
  o.LimitBytes = limitBytes;
  o.Cancel = options.Cancel;
  return o;
}

// Runs ffprobe quietly with JSON output of format and streams; on a run or parse failure it turns
// p into an Error preview, Body and PlainBody alike, and returns nothing so the caller returns p
// as it stands.
std::optional<Probe> probe(const std::string& tool, const Entry& entry, const PreviewOptions& options, Preview& p) {
  auto out = core::RunCapture(
      {tool, "-v", "quiet", "-print_format", "json", "-show_format", "-show_streams", entry.Path}, toolOptions(options));
  if (!out) {
    p.Kind = PreviewKind::Error;
    p.Body = core::Format("ffprobe error:\n\n%s", out.error().Message());
    p.PlainBody = p.Body;
    return std::nullopt;
  }
  auto parsed = parseProbe(*out);
  if (!parsed) {
    p.Kind = PreviewKind::Error;
    p.Body = core::Format("Could not parse ffprobe output:\n\n%s", parsed.error().Message());
    p.PlainBody = p.Body;
    return std::nullopt;
  }
  return std::move(*parsed);
}

}  // namespace

Preview buildPDFPreview(const Entry& entry, const PreviewOptions& options, Preview p) {
  const std::string pdftotext = core::FindTool("pdftotext");
  if (pdftotext.empty()) {
    p.Kind = PreviewKind::Binary;
    p.Body = "PDF file detected.\nInstall poppler-utils (pdftotext) for text preview.";
    p.PlainBody = p.Body;
    return p;
  }
  // The text is capped at MaxPreviewBytes only when that is positive.
  const size_t limit = options.MaxPreviewBytes > 0 ? static_cast<size_t>(options.MaxPreviewBytes) : 0;
  auto text = core::RunCapture({pdftotext, "-layout", "-nopgbrk", entry.Path, "-"}, toolOptions(options, limit));
  if (!text) {
    p.Kind = PreviewKind::Error;
    p.Body = core::Format("pdftotext error:\n\n%s", text.error().Message());
    p.PlainBody = p.Body;
    return p;
  }
  // pdfinfo is optional: if it is missing or fails, the preview simply has no page count.
  if (const std::string pdfinfo = core::FindTool("pdfinfo"); !pdfinfo.empty()) {
    if (auto info = core::RunCapture({pdfinfo, entry.Path}, toolOptions(options))) {
      for (const std::string& line : core::Split(*info, "\n")) {
        // The match ignores case, and what follows the six characters of "pages:" is trimmed, so
        // "Pages:          12" gives "12".
        if (core::AsciiLower(line).starts_with("pages:")) {
          p.Metadata.PageCount = std::string(core::TrimSpace(std::string_view(line).substr(6)));
          break;
        }
      }
    }
  }
  p.Kind = PreviewKind::Pdf;
  p.PlainBody = std::move(*text);
  // HighlightLines is set to 0 on a copy, leaving the caller's options as they were.
  PreviewOptions whole = options;
  whole.HighlightLines = 0;
  highlightBody(p, entry.Path, whole);
  return p;
}

Preview buildAudioPreview(const Entry& entry, const PreviewOptions& options, Preview p) {
  const std::string ffprobe = core::FindTool("ffprobe");
  if (ffprobe.empty()) {
    p.Kind = PreviewKind::Binary;
    p.Body = "Audio file detected.\nInstall ffmpeg (ffprobe) for metadata preview.";
    p.PlainBody = p.Body;
    return p;
  }
  auto facts = probe(ffprobe, entry, options, p);
  if (!facts) return p;
  Metadata& m = p.Metadata;
  if (auto s = wholeSeconds(facts->duration)) m.Duration = core::Format("%d:%02d", *s / 60, *s % 60);
  m.Bitrate = bitrateText(facts->bitRate);
  // Only the first audio stream is described.
  for (const auto& st : facts->streams) {
    if (st.codecType != "audio") continue;
    m.AudioCodec = st.codecName;
    if (!st.sampleRate.empty()) m.SampleRate = st.sampleRate + " Hz";
    m.Channels = channelsText(st.channels);
    break;
  }
  // The duration line is always shown, even when empty, the others only when known; PlainBody
  // lists all five labels regardless.
  std::vector<std::string> lines = {"  Duration: " + m.Duration};
  if (!m.Bitrate.empty()) lines.push_back("  Bitrate:  " + m.Bitrate);
  if (!m.AudioCodec.empty()) lines.push_back("  Codec:    " + m.AudioCodec);
  if (!m.SampleRate.empty()) lines.push_back("  Rate:     " + m.SampleRate);
  if (!m.Channels.empty()) lines.push_back("  Channels: " + m.Channels);
  p.Kind = PreviewKind::Audio;
  p.Body = "\U0001F3B5 Audio File\n\n" + core::Join(lines, "\n");
  p.PlainBody = core::Format("Audio File\n\nDuration: %s\nBitrate: %s\nCodec: %s\nRate: %s\nChannels: %s", m.Duration,
                             m.Bitrate, m.AudioCodec, m.SampleRate, m.Channels);
  return p;
}

Preview buildVideoPreview(const Entry& entry, const PreviewOptions& options, Preview p) {
  const std::string ffprobe = core::FindTool("ffprobe");
  if (ffprobe.empty()) {
    p.Kind = PreviewKind::Binary;
    p.Body = "Video file detected.\nInstall ffmpeg (ffprobe) for metadata preview.";
    p.PlainBody = p.Body;
    return p;
  }
  auto facts = probe(ffprobe, entry, options, p);
  if (!facts) return p;
  Metadata& m = p.Metadata;
  if (auto s = wholeSeconds(facts->duration)) {
    // Under an hour shows as m:ss, longer as h:mm:ss: 185 s gives "3:05" and 3725 s gives
    // "1:02:05".
    m.Duration = *s < 3600 ? core::Format("%d:%02d", (*s % 3600) / 60, *s % 60)
                           : core::Format("%d:%02d:%02d", *s / 3600, (*s % 3600) / 60, *s % 60);
  }
  m.Bitrate = bitrateText(facts->bitRate);
  bool haveAudio = false;
  for (const auto& st : facts->streams) {
    // The first audio stream's codec is kept; each video stream replaces the codec, but Dimensions
    // only when it has a positive size, so a later stream without one keeps the earlier
    // resolution.
    if (st.codecType == "audio" && !haveAudio) {
      m.AudioCodec = st.codecName;
      haveAudio = true;
    } else if (st.codecType == "video") {
      // A later video stream (cover art, say) overrides an earlier one.
      m.VideoCodec = st.codecName;
      if (st.width > 0 && st.height > 0) m.Dimensions = core::Format("%dx%d", st.width, st.height);
    }
  }
  std::vector<std::string> lines = {"  Duration:   " + m.Duration};
  if (!m.Bitrate.empty()) lines.push_back("  Bitrate:    " + m.Bitrate);
  if (!m.VideoCodec.empty()) lines.push_back("  Video:      " + m.VideoCodec);
  if (!m.Dimensions.empty()) lines.push_back("  Resolution: " + m.Dimensions);
  if (!m.AudioCodec.empty()) lines.push_back("  Audio:      " + m.AudioCodec);
  p.Kind = PreviewKind::Video;
  p.Body = "\U0001F3AC Video File\n\n" + core::Join(lines, "\n");
  p.PlainBody = core::Format("Video File\n\nDuration: %s\nBitrate: %s\nVideo: %s\nResolution: %s\nAudio: %s",
                             m.Duration, m.Bitrate, m.VideoCodec, m.Dimensions, m.AudioCodec);
  return p;
}

}  // namespace vfs
