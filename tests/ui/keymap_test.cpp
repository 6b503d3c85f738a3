/*
 * Checks how keys become actions. translateKeyMsg rewrites characters typed on a Russian layout
 * into the Latin keys at the same positions, in both name and text. Unmapped characters, named
 * keys and pasted text come through unchanged. DefaultKeyMap supplies the bindings, and
 * KeyMap::Resolve returns the set of actions one key fires. The local fired helper turns that set
 * into space-separated names, listed in Action order, so whole sets can be compared as strings.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tui/events.h"
#include "ui/keys/keymap.h"

namespace {

// Builds the KeyMsg a plain typed key produces: with alt the name gets an "alt+" prefix while text
// stays bare, so typed("д", true) gives name "alt+д", text "д", alt true.
tui::KeyMsg typed(const std::string& s, bool alt = false) {
  tui::KeyMsg k;
  k.name = alt ? "alt+" + s : s;
  k.text = s;
  k.alt = alt;
  return k;
}

TEST(TranslateKeyMsg, MapsRussianLayoutToLatinKeys) {
  struct Case {
    std::string in, out;
  } cases[] = {{"й", "q"}, {"м", "v"}, {"ё", "`"}, {"ж", ";"}, {"б", ","}, {"ю", "."},
               {"Й", "Q"}, {"Ё", "~"}, {"Ж", ":"}, {"Э", "\""}, {"Б", "<"}, {"Х", "{"}};
  for (const auto& c : cases) {
    tui::KeyMsg k = ui::translateKeyMsg(typed(c.in));
    EXPECT_EQ(k.name, c.out) << c.in;
    EXPECT_EQ(k.text, c.out) << c.in;
  }
}

TEST(TranslateKeyMsg, KeepsOtherCharactersAndFlags) {
  // Only mapped characters change; alt survives.
  tui::KeyMsg k = ui::translateKeyMsg(typed("д", true));
  EXPECT_EQ(k.name, "alt+l");
  EXPECT_EQ(k.text, "l");
  EXPECT_TRUE(k.alt);

  tui::KeyMsg mixed = typed("aйb");
  EXPECT_EQ(ui::translateKeyMsg(mixed).text, "aqb");

  tui::KeyMsg named;
  named.name = "enter";
  // A named key with no text compares equal after translation, so named keys are never rewritten.
  EXPECT_EQ(ui::translateKeyMsg(named), named);
  EXPECT_EQ(ui::translateKeyMsg(typed("ü")), typed("ü"));

  tui::KeyMsg paste = typed("йцук");
  paste.paste = true;
  EXPECT_EQ(ui::translateKeyMsg(paste), paste) << "pasted text is never a binding";
}

TEST(DefaultKeyMap, SharedKeysAndEmptyBindings) {
  ui::KeyMap k = ui::DefaultKeyMap();
  EXPECT_TRUE(k.View.Matches("v"));
  EXPECT_TRUE(k.Visual.Matches("v"));
  EXPECT_TRUE(k.Quit.Matches("ctrl+c"));
  EXPECT_TRUE(k.Delete.Matches("delete"));
  EXPECT_TRUE(k.DirSize.Matches(" "));
  EXPECT_TRUE(k.PageDown.Matches("pgdown"));
  EXPECT_FALSE(k.Quit.Matches("Q"));
  ui::Binding none;
  // A default-built Binding holds no keys, so it matches nothing, not even the empty key.
  EXPECT_FALSE(none.Matches(""));
  EXPECT_EQ(k.Back.helpKey, "←");
  EXPECT_EQ(k.SSH.helpText, "ssh");
}

// The names of the actions a key fires, in the order of Action.
std::string fired(const ui::KeyMap& k, std::string_view key) {
  const ui::Actions s = k.Resolve(key);
  std::string out;
  // Walking every index below kActionCount yields names in Action order joined by single spaces; a
  // key firing nothing, such as "z", gives "".
  for (size_t i = 0; i < ui::kActionCount; ++i) {
    const auto a = static_cast<ui::Action>(i);
    if (s.has(a)) out += (out.empty() ? "" : " ") + std::string(ui::actionName(a));
  }
  return out;
}

// A key fires every binding that holds it and every fixed key it is; the
// screen at hand picks. Rebinding moves a binding, never a fixed key.
TEST(KeyMapResolve, BindingsAndFixedKeys) {
  ui::KeyMap k = ui::DefaultKeyMap();
  const struct {
    const char* key;
    const char* want;
  } cases[] = {
      {"v", "Visual View"},
      {"y", "Confirm Yes Yank CopyPath"},
      {"enter", "Open Confirm Accept"},
      {"esc", "Cancel Dismiss"},
      {"q", "Quit Close"},
      {"h", "Switch CaretLeft"},
      {"left", "Back CaretLeft"},
      {"k", "Up ListUp"},
      {"?", "Help FieldHelpLetter"},
      {"ctrl+c", "Quit CopyPath"},
      {"D", "DeleteMode"},
      {"z", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fired(k, c.key), c.want) << c.key;

  // After rebinding Copy to f15, "c" still fires ProgressCancel, which is not a binding, and
  // emptying Cancel leaves Esc with only Dismiss.
  k.Copy.keys = {"f15"};
  k.Cancel.keys = {};
  EXPECT_EQ(fired(k, "c"), "ProgressCancel");
  EXPECT_EQ(fired(k, "f15"), "Copy");
  EXPECT_EQ(fired(k, "esc"), "Dismiss") << "text fields still end on Esc";
  // of must return the member Binding itself, so the test compares addresses, not values.
  EXPECT_EQ(&k.of(ui::Action::Help), &k.Help);
  EXPECT_EQ(&k.of(ui::Action::Redraw), &k.Redraw);
}

}  // namespace
