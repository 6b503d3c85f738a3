/*
 * Checks previews of PDF, audio and video files made with the external tools pdftotext, pdfinfo
 * and ffprobe. The suite makes its media once, in a temporary directory named by process id, using
 * ffmpeg and a hand-written PDF. A test can point PATH at a directory holding fake tools made by
 * fakeTool, which print chosen output and exit with a chosen status, so parsing and error paths
 * can be tested without real media quirks. entry() takes each Entry from a real ListDir listing,
 * so the preview sees the same fields a listing gives it. The last test checks FIFOs, time limits,
 * cancellation and that each started tool process ends.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/scoped_env.h"
#include "core/cancel.h"
#include "core/process.h"
#include "fs/media.h"
#include "fs/scan.h"

namespace fs = std::filesystem;

namespace {

// A one-page PDF written by hand: enough for pdftotext and pdfinfo.
std::string minimalPdf(const std::string& text) {
  // The text goes into a PDF string literal unescaped, so it must not contain parentheses or
  // backslashes.
  std::string content = "BT /F1 24 Tf 72 700 Td (" + text + ") Tj ET";
  // Objects are numbered from 1 by their position, which the "2 0 R" style references depend on;
  // /Length must be the exact size of the stream content.
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objs.size(); ++i) {
    // The cross-reference table needs the byte offset where each object starts.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  // The count is one more than the objects because entry 0 is the free-list head.
  pdf += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[32];
    // Each entry is exactly 20 bytes: a 10-digit offset, a space, the 5-digit generation, a space,
    // "n", a space and a newline.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  // startxref gives the byte offset of the "xref" keyword.
  pdf += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

class MediaTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps concurrent runs apart; remove_all clears anything a crashed run left
    // behind.
    dir_ = fs::temp_directory_path() / ("duet-media-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "fake");
    std::ofstream(dir_ / "doc.pdf", std::ios::binary) << minimalPdf("Hello duet preview");
    std::ofstream(dir_ / "broken.pdf") << "this is not a pdf";
    std::ofstream(dir_ / "broken.mp3") << "this is not audio";
    // FindTool gives an empty string when the tool is not found.
    const std::string ffmpeg = core::FindTool("ffmpeg");
    ASSERT_FALSE(ffmpeg.empty()) << "ffmpeg is needed to make the test media";
    auto make = [&](std::vector<std::string> args) {
      // -y overwrites existing outputs and -nostdin keeps ffmpeg from reading the terminal.
      args.insert(args.begin(), {ffmpeg, "-hide_banner", "-nostdin", "-y"});
      auto r = core::RunCapture(args);
      ASSERT_TRUE(r) << r.error().Message();
    };
    const std::string d = dir_.string();
    // Two seconds of 16-bit stereo at 44100 Hz: 44100 × 2 × 16 = 1411200 bit/s, which the wav
    // preview shows as 1411 kbps.
    make({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-ac", "2", "-ar", "44100", d + "/tone.wav"});
    make({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-ac", "1", "-c:a", "libmp3lame", "-b:a", "64k",
          d + "/tone.mp3"});
    make({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-f", "lavfi", "-i",
          "sine=duration=1", "-c:v", "mpeg4", "-c:a", "aac", "-shortest", d + "/clip.mp4"});
    // A second video stream after the first, as cover art would be.
    make({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-f", "lavfi", "-i",
          "testsrc=size=32x16:rate=10:duration=1", "-map", "0", "-map", "1", "-c:v", "mpeg4",
          d + "/two.mkv"});
    fs::copy_file(dir_ / "clip.mp4", dir_ / "novoice.ogg");
    // A video-only MP4 under a ".flac" name: it is previewed as audio, yet it has no audio stream.
    make({"-i", d + "/clip.mp4", "-an", "-c:v", "copy", "-f", "mp4", d + "/silent.flac"});
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static vfs::Entry entry(const std::string& name) {
    // A fresh listing on each call, so files made mid-test, such as the FIFOs, are found.
    auto listed = vfs::ListDir(dir_.string(), true, true, "name", false);
    EXPECT_TRUE(listed);
    for (const auto& e : *listed) {
      if (e.Name == name) return e;
    }
    ADD_FAILURE() << "no entry " << name;
    // After recording the failure a default entry is returned, so the test goes on.
    return {};
  }

  // A stand-in tool on a PATH of its own that prints `output`.
  static std::string fakeTool(const std::string& name, const std::string& output, int status = 0) {
    // The output is kept in its own file and printed with cat, so any bytes reach the caller
    // without shell quoting.
    const fs::path data = dir_ / "fake" / (name + ".out");
    std::ofstream(data, std::ios::binary) << output;
    const fs::path script = dir_ / "fake" / name;
    std::ofstream(script) << "#!/bin/sh\n/bin/cat '" << data.string() << "'\nexit " << status << "\n";
    fs::permissions(script, fs::perms::owner_all);
    // The returned directory is meant to be the whole PATH, so only the tools in it are found.
    return (dir_ / "fake").string();
  }

  static inline fs::path dir_;
};

TEST_F(MediaTest, PdfThroughPoppler) {
  vfs::Entry e = entry("doc.pdf");
  auto p = vfs::BuildPreview(e, {});
  EXPECT_EQ(p.Kind, vfs::PreviewKind::Pdf);
  EXPECT_NE(p.PlainBody.find("Hello duet preview"), std::string::npos) << p.PlainBody;
  EXPECT_EQ(p.Metadata.PageCount, "1");
  EXPECT_EQ(p.Metadata.Kind, "pdf");
  EXPECT_EQ(p.Title, "doc.pdf");

  vfs::PreviewOptions small;
  small.MaxPreviewBytes = 5;
  // MaxPreviewBytes cuts the extracted text to 5 bytes.
  EXPECT_EQ(vfs::BuildPreview(e, small).PlainBody.size(), 5u);

  auto broken = vfs::BuildPreview(entry("broken.pdf"), {});
  EXPECT_EQ(broken.Kind, vfs::PreviewKind::Error);
  EXPECT_EQ(broken.Body, "pdftotext error:\n\nexit status 1");
  EXPECT_EQ(broken.PlainBody, broken.Body);
}

TEST_F(MediaTest, AudioAndVideoThroughFfprobe) {
  auto wav = vfs::BuildPreview(entry("tone.wav"), {});
  EXPECT_EQ(wav.Kind, vfs::PreviewKind::Audio);
  // Body has the icon and aligned, indented fields; PlainBody below drops the icon, the indent and
  // the alignment.
  EXPECT_EQ(wav.Body,
            "\U0001F3B5 Audio File\n\n  Duration: 0:02\n  Bitrate:  1411 kbps\n  Codec:    pcm_s16le\n"
            "  Rate:     44100 Hz\n  Channels: stereo");
  EXPECT_EQ(wav.PlainBody,
            "Audio File\n\nDuration: 0:02\nBitrate: 1411 kbps\nCodec: pcm_s16le\nRate: 44100 Hz\nChannels: stereo");

  auto mp3 = vfs::BuildPreview(entry("tone.mp3"), {});
  EXPECT_EQ(mp3.Kind, vfs::PreviewKind::Audio);
  EXPECT_EQ(mp3.Metadata.AudioCodec, "mp3");
  EXPECT_EQ(mp3.Metadata.Channels, "mono");
  EXPECT_EQ(mp3.Metadata.Duration, "0:01");

  auto clip = vfs::BuildPreview(entry("clip.mp4"), {});
  EXPECT_EQ(clip.Kind, vfs::PreviewKind::Video);
  EXPECT_EQ(clip.Metadata.VideoCodec, "mpeg4");
  EXPECT_EQ(clip.Metadata.Dimensions, "64x48");
  EXPECT_EQ(clip.Metadata.AudioCodec, "aac");
  EXPECT_EQ(clip.Metadata.Duration, "0:01");
  EXPECT_EQ(clip.Body.rfind("\U0001F3AC Video File\n\n  Duration:   0:01\n  Bitrate:    ", 0), 0u) << clip.Body;
  EXPECT_NE(clip.Body.find("\n  Video:      mpeg4\n  Resolution: 64x48\n  Audio:      aac"), std::string::npos);

  auto two = vfs::BuildPreview(entry("two.mkv"), {});
  // The size comes from the second video stream, not the first.
  EXPECT_EQ(two.Metadata.Dimensions, "32x16");

  // An "audio" file holding only video shows the duration and bit rate alone.
  auto silent = vfs::BuildPreview(entry("silent.flac"), {});
  EXPECT_EQ(silent.Kind, vfs::PreviewKind::Audio);
  // With no audio stream there is no Codec line, only duration and bit rate.
  EXPECT_EQ(silent.Body.find("Codec"), std::string::npos) << silent.Body;
  EXPECT_EQ(silent.Body.rfind("\U0001F3B5 Audio File\n\n  Duration: 0:01\n  Bitrate:  ", 0), 0u) << silent.Body;

  auto broken = vfs::BuildPreview(entry("broken.mp3"), {});
  EXPECT_EQ(broken.Kind, vfs::PreviewKind::Error);
  EXPECT_EQ(broken.Body, "ffprobe error:\n\nexit status 1");
}

TEST_F(MediaTest, MissingToolsGiveInstallationAdvice) {
  // An empty directory as PATH means no tool is found, and each kind of file falls back to a
  // Binary preview with installation advice.
  const std::string empty = (dir_ / "empty-path").string();
  fs::create_directories(empty);
  testutil::ScopedEnv path("PATH", empty);
  struct Case {
    const char* name;
    const char* body;
  } cases[] = {
      {"doc.pdf", "PDF file detected.\nInstall poppler-utils (pdftotext) for text preview."},
      {"tone.wav", "Audio file detected.\nInstall ffmpeg (ffprobe) for metadata preview."},
      {"clip.mp4", "Video file detected.\nInstall ffmpeg (ffprobe) for metadata preview."},
  };
  for (const auto& c : cases) {
    auto p = vfs::BuildPreview(entry(c.name), {});
    EXPECT_EQ(p.Kind, vfs::PreviewKind::Binary) << c.name;
    EXPECT_EQ(p.Body, c.body);
    EXPECT_EQ(p.PlainBody, c.body);
    EXPECT_EQ(p.Metadata.PageCount, "");
  }
}

// Worked readings: 245.9 s gives 4:05 with the fraction dropped; 320000 bit/s gives 320 kbps and
// 999 gives 0 kbps; 6 and 8 channels read 5.1 and 7.1; audio durations stay in minutes (75:00)
// while video adds hours (1:15:00); the first audio stream wins; unknown keys are ignored.
TEST_F(MediaTest, FfprobeOutputReadings) {
  struct Case {
    const char* json;
    const char* duration;
    const char* bitrate;
    const char* codec;
    const char* rate;
    const char* channels;
    const char* videoDuration;
  } cases[] = {
      {R"({"format":{"duration":"245.9","bit_rate":"320000"},
           "streams":[{"codec_type":"audio","codec_name":"mp3","sample_rate":"48000","channels":2},
                      {"codec_type":"audio","codec_name":"aac","sample_rate":"8000","channels":1}]})",
       "4:05", "320 kbps", "mp3", "48000 Hz", "stereo", "4:05"},
      {R"({"format":{"duration":"4500.2","bit_rate":"999"},"streams":[{"codec_type":"audio","channels":6}]})",
       "75:00", "0 kbps", "", "", "5.1", "1:15:00"},
      {R"({"format":{"duration":"3725"},"streams":[{"codec_type":"audio","channels":8,"sample_rate":""}]})",
       "62:05", "", "", "", "7.1", "1:02:05"},
      {R"({"format":{"duration":"59.99","bit_rate":"n/a"},"streams":[{"codec_type":"audio"}]})", "0:59", "",
       "", "", "0 ch", "0:59"},
      {R"({"format":{"duration":"N/A"},"streams":[{"codec_type":"audio","channels":3}],"extra":[1,2]})", "", "",
       "", "", "3 ch", ""},
      {R"({"streams":[]})", "", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    // PATH is restored when each iteration ends; the same fake output also feeds the clip.mp4
    // preview below.
    testutil::ScopedEnv path("PATH", fakeTool("ffprobe", c.json));
    auto a = vfs::BuildPreview(entry("tone.wav"), {});
    EXPECT_EQ(a.Kind, vfs::PreviewKind::Audio) << c.json;
    EXPECT_EQ(a.Metadata.Duration, c.duration) << c.json;
    EXPECT_EQ(a.Metadata.Bitrate, c.bitrate) << c.json;
    EXPECT_EQ(a.Metadata.AudioCodec, c.codec) << c.json;
    EXPECT_EQ(a.Metadata.SampleRate, c.rate) << c.json;
    EXPECT_EQ(a.Metadata.Channels, c.channels) << c.json;
    EXPECT_EQ(vfs::BuildPreview(entry("clip.mp4"), {}).Metadata.Duration, c.videoDuration) << c.json;
  }
}

// A wrong JSON type is reported with its path and actual type; a nonzero exit is reported as the
// exit status, not as a parse error.
TEST_F(MediaTest, FfprobeFailures) {
  struct Case {
    const char* output;
    int status;
    const char* prefix;
  } cases[] = {
      {"not json", 0, "Could not parse ffprobe output:\n\n"},
      {R"({"format":{"duration":12}})", 0, "Could not parse ffprobe output:\n\njson: format.duration is number"},
      {R"({"streams":[{"codec_type":"audio","channels":"2"}]})", 0,
       "Could not parse ffprobe output:\n\njson: streams[].channels is string"},
      {R"({"streams":{}})", 0, "Could not parse ffprobe output:\n\njson: streams is object"},
      {"{}", 3, "ffprobe error:\n\nexit status 3"},
  };
  for (const auto& c : cases) {
    testutil::ScopedEnv path("PATH", fakeTool("ffprobe", c.output, c.status));
    for (const char* name : {"tone.wav", "clip.mp4"}) {
      auto p = vfs::BuildPreview(entry(name), {});
      EXPECT_EQ(p.Kind, vfs::PreviewKind::Error) << c.output;
      EXPECT_EQ(p.Body.rfind(c.prefix, 0), 0u) << p.Body;
      EXPECT_EQ(p.PlainBody, p.Body);
    }
  }
}

TEST_F(MediaTest, PageCountFromPdfinfo) {
  const std::string pdftotext = core::FindTool("pdftotext");
  ASSERT_FALSE(pdftotext.empty());
  struct Case {
    const char* info;
    int status;
    const char* pages;
  } cases[] = {
      {"Title: x\nPages:          12\nEncrypted: no\n", 0, "12"},
      {"PAGES: 3\nPages: 4\n", 0, "3"},
      {"Title: x\n", 0, ""},
      {"Pages: 12\n", 1, ""},
  };
  for (const auto& c : cases) {
    const std::string fake = fakeTool("pdfinfo", c.info, c.status);
    // Remove the link left by the previous case, since create_symlink fails if the name already
    // exists.
    fs::remove(fs::path(fake) / "pdftotext");
    // The real pdftotext sits beside the fake pdfinfo, so text extraction works and only the page
    // count is faked.
    fs::create_symlink(pdftotext, fs::path(fake) / "pdftotext");
    testutil::ScopedEnv path("PATH", fake);
    auto p = vfs::BuildPreview(entry("doc.pdf"), {});
    EXPECT_EQ(p.Kind, vfs::PreviewKind::Pdf) << c.info;
    EXPECT_EQ(p.Metadata.PageCount, c.pages) << c.info;
  }
}

TEST_F(MediaTest, ToolsRunOnlyOnRegularFilesAndStopWhenTheBuildIsAbandoned) {
  using namespace std::chrono;
  // Pipes named like media: no tool is run on them, and the build returns.
  for (const char* name : {"stream.mp3", "stream.pdf", "stream.mkv"}) {
    // A tool opening a FIFO for reading would block until a writer came, so the five-second bound
    // shows no tool was started.
    ASSERT_EQ(::mkfifo((dir_ / name).c_str(), 0600), 0);
    auto t0 = steady_clock::now();
    auto p = vfs::BuildPreview(entry(name), {});
    EXPECT_LT(steady_clock::now() - t0, seconds(5)) << name;  // a hang check
    EXPECT_NE(p.Kind, vfs::PreviewKind::Audio) << name;
    EXPECT_NE(p.Kind, vfs::PreviewKind::Video) << name;
    EXPECT_NE(p.Kind, vfs::PreviewKind::Pdf) << name;
    fs::remove(dir_ / name);
  }
  // A tool that never ends: killed at the time limit, and the preview says so.
  const fs::path slow = dir_ / "slow";
  fs::create_directories(slow);
  for (const char* tool : {"pdftotext", "ffprobe"}) {
    // Each fake tool records its pid and then execs sleep, so the recorded pid is the sleeping
    // process itself.
    std::ofstream(slow / tool) << "#!/bin/sh\necho $$ >> '" << (slow / "pids").string() << "'\nexec /bin/sleep 60\n";
    fs::permissions(slow / tool, fs::perms::owner_all);
  }
  testutil::ScopedEnv path("PATH", slow.string());
  auto t0 = steady_clock::now();
  auto timed = vfs::BuildPreview(entry("tone.mp3"), {});
  EXPECT_EQ(timed.Kind, vfs::PreviewKind::Error);
  // Only ffprobe runs for an mp3, and it is stopped at the five-second limit.
  EXPECT_EQ(timed.Body, "ffprobe error:\n\ntimed out after 5 seconds");
  EXPECT_LT(steady_clock::now() - t0, seconds(30));
  // A superseded build: its tool is killed as soon as it is cancelled.
  core::CancelSource cs;
  // The cancel comes 300 ms in, while the fake pdftotext is sleeping.
  std::thread canceller([&] {
    std::this_thread::sleep_for(milliseconds(300));
    cs.Cancel();
  });
  t0 = steady_clock::now();
  auto cancelled = vfs::BuildPreviewContext(cs.Token(), entry("doc.pdf"), {});
  auto took = steady_clock::now() - t0;
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(core::IsCancelled(cancelled.error()));
  EXPECT_LT(took, seconds(4));  // well before the time limit
  // Every tool process started is dead.
  std::ifstream pids(slow / "pids");
  int n = 0;
  for (pid_t pid; pids >> pid; n++) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The state letter follows the last ')' and a space, since the process name can itself contain
    // ')'.
    size_t paren = text.rfind(')');
    // A process counts as dead if its /proc entry is gone or it is a zombie.
    EXPECT_TRUE(!stat || paren == std::string::npos || text[paren + 2] == 'Z') << text;
  }
  // Two pids: one ffprobe from the timed build and one pdftotext from the cancelled one.
  EXPECT_EQ(n, 2);
}

}  // namespace
