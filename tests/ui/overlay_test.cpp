// The picture overlay: kitty escapes byte for byte, picture scaling, and the
// image-layer programs replaced by a recording program on PATH.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "common/scoped_env.h"
#include "common/shell.h"
#include "core/process.h"
#include "core/file.h"
#include "fixture.h"
#include "remote/crypto.h"
#include "tui/tmux.h"
#include "ui/overlay/overlay.h"
#include "ui/overlay/sync.h"

namespace {

using namespace uitest;
using testutil::ScopedEnv;

class ScopedUnset {
 public:
  explicit ScopedUnset(std::string name) : env_(name, "") { ::unsetenv(name.c_str()); }

 private:
  ScopedEnv env_;
};

const std::string ESC = "\x1b";
const std::string ST = "\x1b\\";

ui::RGBAImage solid(int w, int h, uint32_t rgba) {
  ui::RGBAImage img = ui::RGBAImage::Alloc(w, h);
  uint8_t* p = img.Data();
  for (size_t i = 0; i < img.Bytes(); i += 4) {
    p[i] = static_cast<uint8_t>(rgba >> 24);
    p[i + 1] = static_cast<uint8_t>(rgba >> 16);
    p[i + 2] = static_cast<uint8_t>(rgba >> 8);
    p[i + 3] = static_cast<uint8_t>(rgba);
  }
  return img;
}

std::string writePng(const std::string& path, const ui::RGBAImage& img) {
  auto png = ui::encodePNG(img);
  EXPECT_TRUE(png);
  std::ofstream(path, std::ios::binary) << *png;
  return *png;
}

// A PNG signature and IHDR chunk (with its CRC) claiming w x h pixels, and no data.
std::string pngHeader(uint32_t w, uint32_t h) {
  auto be = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  std::string chunk = "IHDR" + be(w) + be(h) + std::string("\x08\x06\0\0\0", 5);
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : chunk) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return std::string("\x89PNG\r\n\x1a\n", 8) + be(13) + chunk + be(c ^ 0xFFFFFFFFu);
}

// Shows a picture the way the interface does, with the decode it asks for
// run at once.
core::Status showDecoded(ui::imageOverlayManager& m, const std::string& path, ui::overlayRect r) {
  auto st = m.show(path, r);
  if (auto job = m.takeDecodeJob()) {
    if (auto res = ui::runDecode(*job)) m.decoded(std::move(*res));
    st = m.show(path, r);
  }
  return st;
}

// The escapes of a sequence, in order.
std::vector<std::string> escapes(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    if (s.compare(i, 3, ESC + "_G") == 0) {
      size_t end = s.find(ST, i);
      out.push_back(s.substr(i, end + 2 - i));
      i = end + 2;
    } else if (s.compare(i, 2, ESC + "[") == 0) {
      size_t end = s.find('H', i);
      out.push_back(s.substr(i, end + 1 - i));
      i = end + 1;
    } else {
      out.push_back(s.substr(i, 2));
      i += 2;
    }
  }
  return out;
}

TEST(KittyEscapes, SmallPictureByteForByte) {
  std::string seq = ui::kittyShowSequence("abc", ui::overlayRect{3, 4, 20, 10}, 16, 16);
  EXPECT_EQ(seq, ESC + "_Ga=d,d=I,i=31337" + ST +                            // the old placement goes
                     ESC + "7" + ESC + "[5;4H" +                              // cursor saved, moved (1-based)
                     ESC + "_Ga=T,f=100,t=d,i=31337,c=20,C=1,m=0;YWJj" + ST +  // one piece
                     ESC + "8");
  EXPECT_EQ(ui::kittyDeleteEscape(), ESC + "_Ga=d,d=I,i=31337" + ST);
  EXPECT_EQ(ui::writeKittyEscape("m=0"), ESC + "_Gm=0" + ST);
}

TEST(KittyEscapes, TenThousandBytesGoInThreePieces) {
  std::string png(10000, '\0');
  for (size_t i = 0; i < png.size(); ++i) png[i] = static_cast<char>(i * 7);
  auto parts = escapes(ui::kittyShowSequence(png, ui::overlayRect{0, 0, 10, 10}, 100, 300));
  ASSERT_EQ(parts.size(), 7u);
  std::vector<size_t> sizes;
  std::string joined;
  std::vector<std::string> controls;
  for (size_t i = 3; i < 6; ++i) {
    const std::string& e = parts[i];
    size_t semi = e.find(';');
    controls.push_back(e.substr(3, semi - 3));
    std::string b64 = e.substr(semi + 1, e.size() - 2 - semi - 1);
    EXPECT_LE(b64.size(), 5464u);
    auto raw = remote::crypto::Base64Decode(b64);
    ASSERT_TRUE(raw);
    sizes.push_back(raw->size());
    joined += *raw;
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{4096, 4096, 1808}));
  EXPECT_EQ(joined, png);
  // Tall picture: fitted to rows.
  EXPECT_EQ(controls, (std::vector<std::string>{"a=T,f=100,t=d,i=31337,r=10,C=1,m=1", "m=1", "m=0"}));
  EXPECT_EQ(parts[6], ESC + "8");
}

TEST(KittyEscapes, PlacementByAspectRatio) {
  struct Case {
    ui::overlayRect r;
    int w, h;
    std::string want;
  } cases[] = {
      {{0, 0, 20, 10}, 100, 50, "a=T,f=100,t=d,i=31337,c=20,C=1"},  // wider than the cells: columns
      {{0, 0, 20, 10}, 50, 100, "a=T,f=100,t=d,i=31337,r=10,C=1"},  // taller: rows
      {{0, 0, 20, 10}, 10, 10, "a=T,f=100,t=d,i=31337,c=20,C=1"},   // exactly the cells' shape: columns
      {{0, 0, 40, 10}, 19, 10, "a=T,f=100,t=d,i=31337,r=10,C=1"},   // just under: rows
      {{0, 0, 20, 10}, 0, 10, "a=T,f=100,t=d,i=31337,c=20,C=1"},    // unknown size
      {{0, 0, 20, 10}, 10, -1, "a=T,f=100,t=d,i=31337,c=20,C=1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ui::kittyPlacementControl(c.r, c.w, c.h), c.want) << c.w << "x" << c.h;
}

TEST(KittyEscapes, InsideTmuxTheMoveAndThePlacementTravelTogether) {
  auto wrap = [](const std::string& s) { return tui::TmuxPassthrough(s); };
  EXPECT_EQ(wrap(ESC + "_Gm=0" + ST), ESC + "Ptmux;" + ESC + ESC + "_Gm=0" + ESC + ESC + "\\" + ST);
  ui::KittyPlace place{true, 2, 5};
  std::string png(5000, 'p');
  std::string seq = ui::kittyShowSequence(png, ui::overlayRect{3, 4, 20, 10}, 16, 16, place);
  // The old picture goes; the data is sent without a place; one passthrough
  // then holds the cursor move (offset by the pane's corner) and the placement,
  // so tmux cannot draw between them.
  std::string want = wrap(ui::kittyDeleteEscape()) +
                     wrap(ESC + "_Ga=t,f=100,t=d,i=31337,m=1;" + remote::crypto::Base64Encode(png.substr(0, 4096)) + ST) +
                     wrap(ESC + "_Gm=0;" + remote::crypto::Base64Encode(png.substr(4096)) + ST) +
                     wrap(ESC + "7" + ESC + "[7;9H" + ESC + "_Ga=p,i=31337,c=20,C=1" + ST + ESC + "8");
  EXPECT_EQ(seq, want);
}

TEST(Pictures, ScaledDownToSixteenPixelsPerCellNeverUp) {
  // 100x50 into 4x4 cells (64x64 px): s = 0.64.
  auto img = ui::scaleImageToRect(solid(100, 50, 0xff0000ff), ui::overlayRect{0, 0, 4, 4});
  EXPECT_EQ(img.width, 64);
  EXPECT_EQ(img.height, 32);
  // Smaller than the rectangle: sent at its own size.
  img = ui::scaleImageToRect(solid(10, 30, 0xff0000ff), ui::overlayRect{0, 0, 4, 4});
  EXPECT_EQ(img.width, 10);
  EXPECT_EQ(img.height, 30);
  // A sliver keeps at least one pixel.
  img = ui::scaleImageToRect(solid(1000, 1, 0xff0000ff), ui::overlayRect{0, 0, 2, 2});
  EXPECT_EQ(img.width, 32);
  EXPECT_EQ(img.height, 1);

  // Nearest pixel: (x*w/W, y*h/H).
  ui::RGBAImage row = solid(4, 2, 0);
  for (int i = 0; i < 8; ++i) row.Data()[static_cast<size_t>(i) * 4] = static_cast<uint8_t>(i + 1);
  auto half = ui::resizeNearest(row, 2, 1);
  ASSERT_EQ(half.Bytes(), 8u);
  EXPECT_EQ(half.Data()[0], 1);
  EXPECT_EQ(half.Data()[4], 3);
  EXPECT_EQ(ui::resizeNearest(row, 8, 8).width, 4);  // fits already
}

TEST(Pictures, DecodesPngJpegGifAndRefusesTheRest) {
  TempEnv env;
  std::string png = env.Root() + "/a.png";
  writePng(png, solid(40, 20, 0x00ff00ff));
  auto p = ui::loadKittyPayload(png, ui::overlayRect{0, 0, 1, 1});  // 16x16 px at most
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->width, 16);
  EXPECT_EQ(p->height, 8);
  EXPECT_EQ(p->png.substr(1, 3), "PNG");

  if (!core::FindTool("ffmpeg").empty()) {
    for (const char* ext : {"jpg", "gif"}) {
      std::string f = env.Root() + "/b." + ext;
      testutil::Shell("ffmpeg -loglevel quiet -f lavfi -i color=red:s=48x24 -frames:v 1 '" + f + "'");
      auto img = ui::decodePictureFile(f);
      ASSERT_TRUE(img) << ext << ": " << img.error().Message();
      EXPECT_EQ(img->width, 48);
      EXPECT_EQ(img->height, 24);
    }
  }
  std::string txt = env.File("c.txt", "not a picture");
  EXPECT_FALSE(ui::decodePictureFile(txt));
  EXPECT_FALSE(ui::decodePictureFile(env.Root() + "/missing.png"));
  // A header claiming 5000x5000 pixels is refused before decoding.
  ui::PictureFacts facts;
  auto r = ui::decodePicture(pngHeader(5000, 5000), &facts);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "decode image: 5000x5000 is too large");
  EXPECT_TRUE(facts.tooLarge);
  ui::PictureFacts small;
  EXPECT_FALSE(ui::decodePicture(pngHeader(4000, 3000), &small));  // no pixel data: fails, but not for its size
  EXPECT_FALSE(small.tooLarge);
}

// ---- the manager ----

using namespace std::chrono_literals;

class OverlayManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bin = env.Dir("bin");
    rec = env.Root() + "/rec";
    pic = env.Root() + "/pic.png";
    pic2 = env.Root() + "/pic2.png";
    png = writePng(pic, solid(8, 4, 0xff0000ff));
    png2 = writePng(pic2, solid(4, 8, 0x0000ffff));
  }
  // A stand-in for ueberzugpp / ueberzug: records its arguments and every
  // line it reads; for the outputs in FAKE_FAIL it ends at once, as a
  // program that cannot open its output does; with FAKE_STUCK it never reads.
  void fake(const std::string& name) {
    std::string p = bin + "/" + name;
    std::ofstream(p) << "#!/bin/sh\n"
                        "echo \"start $$ $*\" >> \"$FAKE_REC\"\n"
                        "for o in $FAKE_FAIL; do\n"
                        "  if [ \"$3\" = \"$o\" ] || [ \"$o\" = all ]; then exit 1; fi\n"
                        "done\n"
                        "if [ -n \"$FAKE_STUCK\" ]; then exec sleep 60; fi\n"
                        "while IFS= read -r line; do printf '%s\\n' \"$line\" >> \"$FAKE_REC\"; done\n";
    ::chmod(p.c_str(), 0755);
  }
  // The recording after the program had time to read what was sent.
  std::string recorded(const std::string& waitFor) {
    std::string text;
    for (int i = 0; i < 300; ++i) {
      text = core::ReadFile(rec).value_or("");
      if (text.find(waitFor) != std::string::npos) break;
      std::this_thread::sleep_for(10ms);
    }
    return text;
  }
  std::vector<std::string> starts() {
    std::vector<std::string> out;
    std::istringstream in(core::ReadFile(rec).value_or(""));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("start ", 0) == 0) out.push_back(line.substr(line.find(' ', 6) + 1));
    return out;
  }
  // The starts once n of them have been recorded (a program records its own).
  std::vector<std::string> startsWhen(size_t n) {
    for (int i = 0; i < 300 && starts().size() < n; ++i) std::this_thread::sleep_for(10ms);
    return starts();
  }
  // Frames go by: the manager looks at its program and shows the picture,
  // until `done` holds. Programs start and end in their own time.
  bool frames(ui::imageOverlayManager& m, ui::overlayRect r, const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
      m.poll();
      (void)m.show(pic, r);
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // The manager's clock stands still unless a test moves it.
  void ownClock(ui::imageOverlayManager& m) {
    m.now = [this] { return clock; };
  }
  // The ueberzugpp stand-in on PATH, an X display, and a manager on the
  // fixture's clock.
  ui::imageOverlayManager& withUeberzugpp() {
    usePath();
    fake("ueberzugpp");
    xDisplay = std::make_unique<ScopedEnv>("DISPLAY", ":0");
    manager = std::make_unique<ui::imageOverlayManager>();
    ownClock(*manager);
    return *manager;
  }
  std::unique_ptr<ScopedEnv> xDisplay;
  std::unique_ptr<ui::imageOverlayManager> manager;

  TempEnv env;
  std::string bin, rec, pic, pic2, png, png2;
  ui::imageOverlayManager::Clock::time_point clock = ui::imageOverlayManager::Clock::now();
  ScopedUnset kitty{"KITTY_WINDOW_ID"}, tmux{"TMUX"}, wayland{"WAYLAND_DISPLAY"}, display{"DISPLAY"},
      termProgram{"TERM_PROGRAM"}, fail{"FAKE_FAIL"}, stuck{"FAKE_STUCK"};
  ScopedEnv term{"TERM", "xterm-256color"};
  ScopedEnv path{"PATH", ""};
  ScopedEnv recEnv{"FAKE_REC", ""};
  void usePath() {
    ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("FAKE_REC", rec.c_str(), 1);
  }
};

TEST_F(OverlayManagerTest, KittyWritesOnlyWhatChanged) {
  ScopedEnv k("KITTY_WINDOW_ID", "1");
  ui::imageOverlayManager m;
  std::string out;
  m.write = [&](std::string b) { out += b; };
  ui::overlayRect r{10, 5, 30, 12};
  ASSERT_TRUE(showDecoded(m, pic, r));
  EXPECT_EQ(out, ui::kittyShowSequence(png, r, 8, 4));
  EXPECT_EQ(m.backend, "kitty");
  // The same picture at the same place: nothing.
  out.clear();
  ASSERT_TRUE(m.show(pic, r));
  EXPECT_EQ(out, "");
  // Another picture: the old one goes at once, the new one once decoded.
  ASSERT_TRUE(showDecoded(m, pic2, r));
  EXPECT_EQ(out, ui::kittyDeleteEscape() + ui::kittyShowSequence(png2, r, 4, 8));
  // A text file next: only the delete.
  out.clear();
  m.hide();
  EXPECT_EQ(out, ui::kittyDeleteEscape());
  m.hide();
  EXPECT_EQ(out, ui::kittyDeleteEscape());
  // Back to a picture decoded before, at the same place: no new decode.
  out.clear();
  ASSERT_TRUE(m.show(pic2, r));
  EXPECT_FALSE(m.takeDecodeJob());
  EXPECT_EQ(out, ui::kittyShowSequence(png2, r, 4, 8));
  // Too small a rectangle shows nothing.
  m.hide();
  out.clear();
  ASSERT_TRUE(m.show(pic, ui::overlayRect{0, 0, 1, 5}));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(m.visible);
}

TEST_F(OverlayManagerTest, KittyDecodesOnAWorkerAndTheNextMoveSupersedesIt) {
  ScopedEnv k("KITTY_WINDOW_ID", "1");
  ui::imageOverlayManager m;
  std::string out;
  m.write = [&](std::string b) { out += b; };
  ui::overlayRect r{10, 5, 30, 12};
  // show never decodes itself: it asks for a decode and returns.
  ASSERT_TRUE(m.show(pic, r));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(m.visible);
  auto first = m.takeDecodeJob();
  ASSERT_TRUE(first);
  EXPECT_FALSE(m.takeDecodeJob());  // asked for once
  // The cursor moves on before the decode ran: it never starts.
  ASSERT_TRUE(m.show(pic2, r));
  auto second = m.takeDecodeJob();
  ASSERT_TRUE(second);
  EXPECT_FALSE(ui::runDecode(*first));
  auto done = ui::runDecode(*second);
  ASSERT_TRUE(done);
  // A decode that finishes after another move is not shown either.
  ASSERT_TRUE(m.show(pic, r));
  m.decoded(*done);
  ASSERT_TRUE(m.show(pic, r));
  EXPECT_EQ(out, "");
  // Leaving pictures drops the decode on its way.
  auto third = m.takeDecodeJob();
  ASSERT_TRUE(third);
  m.hide();
  EXPECT_FALSE(ui::runDecode(*third));
  EXPECT_FALSE(m.decoding());

  // A picture over the pixel limit is refused with a reason for the screen.
  std::string huge = env.File("huge.png", pngHeader(5000, 5000));
  EXPECT_FALSE(showDecoded(m, huge, r));  // and no image program to hand it to
  EXPECT_FALSE(m.visible);
  auto why = m.unshownReason(huge);
  ASSERT_TRUE(why);
  EXPECT_EQ(*why, "Too large to draw here (more than 24 million pixels)");
}

TEST_F(OverlayManagerTest, KittyInsideTmuxNeedsPassthrough) {
  usePath();
  ScopedEnv k("TERM", "xterm-kitty");
  ScopedEnv t("TMUX", "/tmp/tmux-0/default,1,0");
  // tmux that allows passthrough, its pane 3 rows down and 40 columns in.
  auto tmuxSays = [&](const std::string& allow, const std::string& where) {
    std::ofstream(bin + "/tmux") << "#!/bin/sh\ncase \"$1\" in show-options) echo " << allow
                                 << ";; display-message) echo " << where << ";; esac\n";
    ::chmod((bin + "/tmux").c_str(), 0755);
  };
  tmuxSays("on", "3 40");
  ui::imageOverlayManager m;
  std::string out;
  m.write = [&](std::string b) { out += b; };
  ui::overlayRect r{1, 1, 10, 10};
  ASSERT_TRUE(showDecoded(m, pic, r));
  EXPECT_EQ(out, ui::kittyShowSequence(png, r, 8, 4, ui::KittyPlace{true, 3, 40}));
  // A split moved the pane: after the resize the corner is asked for again.
  tmuxSays("on", "12 0");
  m.screenCleared();
  out.clear();
  ASSERT_TRUE(m.show(pic, r));
  EXPECT_EQ(out, ui::kittyShowSequence(png, r, 8, 4, ui::KittyPlace{true, 12, 0}));

  // Passthrough refused: the image-layer program instead, no escapes.
  tmuxSays("off", "0 0");
  fake("ueberzugpp");
  ui::imageOverlayManager m2;
  out.clear();
  m2.write = [&](std::string b) { out += b; };
  ASSERT_TRUE(m2.show(pic, r));
  EXPECT_EQ(out, "");
  EXPECT_EQ(m2.backend, "ueberzugpp");
  EXPECT_EQ(startsWhen(1), (std::vector<std::string>{"layer -o kitty"}));  // TERM names kitty
}

TEST_F(OverlayManagerTest, OutputList) {
  EXPECT_EQ(ui::backendOutput(), "");
  {
    ScopedEnv d("DISPLAY", ":0");
    EXPECT_EQ(ui::backendOutput(), "x11");
    ScopedEnv w("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_EQ(ui::backendOutput(), "wayland");
    ScopedEnv t("TERM", "xterm-kitty");
    EXPECT_EQ(ui::backendOutput(), "kitty");
  }
  // Every output tried in order, each once for the run, then the failure.
  ScopedEnv f("FAKE_FAIL", "all");
  ui::imageOverlayManager& m = withUeberzugpp();
  ui::overlayRect r{1, 1, 10, 10};
  ASSERT_TRUE(frames(m, r, [&] { return !m.show(pic, r); }));
  EXPECT_EQ(startsWhen(4), (std::vector<std::string>{"layer -o x11", "layer -o wayland", "layer -o sixel",
                                                     "layer -o kitty"}));
  EXPECT_TRUE(m.backends.empty());
  EXPECT_FALSE(m.running);
  // Further frames start nothing.
  for (int i = 0; i < 20; ++i) {
    m.poll();
    EXPECT_FALSE(m.show(pic, r));
  }
  clock += 60s;
  EXPECT_FALSE(m.show(pic, r));
  EXPECT_EQ(starts().size(), 4u);
  EXPECT_EQ(*m.unshownReason(pic), "The image program ueberzugpp could not start (see the log)");
}

TEST_F(OverlayManagerTest, UeberzugppWithRotationAfterAFailure) {
  ScopedEnv f("FAKE_FAIL", "x11");
  ui::imageOverlayManager& m = withUeberzugpp();
  fake("ueberzug");  // never used while ueberzugpp is there
  ui::overlayRect r{2, 3, 30, 12};
  ASSERT_TRUE(m.show(pic, r));
  EXPECT_EQ(m.backend, "ueberzugpp");
  ASSERT_TRUE(frames(m, r, [&] { return m.running && m.visible && m.backends.size() == 3; }));
  std::string text = recorded("\"action\":\"add\"");
  EXPECT_EQ(startsWhen(2), (std::vector<std::string>{"layer -o x11", "layer -o wayland"}));
  EXPECT_NE(text.find("{\"action\":\"remove\",\"identifier\":\"duet-preview\"}\n"
                      "{\"action\":\"add\",\"identifier\":\"duet-preview\",\"max_height\":12,\"max_width\":30,"
                      "\"path\":\"" + pic + "\",\"scaler\":\"fit_contain\",\"x\":2,\"y\":3}\n"),
            std::string::npos)
      << text;
  // Hide sends remove; the process stays for the next picture.
  m.hide();
  text = recorded("}\n{\"action\":\"remove\",\"identifier\":\"duet-preview\"}\n");
  EXPECT_TRUE(m.running);
  // Stop ends the process.
  pid_t pid = m.pid;
  m.stop();
  EXPECT_FALSE(m.running);
  EXPECT_EQ(::kill(pid, 0), -1);
}

TEST_F(OverlayManagerTest, LegacyUeberzugCarriesWidthAndHeight) {
  usePath();
  fake("ueberzug");
  ui::imageOverlayManager m;
  ownClock(m);
  ASSERT_TRUE(m.show(pic, ui::overlayRect{2, 3, 30, 12}));
  EXPECT_EQ(m.backend, "ueberzug");
  std::string text = recorded("\"action\":\"add\"");
  EXPECT_NE(text.find("{\"action\":\"add\",\"height\":12,\"identifier\":\"duet-preview\",\"path\":\"" + pic +
                      "\",\"width\":30,\"x\":2,\"y\":3}\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(startsWhen(1), (std::vector<std::string>{"layer --parser json"}));
  m.stop();

  // A failing legacy program ends the attempts after one try.
  ::remove(rec.c_str());
  ScopedEnv f("FAKE_FAIL", "all");
  ui::imageOverlayManager m2;
  ownClock(m2);
  ui::overlayRect r{2, 3, 30, 12};
  ASSERT_TRUE(frames(m2, r, [&] { return !m2.show(pic, r); }));
  EXPECT_EQ(startsWhen(1).size(), 1u);
}

TEST_F(OverlayManagerTest, NothingInstalledOutsideKitty) {
  usePath();
  ui::imageOverlayManager m;
  for (int i = 0; i < 2; ++i) {
    auto st = m.show(pic, ui::overlayRect{2, 3, 30, 12});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "could not start image overlay backend");
  }
  EXPECT_FALSE(m.visible);
  EXPECT_EQ(*m.unshownReason(pic), "No picture support here: it needs the kitty terminal, ueberzugpp or ueberzug");
  EXPECT_FALSE(m.unshownReason(pic2));
}

TEST_F(OverlayManagerTest, ACrashedProgramRestartsAFewTimesWithGrowingWaits) {
  ui::imageOverlayManager& m = withUeberzugpp();
  ui::overlayRect r{2, 3, 30, 12};
  size_t started = 0;
  auto crash = [&] {
    ASSERT_EQ(startsWhen(++started).size(), started);
    clock += ui::imageOverlayManager::kStartGrace;  // it worked for a while
    m.poll();
    ::kill(m.pid, SIGKILL);
    for (int i = 0; i < 300 && m.running; ++i) {
      m.poll();
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(m.running);
  };
  ASSERT_TRUE(m.show(pic, r));
  for (int wait : {1, 2, 4}) {
    crash();
    // Frames before the wait is over start nothing.
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(m.show(pic, r));
    ASSERT_TRUE(m.nextPoll());
    EXPECT_EQ(*m.nextPoll(), std::chrono::milliseconds(wait * 1000 + 1));
    clock += std::chrono::seconds(wait) - 1ms;
    EXPECT_FALSE(m.show(pic, r));
    clock += 1ms;
    ASSERT_TRUE(m.show(pic, r)) << wait;
    EXPECT_TRUE(m.running);
  }
  crash();  // the fourth end: pictures are off for the run
  clock += 1h;
  EXPECT_FALSE(m.show(pic, r));
  EXPECT_FALSE(m.nextPoll());
  EXPECT_EQ(startsWhen(4).size(), 4u);
  EXPECT_EQ(*m.unshownReason(pic), "The image program ueberzugpp kept failing (see the log)");
}

TEST_F(OverlayManagerTest, AProgramThatStopsReadingIsStoppedNotWaitedFor) {
  ScopedEnv s("FAKE_STUCK", "1");
  ui::imageOverlayManager& m = withUeberzugpp();
  ui::overlayRect r{2, 3, 30, 12};
  ASSERT_TRUE(m.show(pic, r));
  const pid_t stuckPid = m.pid;
  clock += ui::imageOverlayManager::kStartGrace;
  m.poll();
  // Far more commands than its pipe holds: none of them may block.
  int i = 0;
  for (; i < 5000 && m.running; ++i) {
    m.hide();
    (void)m.show(i % 2 ? pic : pic2, r);
  }
  EXPECT_FALSE(m.running);
  EXPECT_LT(i, 5000);
  EXPECT_EQ(::kill(stuckPid, 0), -1);  // ended and reaped
}

TEST_F(OverlayManagerTest, ANameThatIsNotUtf8IsRefusedNotFatal) {
  ui::imageOverlayManager& m = withUeberzugpp();
  std::string bad = env.Root() + "/caf\xe9.png";
  writePng(bad, solid(8, 8, 0xff00ffff));
  ui::overlayRect r{2, 3, 30, 12};
  auto st = m.show(bad, r);
  EXPECT_FALSE(st);
  ASSERT_TRUE(m.unshownReason(bad));
  EXPECT_NE(m.unshownReason(bad)->find("not UTF-8"), std::string::npos);
  // Other pictures are still shown.
  EXPECT_TRUE(m.show(pic, r));
  EXPECT_TRUE(m.visible);
}

TEST_F(OverlayManagerTest, StoppedBeforeAnOutsideProgram) {
  usePath();
  fake("ueberzugpp");
  ScopedEnv d("DISPLAY", ":0");
  std::string L = env.Dir("L"), R = env.Dir("R");
  writePng(L + "/a.png", solid(64, 32, 0xff0000ff));
  env.File("L/b.txt", "text\n");
  auto m = MakeModel(Cfg(L, R));
  ASSERT_TRUE(m);
  Runner h(*m, 120, 40);
  h.Key("j");
  h.Key("o");
  ASSERT_TRUE(m->overlay->visible);
  ASSERT_EQ(m->overlay->backend, "ueberzugpp");
  const pid_t pid = m->overlay->pid;
  h.Key("j");  // b.txt: the picture goes, the program stays for the next one
  EXPECT_FALSE(m->overlay->visible);
  EXPECT_TRUE(m->overlay->running);
  ScopedEnv ed("EDITOR", "true");
  bool stoppedFirst = false;
  h.SetExecFake([&](const tui::ExecSpec&) {
    stoppedFirst = !m->overlay->running && ::kill(pid, 0) == -1;
    return tui::ExecResult{};
  });
  h.Key("enter");
  EXPECT_TRUE(stoppedFirst);
  EXPECT_EQ(m->status, "Editor closed");
  // The next picture starts it again.
  h.Key("k");
  EXPECT_TRUE(m->overlay->visible);
  EXPECT_TRUE(m->overlay->running);

  // Quit: the picture goes, the program ends, and nothing starts it again.
  const pid_t second = m->overlay->pid;
  const size_t started = startsWhen(2).size();
  h.Key("q");
  EXPECT_TRUE(h.Quitted());
  EXPECT_FALSE(m->overlay->running);
  EXPECT_EQ(::kill(second, 0), -1);
  EXPECT_EQ(starts().size(), started);
}

TEST(OverlayGeometry, InfoAndViewRectangles) {
  ui::OverlayGeometry g;
  g.width = 120;
  g.bodyHeight = 39;
  g.leftWidth = 59;
  g.paneGap = 2;
  g.previewWidth = 59;
  g.metadataLines = 7;
  EXPECT_FALSE(ui::overlayRectFor(g));
  g.infoMode = true;
  EXPECT_EQ(*ui::overlayRectFor(g), (ui::overlayRect{3 + 59 + 2, 11, 53, 26}));
  g.leftActive = false;
  g.metadataLines = 0;
  EXPECT_EQ(*ui::overlayRectFor(g), (ui::overlayRect{3, 4, 53, 33}));
  g.viewMode = true;
  EXPECT_EQ(*ui::overlayRectFor(g), (ui::overlayRect{1, 1, 118, 37}));
  g.width = 2;
  g.bodyHeight = 2;
  EXPECT_EQ(*ui::overlayRectFor(g), (ui::overlayRect{1, 1, 1, 1}));
}

}  // namespace

namespace {

// The model keeps the picture in step with the screen: info pane, view mode,
// dialogs over it, a text file next, an outside program.
class OverlaySyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    L = env.Dir("L");
    R = env.Dir("R");
    writePng(L + "/a.png", solid(64, 32, 0xff0000ff));
    env.File("L/b.txt", "text\n");
  }
  TempEnv env;
  std::string L, R;
  ScopedEnv kitty{"KITTY_WINDOW_ID", "7"};
  ScopedUnset tmux{"TMUX"};
};

TEST_F(OverlaySyncTest, PictureFollowsInfoPaneDialogsAndPrograms) {
  auto m = MakeModel(Cfg(L, R));
  ASSERT_TRUE(m);
  Runner h(*m, 120, 40);
  h.Key("j");  // a.png
  ASSERT_EQ(ui::selectedName(m->activePane()), "a.png");
  EXPECT_EQ(h.Written(), "");  // no info pane: nothing drawn over the panes
  h.Key("o");
  ASSERT_TRUE(m->infoMode());
  ASSERT_EQ(m->previewData().Kind, vfs::PreviewKind::Image);
  const std::string one = h.Written();
  ASSERT_NE(one.find("\x1b_Ga=T,f=100,t=d,i=31337,"), std::string::npos);
  ASSERT_TRUE(m->overlay->visible);
  const ui::overlayRect r = m->overlay->lastRect;
  EXPECT_EQ(r.x, 3 + 59 + 1);  // the preview column, right of the left pane and the gap
  EXPECT_EQ(r.width, 60 - 6);
  EXPECT_EQ(m->overlay->lastPath, L + "/a.png");

  // Another frame changes nothing; a full repaint clears the screen, so the
  // picture is sent again.
  h.Mouse(5, 5, tui::MouseAction::Motion, tui::MouseButton::None);
  EXPECT_EQ(h.Written(), one);
  h.Key("ctrl+l");
  EXPECT_EQ(h.Written(), one + one);

  // A dialog takes it away; closing the dialog brings it back.
  h.Key("?");
  EXPECT_EQ(h.Written(), one + one + ui::kittyDeleteEscape());
  h.Key("esc");
  EXPECT_EQ(h.Written(), one + one + ui::kittyDeleteEscape() + one);

  // View mode: the whole body but a frame.
  h.Key("v");
  ASSERT_TRUE(m->viewMode());
  EXPECT_EQ(m->overlay->lastRect, (ui::overlayRect{1, 1, 118, 38}));
  h.Key("esc");

  // A text file: only the delete escape.
  std::string before = h.Written();
  h.Key("j");
  ASSERT_EQ(ui::selectedName(m->activePane()), "b.txt");
  EXPECT_EQ(h.Written().substr(before.size()), ui::kittyDeleteEscape());
  EXPECT_FALSE(m->overlay->visible);

  // Quit with the picture shown: its delete is the last thing sent; nothing
  // is decoded or drawn again.
  h.Key("k");
  ASSERT_TRUE(m->overlay->visible);
  before = h.Written();
  h.Key("q");
  ASSERT_TRUE(h.Quitted());
  EXPECT_EQ(h.Written().substr(before.size()), ui::kittyDeleteEscape());
  EXPECT_FALSE(m->overlay->visible);
  EXPECT_FALSE(m->overlay->decoding());
}

// Where no picture can be drawn, its place tells what the picture is and why.
TEST_F(OverlaySyncTest, APictureThatCannotBeDrawnIsDescribed) {
  struct Case {
    bool kitty;
    std::string file, facts, why;
  } cases[] = {
      {false, "a.png", "PNG picture, 64x32 pixels",
       "No picture support here: it needs the kitty terminal, ueberzugpp or ueberzug"},
      {true, "huge.png", "PNG picture, 6000x5000 pixels", "Too large to draw here (more than 24 million pixels)"},
  };
  env.File("L/huge.png", pngHeader(6000, 5000));
  for (const auto& c : cases) {
    ScopedEnv k("KITTY_WINDOW_ID", c.kitty ? "7" : "");
    ScopedEnv t("TERM", "xterm-256color"), tp("TERM_PROGRAM", "");
    ScopedEnv noPrograms("PATH", env.Dir("empty"));
    auto m = MakeModel(Cfg(L, R));
    ASSERT_TRUE(m);
    Runner h(*m, 120, 40);
    while (ui::selectedName(m->activePane()) != c.file) h.Key("j");
    h.Key("o");
    ASSERT_EQ(m->previewData().Kind, vfs::PreviewKind::Image) << c.file;
    std::string screen = h.ScreenText();
    EXPECT_NE(screen.find(c.facts), std::string::npos) << screen;
    EXPECT_NE(screen.find(c.why.substr(0, 40)), std::string::npos) << screen;
    // View mode shows them too, instead of a blank screen.
    h.Key("v");
    ASSERT_TRUE(m->viewMode());
    screen = h.ScreenText();
    EXPECT_NE(screen.find(c.facts), std::string::npos) << screen;
    EXPECT_NE(screen.find(c.why), std::string::npos) << screen;
    EXPECT_FALSE(m->overlay->visible);
  }
}

}  // namespace
