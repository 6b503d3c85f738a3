// Writes the parts of the documentation that come from the program itself:
// the settings section of the manual page, the configuration reference, and
// the key map for the manual page's test.
//   duet-docgen man TEMPLATE     the page source with @SETTINGS@ filled in
//   duet-docgen reference        docs/configuration.md
//   duet-docgen keys             one line per binding: name, then its keys as the page spells them
//   duet-docgen settings         one line per setting: dotted name, then its default
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "config/settings.h"
#include "core/file.h"
#include "theme/theme.h"
#include "ui/keys/keymap.h"

namespace {

std::string escapeScdoc(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '_' || c == '*' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// A setting's description, and for the theme the names it may take.
std::string doc(const config::Setting& s) {
  std::string out(s.Doc);
  if (s.Name() == "ui.theme") {
    out += " The themes:";
    for (const auto& name : theme::Names()) out += " " + name + ",";
    out.back() = '.';
  }
  return out;
}

std::string manSettings() {
  std::string out;
  std::string_view table;
  for (const config::Setting& s : config::Settings()) {
    if (s.Table != table) {
      table = s.Table;
      out += "## [" + escapeScdoc(table) + "]\n\n";
    }
    out += "*" + escapeScdoc(s.Key) + "* = " + escapeScdoc(s.ValueText(config::Default())) + " (" +
           std::string(s.TypeName()) + ")\n\t" + escapeScdoc(doc(s)) + "\n\n";
  }
  return out;
}

std::string reference() {
  std::string out =
      "# Configuration reference\n\n"
      "<!-- Made by `duet-docgen reference` from the program's own table of settings; a test\n"
      "     compares it with the program, so edit the table in src/config/settings.cpp. -->\n\n"
      "duet reads one TOML file at start: `-config FILE` when given, otherwise the first of\n"
      "`./duet.toml`, `./config/duet.toml`, `$XDG_CONFIG_HOME/duet/duet.toml` and\n"
      "`~/.config/duet/duet.toml`. Every key is optional: a key left out keeps its default and\n"
      "unknown keys are ignored. A value that breaks a rule stops the start with\n"
      "`config error:` and the reason. The file is written back only when a theme is applied\n"
      "in the theme selector (`t`).\n\n"
      "`duet -dump-config` prints the whole default file, shown at the end of this page.\n";
  std::string_view table;
  for (const config::Setting& s : config::Settings()) {
    if (s.Table != table) {
      table = s.Table;
      out += "\n## `[" + std::string(table) + "]`\n\n| Key | Type | Default | Meaning |\n|---|---|---|---|\n";
    }
    std::string text = doc(s);
    for (size_t at = 0; (at = text.find('|', at)) != std::string::npos; at += 2) text.replace(at, 1, "\\|");
    out += "| `" + std::string(s.Key) + "` | " + std::string(s.TypeName()) + " | `" +
           s.ValueText(config::Default()) + "` | " + text + " |\n";
  }
  out += "\n## The default file\n\n```toml\n" + config::DumpDefaults() + "```\n";
  return out;
}

// "ctrl+t" -> "Ctrl+t", "f5" -> "F5", " " -> "Space": the spelling the page uses.
std::string keyLabel(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> words[] = {
      {"ctrl+", "Ctrl+"}, {"alt+", "Alt+"}, {"shift+", "Shift+"}};
  std::string out;
  for (bool again = true; again;) {
    again = false;
    for (auto [from, to] : words)
      if (name.starts_with(from) && name.size() > from.size()) {
        out += to;
        name.remove_prefix(from.size());
        again = true;
      }
  }
  if (name == " ") return out + "Space";
  if (name == "pgup") return out + "PgUp";
  if (name == "pgdown") return out + "PgDn";
  if (name == "esc") return out + "Esc";
  if (name.size() > 1) {
    std::string w(name);
    w[0] = static_cast<char>(w[0] - 'a' + 'A');  // "enter" -> "Enter", "f5" -> "F5"
    return out + w;
  }
  return out + std::string(name);
}

std::string keys() {
  const ui::KeyMap k = ui::DefaultKeyMap();
  std::string out;
  for (size_t i = 0; i < ui::kBindableActions; ++i) {
    const auto a = static_cast<ui::Action>(i);
    out += ui::actionName(a);
    for (const auto& key : k.of(a).keys) out += "\t" + keyLabel(key);
    out += "\n";
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view what = argc > 1 ? argv[1] : "";
  std::string out;
  if (what == "man" && argc == 3) {
    auto page = core::ReadFile(argv[2]);
    if (!page) {
      std::fprintf(stderr, "duet-docgen: %s\n", page.error().Message().c_str());
      return 1;
    }
    out = *page;
    const std::string_view mark = "@SETTINGS@\n";
    size_t at = out.find(mark);
    if (at == std::string::npos) {
      std::fprintf(stderr, "duet-docgen: %s has no @SETTINGS@ line\n", argv[2]);
      return 1;
    }
    out.replace(at, mark.size(), manSettings());
  } else if (what == "reference" && argc == 2) {
    out = reference();
  } else if (what == "keys" && argc == 2) {
    out = keys();
  } else if (what == "settings" && argc == 2) {
    for (const config::Setting& s : config::Settings())
      out += s.Name() + "\t" + s.ValueText(config::Default()) + "\n";
  } else {
    std::fputs("usage: duet-docgen man TEMPLATE | reference | keys | settings\n", stderr);
    return 2;
  }
  std::fputs(out.c_str(), stdout);
  return 0;
}
