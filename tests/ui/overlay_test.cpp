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

TEST(KittyEscapes, TmuxPassthroughDoublesEscapes) {
  EXPECT_EQ(ui::tmuxPassthrough(ESC + "_Gm=0" + ST), ESC + "Ptmux;" + ESC + ESC + "_Gm=0" + ESC + ESC + "\\" + ST);
  ui::KittyPlace place{true, 2, 5};
  auto parts = ui::kittyShowSequence("abc", ui::overlayRect{3, 4, 20, 10}, 16, 16, place);
  EXPECT_NE(parts.find(ui::tmuxPassthrough(ESC + "7" + ESC + "[7;9H")), std::string::npos);
  EXPECT_EQ(parts.rfind(ui::tmuxPassthrough(ui::kittyDeleteEscape()), 0), 0u);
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
  // A header claiming 8000x8000 pixels is refused before decoding.
  std::string huge = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\x0dIHDR", 8) +
                     std::string("\0\0\x1f\x40\0\0\x1f\x40\x08\x06\0\0\0", 13) + std::string(4, '\0');
  auto r = ui::decodePicture(huge);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "decode image: 8000x8000 is too large");
}

// ---- the manager ----

class OverlayManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bin = env.Dir("bin");
    rec = env.Root() + "/rec";
    pic = env.Root() + "/pic.png";
    pic2 = env.Root() + "/pic2.png";
    png = writePng(pic, solid(8, 4, 0xff0000ff));
    writePng(pic2, solid(4, 8, 0x0000ffff));
  }
  // A stand-in for ueberzugpp / ueberzug: records its arguments and every
  // line it reads; for the outputs in FAKE_FAIL it ends at once, as a
  // program that cannot open its output does.
  void fake(const std::string& name) {
    std::string p = bin + "/" + name;
    std::ofstream(p) << "#!/bin/sh\n"
                        "echo \"start $$ $*\" >> \"$FAKE_REC\"\n"
                        "for o in $FAKE_FAIL; do\n"
                        "  if [ \"$3\" = \"$o\" ] || [ \"$o\" = all ]; then exit 1; fi\n"
                        "done\n"
                        "while IFS= read -r line; do printf '%s\\n' \"$line\" >> \"$FAKE_REC\"; done\n";
    ::chmod(p.c_str(), 0755);
  }
  // The recording after the program had time to read what was sent.
  std::string recorded(const std::string& waitFor) {
    std::string text;
    for (int i = 0; i < 300; ++i) {
      text = core::ReadFile(rec).value_or("");
      if (text.find(waitFor) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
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

  TempEnv env;
  std::string bin, rec, pic, pic2, png;
  ScopedUnset kitty{"KITTY_WINDOW_ID"}, tmux{"TMUX"}, wayland{"WAYLAND_DISPLAY"}, display{"DISPLAY"},
      termProgram{"TERM_PROGRAM"}, fail{"FAKE_FAIL"};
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
  ASSERT_TRUE(m.show(pic, r));
  EXPECT_EQ(out, ui::kittyShowSequence(png, r, 8, 4));
  EXPECT_EQ(m.backend, "kitty");
  // The same picture at the same place: nothing.
  out.clear();
  ASSERT_TRUE(m.show(pic, r));
  EXPECT_EQ(out, "");
  // Another picture: the old placement is deleted before the new one is sent.
  ASSERT_TRUE(m.show(pic2, r));
  EXPECT_EQ(out.rfind(ui::kittyDeleteEscape() + ESC + "7", 0), 0u);
  // A text file next: only the delete.
  out.clear();
  m.hide();
  EXPECT_EQ(out, ui::kittyDeleteEscape());
  m.hide();
  EXPECT_EQ(out, ui::kittyDeleteEscape());
  // Too small a rectangle shows nothing.
  out.clear();
  ASSERT_TRUE(m.show(pic, ui::overlayRect{0, 0, 1, 5}));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(m.visible);
}

TEST_F(OverlayManagerTest, KittyInsideTmuxNeedsPassthrough) {
  usePath();
  ScopedEnv k("TERM", "xterm-kitty");
  ScopedEnv t("TMUX", "/tmp/tmux-0/default,1,0");
  // tmux that allows passthrough, its pane 3 rows down and 40 columns in.
  std::ofstream(bin + "/tmux") << "#!/bin/sh\ncase \"$1\" in show-options) echo on;; display-message) echo 3 40;; esac\n";
  ::chmod((bin + "/tmux").c_str(), 0755);
  ui::imageOverlayManager m;
  std::string out;
  m.write = [&](std::string b) { out += b; };
  ui::overlayRect r{1, 1, 10, 10};
  ASSERT_TRUE(m.show(pic, r));
  EXPECT_EQ(out, ui::kittyShowSequence(png, r, 8, 4, ui::KittyPlace{true, 3, 40}));

  // Passthrough refused: the image-layer program instead, no escapes.
  std::ofstream(bin + "/tmux") << "#!/bin/sh\necho off\n";
  fake("ueberzugpp");
  ui::imageOverlayManager m2;
  out.clear();
  m2.write = [&](std::string b) { out += b; };
  ASSERT_TRUE(m2.show(pic, r));
  EXPECT_EQ(out, "");
  EXPECT_EQ(m2.backend, "ueberzugpp");
  EXPECT_EQ(starts(), (std::vector<std::string>{"layer -o kitty"}));  // TERM names kitty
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
  // Every output tried in order, each once, then the failure.
  usePath();
  fake("ueberzugpp");
  ScopedEnv d("DISPLAY", ":0");
  ScopedEnv f("FAKE_FAIL", "all");
  ui::imageOverlayManager m;
  auto st = m.show(pic, ui::overlayRect{1, 1, 10, 10});
  ASSERT_FALSE(st);
  EXPECT_EQ(m.backends, (std::vector<std::string>{"x11", "wayland", "sixel", "kitty"}));
  EXPECT_EQ(starts(), (std::vector<std::string>{"layer -o x11", "layer -o wayland", "layer -o sixel",
                                                "layer -o kitty"}));
  EXPECT_FALSE(m.running);
}

TEST_F(OverlayManagerTest, UeberzugppWithRotationAfterAFailure) {
  usePath();
  fake("ueberzugpp");
  fake("ueberzug");  // never used while ueberzugpp is there
  ScopedEnv d("DISPLAY", ":0");
  ScopedEnv f("FAKE_FAIL", "x11");
  ui::imageOverlayManager m;
  ui::overlayRect r{2, 3, 30, 12};
  ASSERT_TRUE(m.show(pic, r));
  EXPECT_EQ(m.backend, "ueberzugpp");
  std::string text = recorded("\"action\":\"add\"");
  EXPECT_EQ(starts(), (std::vector<std::string>{"layer -o x11", "layer -o wayland"}));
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
  ASSERT_TRUE(m.show(pic, ui::overlayRect{2, 3, 30, 12}));
  EXPECT_EQ(m.backend, "ueberzug");
  std::string text = recorded("\"action\":\"add\"");
  EXPECT_NE(text.find("{\"action\":\"add\",\"height\":12,\"identifier\":\"duet-preview\",\"path\":\"" + pic +
                      "\",\"width\":30,\"x\":2,\"y\":3}\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(starts(), (std::vector<std::string>{"layer --parser json"}));
  m.stop();

  // A failing legacy program ends the attempts after one try.
  ::remove(rec.c_str());
  ScopedEnv f("FAKE_FAIL", "all");
  ui::imageOverlayManager m2;
  EXPECT_FALSE(m2.show(pic, ui::overlayRect{2, 3, 30, 12}));
  EXPECT_EQ(starts().size(), 1u);
}

TEST_F(OverlayManagerTest, NothingInstalledOutsideKitty) {
  usePath();
  ui::imageOverlayManager m;
  auto st = m.show(pic, ui::overlayRect{2, 3, 30, 12});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "could not start image overlay backend");
  EXPECT_FALSE(m.visible);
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
  ASSERT_EQ(m->previewData().Kind, "image");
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

}

}  // namespace
