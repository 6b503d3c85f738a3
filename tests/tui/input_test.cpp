#include "tui/input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tui {
namespace {

std::vector<InputEvent> parseAll(std::string_view bytes) {
  InputParser p;
  std::vector<InputEvent> out;
  p.Feed(bytes, out);
  p.Flush(out);
  return out;
}

// Key names of every event, mouse events as "mouse".
std::vector<std::string> names(const std::vector<InputEvent>& evs) {
  std::vector<std::string> r;
  for (const auto& e : evs) {
    if (auto* k = std::get_if<KeyMsg>(&e))
      r.push_back(k->paste ? "paste:" + k->text : k->name);
    else
      r.push_back("mouse");
  }
  return r;
}

struct KeyCase {
  const char* bytes;
  const char* name;
};

TEST(InputParser, KeyTable) {
  const KeyCase cases[] = {
      // xterm F1-F4 (SS3), F5-F12 (CSI ~)
      {"\x1bOP", "f1"}, {"\x1bOQ", "f2"}, {"\x1bOR", "f3"}, {"\x1bOS", "f4"},
      {"\x1b[15~", "f5"}, {"\x1b[17~", "f6"}, {"\x1b[18~", "f7"}, {"\x1b[19~", "f8"},
      {"\x1b[20~", "f9"}, {"\x1b[21~", "f10"}, {"\x1b[23~", "f11"}, {"\x1b[24~", "f12"},
      // VT220 / rxvt F1-F4, Linux console F1-F5
      {"\x1b[11~", "f1"}, {"\x1b[12~", "f2"}, {"\x1b[13~", "f3"}, {"\x1b[14~", "f4"},
      {"\x1b[[A", "f1"}, {"\x1b[[E", "f5"},
      // modified F keys
      {"\x1b[1;2P", "shift+f1"}, {"\x1b[15;5~", "ctrl+f5"}, {"\x1b[24;3~", "alt+f12"},
      // arrows: normal and application mode, with modifiers
      {"\x1b[A", "up"}, {"\x1b[B", "down"}, {"\x1b[C", "right"}, {"\x1b[D", "left"},
      {"\x1bOA", "up"}, {"\x1bOD", "left"},
      {"\x1b[1;2A", "shift+up"}, {"\x1b[1;2B", "shift+down"}, {"\x1b[1;3D", "alt+left"},
      {"\x1b[1;3C", "alt+right"}, {"\x1b[1;5C", "ctrl+right"}, {"\x1b[1;8A", "ctrl+alt+shift+up"},
      {"\x1b\x1b[D", "alt+left"}, {"\x1b\x1b[C", "alt+right"},  // alt as an ESC prefix
      {"\x1b[a", "shift+up"}, {"\x1bOb", "ctrl+down"},           // rxvt
      // editing keys in their xterm, VT220 and rxvt forms
      {"\x1b[H", "home"}, {"\x1b[F", "end"}, {"\x1b[1~", "home"}, {"\x1b[4~", "end"},
      {"\x1b[7~", "home"}, {"\x1b[8~", "end"}, {"\x1b[2~", "insert"}, {"\x1b[3~", "delete"},
      {"\x1b[5~", "pgup"}, {"\x1b[6~", "pgdown"}, {"\x1b[3;5~", "ctrl+delete"},
      {"\x1b[2$", "shift+insert"}, {"\x1b[5^", "ctrl+pgup"},
      {"\x1b[Z", "shift+tab"},
      // control bytes
      {"\r", "enter"}, {"\t", "tab"}, {"\x7f", "backspace"}, {"\x08", "backspace"},
      {"\x03", "ctrl+c"}, {"\x14", "ctrl+t"}, {"\x12", "ctrl+r"}, {"\x01", "ctrl+a"},
      {"\x1a", "ctrl+z"}, {"\x00", "ctrl+@"},
      // alt as ESC prefix on characters and controls
      {"\x1bx", "alt+x"}, {"\x1b\r", "alt+enter"}, {"\x1b\x7f", "alt+backspace"},
      {"\x1b\x03", "ctrl+alt+c"}, {"\x1b\xd0\xb9", "alt+й"},
      // keys reported as code points
      {"\x1b[99;5u", "ctrl+c"}, {"\x1b[27;5;114~", "ctrl+r"},
      // characters
      {"a", "a"}, {"K", "K"}, {" ", " "}, {"?", "?"}, {"\xd0\xb9", "й"}, {"\xd0\x99", "Й"},
      {"\xe2\x82\xac", "€"}, {"\xff", "\xef\xbf\xbd"},
      // a lone Esc
      {"\x1b", "esc"},
  };
  for (const auto& c : cases) {
    std::string bytes = c.bytes;
    if (bytes.empty()) bytes.assign(1, '\0');  // the NUL case
    auto evs = parseAll(bytes);
    ASSERT_EQ(evs.size(), 1u) << "bytes for " << c.name;
    auto* k = std::get_if<KeyMsg>(&evs[0]);
    ASSERT_NE(k, nullptr) << c.name;
    EXPECT_EQ(k->name, c.name);
    // Tests that synthesise keys by name get exactly what the terminal gives.
    EXPECT_EQ(*k, KeyFromName(c.name)) << c.name;
  }
}

TEST(InputParser, TextAndAltFlags) {
  auto evs = parseAll("\xd1\x8f\x1bq");
  ASSERT_EQ(evs.size(), 2u);
  auto k0 = std::get<KeyMsg>(evs[0]);
  EXPECT_EQ(k0.text, "я");
  EXPECT_FALSE(k0.alt);
  auto k1 = std::get<KeyMsg>(evs[1]);
  EXPECT_EQ(k1.name, "alt+q");
  EXPECT_EQ(k1.text, "q");
  EXPECT_TRUE(k1.alt);
  // Named keys carry no text.
  EXPECT_EQ(std::get<KeyMsg>(parseAll("\x03")[0]).text, "");
  EXPECT_EQ(std::get<KeyMsg>(parseAll("\r")[0]).text, "");
}

TEST(InputParser, SgrMouse) {
  struct MouseCase {
    const char* bytes;
    MouseMsg want;
  };
  const MouseCase cases[] = {
      {"\x1b[<0;10;5M", {9, 4, MouseAction::Press, MouseButton::Left}},
      {"\x1b[<0;10;5m", {9, 4, MouseAction::Release, MouseButton::Left}},
      {"\x1b[<2;1;1M", {0, 0, MouseAction::Press, MouseButton::Right}},
      {"\x1b[<1;3;3M", {2, 2, MouseAction::Press, MouseButton::Middle}},
      {"\x1b[<32;200;100M", {199, 99, MouseAction::Motion, MouseButton::Left}},
      {"\x1b[<35;7;8M", {6, 7, MouseAction::Motion, MouseButton::None}},
      {"\x1b[<64;4;4M", {3, 3, MouseAction::Press, MouseButton::WheelUp}},
      {"\x1b[<65;4;4M", {3, 3, MouseAction::Press, MouseButton::WheelDown}},
      {"\x1b[<65;4;4m", {3, 3, MouseAction::Release, MouseButton::WheelDown}},
      {"\x1b[<20;2;2M", {1, 1, MouseAction::Press, MouseButton::Left, true, false, true}},
  };
  for (const auto& c : cases) {
    auto evs = parseAll(c.bytes);
    ASSERT_EQ(evs.size(), 1u) << c.bytes + 1;
    auto* m = std::get_if<MouseMsg>(&evs[0]);
    ASSERT_NE(m, nullptr) << c.bytes + 1;
    EXPECT_EQ(*m, c.want) << c.bytes + 1;
  }
}

TEST(InputParser, PasteIsOneEventEvenWithEscapesInside) {
  std::string pasted = "ls -l\x1b[A\x1b[201~";
  auto evs = parseAll("x\x1b[200~ls -l\x1b[A\rq\x1b[201~y");
  EXPECT_EQ(names(evs), (std::vector<std::string>{"x", "paste:ls -l\x1b[A\nq", "y"}));
  auto k = std::get<KeyMsg>(evs[1]);
  EXPECT_TRUE(k.paste);
  EXPECT_EQ(k.name, "");  // never matches a binding
}

TEST(InputParser, SequencesSplitAcrossReads) {
  // Every split point of a mixed input gives the same events as one read.
  std::string all = "a\x1b[1;3D\x1b[<0;10;5M\xd0\xb9\x1b[200~p\x1b[201~\x1bOP\x1b_Gi=1;OK\x1b\\\x1b[15~z";
  auto want = names(parseAll(all));
  ASSERT_EQ(want.size(), 8u);
  for (size_t cut = 1; cut < all.size(); ++cut) {
    InputParser p;
    std::vector<InputEvent> out;
    p.Feed(all.substr(0, cut), out);
    p.Feed(all.substr(cut), out);
    EXPECT_FALSE(p.HasPending());
    EXPECT_EQ(names(out), want) << "cut at " << cut;
  }
  // A byte at a time, too.
  InputParser p;
  std::vector<InputEvent> out;
  for (char c : all) p.Feed(std::string_view(&c, 1), out);
  EXPECT_EQ(names(out), want);
}

TEST(InputParser, LoneEscWaitsForTheDeadline) {
  InputParser p;
  std::vector<InputEvent> out;
  p.Feed("\x1b", out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(p.HasPending());
  p.Flush(out);
  EXPECT_EQ(names(out), std::vector<std::string>{"esc"});
  EXPECT_FALSE(p.HasPending());
  // Esc pressed twice.
  EXPECT_EQ(names(parseAll("\x1b\x1b")), (std::vector<std::string>{"esc", "esc"}));
}

TEST(InputParser, GarbageNeverHangsOrLeaks) {
  // Broken sequences are dropped; the keys around them survive.
  EXPECT_EQ(names(parseAll("a\x1b[12;\x01" "b")), (std::vector<std::string>{"a", "ctrl+a", "b"}));
  EXPECT_EQ(names(parseAll("\x1b[?1;2c\x1b[I\x1b[99999999999999999999~q")),
            std::vector<std::string>{"q"});
  EXPECT_EQ(names(parseAll("\xc2\x85")), std::vector<std::string>{});  // C1 control
  // An endless CSI is cut off instead of buffered for ever; its final byte
  // ends it, and what comes after is typed again.
  InputParser p;
  std::vector<InputEvent> out;
  p.Feed("\x1b[", out);
  for (int i = 0; i < 1000; ++i) p.Feed("1;", out);
  p.Feed("kj", out);
  EXPECT_EQ(names(out), std::vector<std::string>{"j"});
  // Random bytes: always ends, never yields control characters as text.
  std::string noise;
  uint32_t x = 12345;
  for (int i = 0; i < 20000; ++i) {
    x = x * 1103515245 + 12345;
    noise += static_cast<char>(x >> 16);
  }
  for (const auto& e : parseAll(noise)) {
    if (auto* k = std::get_if<KeyMsg>(&e)) {
      if (k->paste) continue;
      for (unsigned char c : k->text) EXPECT_TRUE(c >= 0x20 && c != 0x7f) << int(c);
    }
  }
}

TEST(InputParser, TerminalRepliesAreNotKeys) {
  // Replies to queries (picture protocol, clipboard, version) come as strings.
  EXPECT_EQ(names(parseAll("\x1b_Gi=31;OK\x1b\\j\x1b]52;c;aGk=\x07k\x1bP>|xterm(1)\x1b\\l")),
            (std::vector<std::string>{"j", "k", "l"}));
  // Split across reads, it waits for its end.
  InputParser p;
  std::vector<InputEvent> out;
  p.Feed("\x1b_Gi=1;", out);
  EXPECT_TRUE(p.HasPending());
  p.Feed("OK\x1b", out);
  p.Feed("\\x", out);
  EXPECT_EQ(names(out), std::vector<std::string>{"x"});
  // With no end in sight it was an alt key after all.
  EXPECT_EQ(names(parseAll("\x1b]a")), (std::vector<std::string>{"alt+]", "a"}));
}

// Bytes of a dropped sequence are never keys, however they are split up and
// however long they take: "x" then "y" from garbage would delete and confirm.
TEST(InputParser, DroppedSequencesAreSkippedToTheirEnd) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;  // fed one by one, a flush (deadline) after each
    std::vector<std::string> want;
  };
  const std::string longCsi = "\x1b[" + std::string(300, '1');
  const std::string longString = "\x1b]52;c;" + std::string((1 << 20) + 10, 'A');
  const Case cases[] = {
      {"over-long CSI in pieces", {longCsi, "1;2;3;4", "4;5xy", "j"}, {"y", "j"}},
      {"over-long CSI, rest with intermediates", {longCsi, " $~", "q"}, {"q"}},
      {"CSI stalled past the deadline", {"\x1b[1;", "5A", "k"}, {"k"}},
      {"a new sequence ends the dropped one", {longCsi, "\x1b[A"}, {"up"}},
      {"over-long string", {longString, "xyxy\x07", "q"}, {"q"}},
      {"over-long string ended by ST", {longString, "xy\x1b\\", "q"}, {"q"}},
      {"over-long SS3 digits", {"\x1bO" + std::string(20, '5'), "55P", "k"}, {"k"}},
  };
  for (const auto& c : cases) {
    InputParser p;
    std::vector<InputEvent> out;
    for (const auto& piece : c.pieces) {
      p.Feed(piece, out);
      p.Flush(out);
    }
    EXPECT_EQ(names(out), c.want) << c.what;
  }
}

// A paste whose end is late stays paste text: its parts go out as pastes
// (line breaks normalised, a CR LF or a character split between parts kept
// whole), and the rest until the end marker is paste text too.
TEST(InputParser, TheRestOfACutMouseReportIsNotTyped) {
  struct Case {
    const char* bytes;                 // the first bytes after another program had the terminal
    std::vector<std::string> want;
  } cases[] = {
      {"<0;12;5mj", {"j"}},            // a release cut after ESC [
      {"[<0;12;5M", {}},               // cut after ESC
      {";5m", {}},                     // only its end was left
      {"2;5mjk", {"j", "k"}},
      {"m", {"m"}},                    // a key on its own is a key
      {"j", {"j"}},
      {"12j", {"1", "2", "j"}},        // digits that do not end a report stay keys
      {"\x1b[<0;3;3m", {"mouse"}},     // a whole report is a report
  };
  for (const auto& c : cases) {
    InputParser p;
    std::vector<InputEvent> out;
    p.DropReportTail();
    p.Feed(c.bytes, out);
    p.Flush(out);
    EXPECT_EQ(names(out), c.want) << c.bytes;
  }
  // Only the first bytes are looked at; a rest that is split waits for its end.
  InputParser p;
  std::vector<InputEvent> out;
  p.DropReportTail();
  p.Feed("0;1", out);
  p.Feed("2;5m", out);
  p.Feed("5m", out);
  p.Flush(out);
  EXPECT_EQ(names(out), (std::vector<std::string>{"5", "m"}));
  // Without the call nothing is dropped.
  EXPECT_EQ(names(parseAll(";5m")), (std::vector<std::string>{";", "5", "m"}));
}

TEST(InputParser, StalledPasteStaysPasteText) {
  InputParser p;
  std::vector<InputEvent> out;
  p.Feed("\x1b[200~a\r\nb\rc\r", out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(p.HasPending());
  p.Flush(out);  // the deadline
  EXPECT_EQ(names(out), std::vector<std::string>{"paste:a\nb\nc\n"});
  EXPECT_TRUE(p.InPaste());
  EXPECT_FALSE(p.HasPending());  // nothing held: no need to wake up
  p.Feed("\nxy\xd0", out);
  p.Flush(out);
  p.Feed("\xb9", out);
  p.Flush(out);
  p.Feed("z\x1b[201~q", out);
  EXPECT_EQ(names(out), (std::vector<std::string>{"paste:a\nb\nc\n", "paste:xy", "paste:й", "paste:z", "q"}));
  EXPECT_FALSE(p.InPaste());

  // An endless paste goes out in bounded parts, none of it as keys.
  InputParser big;
  out.clear();
  big.Feed("\x1b[200~", out);
  std::string chunk(64 * 1024, 'x');
  for (int i = 0; i < 48; ++i) big.Feed(chunk, out);
  size_t total = 0;
  for (const auto& e : out) {
    auto& k = std::get<KeyMsg>(e);
    ASSERT_TRUE(k.paste);
    EXPECT_LE(k.text.size(), (1u << 20) + chunk.size());
    total += k.text.size();
  }
  EXPECT_GE(out.size(), 2u);
  big.Flush(out);
  big.Feed("\x1b[201~", out);
  total = 0;
  for (const auto& e : out) total += std::get<KeyMsg>(e).text.size();
  EXPECT_EQ(total, 48 * chunk.size());

  // A whole paste, even an empty one, is one event.
  EXPECT_EQ(names(parseAll("\x1b[200~\x1b[201~")), std::vector<std::string>{"paste:"});
}

// Keys reported by number never carry a control character as text.
TEST(InputParser, NumberReportedKeysCarryNoControlText) {
  const KeyCase cases[] = {
      {"\x1b[133u", ""},          {"\x1b[27;1;133~", ""},    {"\x1b[155;5u", ""},
      {"\x1b[55296u", ""},        {"\x1b[1114112u", ""},     {"\x1b[27;2;159~", ""},
      {"\x1b[1081u", "й"},        {"\x1b[27;5;106~", "ctrl+j"}, {"\x1b[127u", "backspace"},
      {"\x1b[13;3u", "alt+enter"}, {"\x1b[160u", "\xc2\xa0"},
  };
  for (const auto& c : cases) {
    auto evs = parseAll(c.bytes);
    if (!*c.name) {
      EXPECT_TRUE(evs.empty()) << c.bytes + 1;
      continue;
    }
    ASSERT_EQ(evs.size(), 1u) << c.bytes + 1;
    auto& k = std::get<KeyMsg>(evs[0]);
    EXPECT_EQ(k.name, c.name) << c.bytes + 1;
    for (unsigned char b : k.text) EXPECT_TRUE(b >= 0x20 && b != 0x7f) << c.bytes + 1;
    EXPECT_TRUE(k.text.find("\xc2\x85") == std::string::npos);
  }
}

}  // namespace
}  // namespace tui
