/*
 * Maps a theme name to a Palette of colour strings, using a fixed table of named themes with 34
 * hex colours each. Resolve lowercases the requested name, scans the table for an exact match, and
 * hands the matching row to build, which copies the colours into the Palette fields in table
 * order. Names exposes the theme names in table order, for listing or completion. The table and
 * build must agree on column order and count, because build reads the colours purely by position.
 */
#include "theme/theme.h"

#include <array>

#include "core/format.h"
#include "core/text.h"

namespace theme {

namespace {

// One table entry: a lowercase theme name and its colours, read by position rather than by key.
struct Row {
  const char* name;
  // The size 34 must equal the number of assignments in build. A longer array would leave trailing
  // columns unread. A shorter one would stop compiling, because build indexes through std::array's
  // operator[] with no bounds check.
  std::array<const char*, 34> colours;
};

// Colours in field order, Background first and FooterKey last.
constexpr std::array<Row, 19> kThemes{{
    {"catppuccin-mocha",
     {"#11111B", "#181825", "#1E1E2E", "#24273A", "#1E1E2E", "#11111B",
      "#45475A", "#89B4FA", "#CDD6F4", "#A6ADC8", "#F5C2E7", "#89DCEB",
      "#A6E3A1", "#313244", "#2A2B3C", "#F38BA8", "#F9E2AF", "#F38BA8",
      "#89DCEB", "#A6E3A1", "#F38BA8", "#89B4FA", "#45475A", "#89B4FA",
      "#F9E2AF", "#CBA6F7", "#F38BA8", "#89B4FA", "#A6E3A1", "#F9E2AF",
      "#FAB387", "#94E2D5", "#CBA6F7", "#89DCEB"}},
    {"catppuccin-macchiato",
     {"#181926", "#1E2030", "#24273A", "#2A2E3F", "#24273A", "#181926",
      "#363A4F", "#C6A0F6", "#CAD3F5", "#A5ADCB", "#C6A0F6", "#91D7E3",
      "#A6DA95", "#363A4F", "#2E3248", "#ED8796", "#F5A97F", "#ED8796",
      "#91D7E3", "#A6DA95", "#ED8796", "#C6A0F6", "#363A4F", "#C6A0F6",
      "#F5A97F", "#C6A0F6", "#ED8796", "#C6A0F6", "#A6DA95", "#F5A97F",
      "#EE99A0", "#91D7E3", "#C6A0F6", "#91D7E3"}},
    {"catppuccin-lavender",
     {"#11111B", "#181825", "#1E1E2E", "#24273A", "#1E1E2E", "#11111B",
      "#45475A", "#B4BEFE", "#CDD6F4", "#A6ADC8", "#B4BEFE", "#89DCEB",
      "#A6E3A1", "#313244", "#2A2B3C", "#F38BA8", "#F9E2AF", "#F38BA8",
      "#B4BEFE", "#A6E3A1", "#F38BA8", "#B4BEFE", "#45475A", "#B4BEFE",
      "#F9E2AF", "#CBA6F7", "#F38BA8", "#B4BEFE", "#A6E3A1", "#F9E2AF",
      "#FAB387", "#89DCEB", "#CBA6F7", "#B4BEFE"}},
    {"tokyo-night",
     {"#16161E", "#1A1B26", "#24283B", "#2A2F44", "#24283B", "#16161E",
      "#3B4261", "#7AA2F7", "#C0CAF5", "#9AA5CE", "#BB9AF7", "#73DACA",
      "#9ECE6A", "#292E42", "#252A3D", "#F7768E", "#E0AF68", "#F7768E",
      "#73DACA", "#9ECE6A", "#F7768E", "#7AA2F7", "#3B4261", "#7AA2F7",
      "#E0AF68", "#BB9AF7", "#F7768E", "#7AA2F7", "#9ECE6A", "#E0AF68",
      "#FF9E64", "#73DACA", "#BB9AF7", "#73DACA"}},
    {"gruvbox-dark",
     {"#1D2021", "#282828", "#32302F", "#3C3836", "#32302F", "#1D2021",
      "#504945", "#FABD2F", "#EBDBB2", "#BDAE93", "#83A598", "#8EC07C",
      "#B8BB26", "#3C3836", "#45403D", "#FB4934", "#FE8019", "#FB4934",
      "#8EC07C", "#B8BB26", "#FB4934", "#FABD2F", "#504945", "#83A598",
      "#FABD2F", "#D3869B", "#FB4934", "#83A598", "#B8BB26", "#FABD2F",
      "#FE8019", "#8EC07C", "#D3869B", "#8EC07C"}},
    {"nord",
     {"#2E3440", "#3B4252", "#434C5E", "#4C566A", "#434C5E", "#2E3440",
      "#4C566A", "#88C0D0", "#ECEFF4", "#D8DEE9", "#81A1C1", "#8FBCBB",
      "#A3BE8C", "#434C5E", "#505A70", "#BF616A", "#EBCB8B", "#BF616A",
      "#8FBCBB", "#A3BE8C", "#BF616A", "#88C0D0", "#4C566A", "#81A1C1",
      "#EBCB8B", "#B48EAD", "#BF616A", "#81A1C1", "#A3BE8C", "#EBCB8B",
      "#D08770", "#8FBCBB", "#B48EAD", "#8FBCBB"}},
    {"one-dark",
     {"#282C34", "#21252B", "#1B1D23", "#2C313A", "#21252B", "#282C34",
      "#3B4048", "#61AFEF", "#ABB2BF", "#5C6370", "#61AFEF", "#56B6C2",
      "#98C379", "#3E4451", "#333841", "#E06C75", "#E5C07B", "#E06C75",
      "#56B6C2", "#98C379", "#E06C75", "#61AFEF", "#3B4048", "#61AFEF",
      "#E5C07B", "#C678DD", "#E06C75", "#61AFEF", "#98C379", "#E5C07B",
      "#D19A66", "#56B6C2", "#C678DD", "#56B6C2"}},
    {"everforest",
     {"#2D353B", "#272E33", "#232A2E", "#333C43", "#232A2E", "#2D353B",
      "#475258", "#A7C080", "#D3C6AA", "#859289", "#A7C080", "#83C092",
      "#A7C080", "#3A454A", "#364147", "#E67E80", "#DBBC7F", "#E67E80",
      "#83C092", "#A7C080", "#E67E80", "#A7C080", "#475258", "#A7C080",
      "#DBBC7F", "#D699B6", "#E67E80", "#A7C080", "#D3C6AA", "#DBBC7F",
      "#E69875", "#83C092", "#D699B6", "#83C092"}},
    {"github-dark",
     {"#0D1117", "#161B22", "#1C2128", "#21262D", "#1C2128", "#0D1117",
      "#30363D", "#58A6FF", "#E6EDF3", "#8B949E", "#58A6FF", "#39D353",
      "#3FB950", "#21262D", "#262C36", "#F85149", "#D29922", "#F85149",
      "#39D353", "#3FB950", "#F85149", "#58A6FF", "#30363D", "#58A6FF",
      "#D29922", "#BC8CFF", "#F85149", "#58A6FF", "#7EE787", "#D29922",
      "#F0883E", "#39D353", "#BC8CFF", "#39D353"}},
    {"ayu-dark",
     {"#0A0E14", "#0D1017", "#11151D", "#151A23", "#11151D", "#0A0E14",
      "#1F2430", "#FFCC66", "#B3B1AD", "#565B66", "#FF8F40", "#95E6CB",
      "#7FD962", "#1F2430", "#191E27", "#F26D78", "#FFCC66", "#F26D78",
      "#95E6CB", "#7FD962", "#F26D78", "#FFCC66", "#1F2430", "#FF8F40",
      "#FFCC66", "#D4A0FF", "#F26D78", "#FF8F40", "#B3B1AD", "#FFCC66",
      "#F29668", "#95E6CB", "#D4A0FF", "#95E6CB"}},
    {"breeze",
     {"#232629", "#2A2D30", "#313437", "#383B3E", "#313437", "#232629",
      "#494D51", "#3DAEE9", "#EFF0F1", "#B0B5BA", "#3DAEE9", "#27E6A6",
      "#27AE60", "#313437", "#35383B", "#ED1515", "#F67400", "#ED1515",
      "#27E6A6", "#27AE60", "#ED1515", "#3DAEE9", "#494D51", "#3DAEE9",
      "#F67400", "#9B59B6", "#ED1515", "#3DAEE9", "#27AE60", "#F67400",
      "#E67E22", "#27E6A6", "#9B59B6", "#27E6A6"}},
    {"cyberpunk",
     {"#000B1A", "#0A1628", "#0F1D30", "#142338", "#0F1D30", "#000B1A",
      "#1E3A5F", "#00FFF0", "#E0E0E0", "#808080", "#FF00FF", "#00FFF0",
      "#00FF41", "#142338", "#192C42", "#FF0055", "#FFB000", "#FF0055",
      "#00FFF0", "#00FF41", "#FF0055", "#FF00FF", "#1E3A5F", "#FF00FF",
      "#FFB000", "#FF00FF", "#FF0055", "#00FFF0", "#00FF41", "#FFB000",
      "#FF6600", "#00FFF0", "#FF00FF", "#00FFF0"}},
    {"dracula",
     {"#21222C", "#282A36", "#2F3242", "#363850", "#2F3242", "#21222C",
      "#44475A", "#BD93F9", "#F8F8F2", "#6272A4", "#FF79C6", "#8BE9FD",
      "#50FA7B", "#44475A", "#3A3D52", "#FF5555", "#F1FA8C", "#FF5555",
      "#8BE9FD", "#50FA7B", "#FF5555", "#FF79C6", "#44475A", "#BD93F9",
      "#F1FA8C", "#FF79C6", "#FF5555", "#BD93F9", "#50FA7B", "#F1FA8C",
      "#FFB86C", "#8BE9FD", "#FF79C6", "#8BE9FD"}},
    {"eldritch",
     {"#0B0D15", "#10121A", "#161822", "#1C1F2B", "#161822", "#0B0D15",
      "#262A3B", "#67B0E8", "#D3D7E0", "#8B8FA6", "#C278E8", "#67B0E8",
      "#74C287", "#1C1F2B", "#222638", "#E06868", "#E0A868", "#E06868",
      "#67B0E8", "#74C287", "#E06868", "#C278E8", "#262A3B", "#C278E8",
      "#E0A868", "#C278E8", "#E06868", "#67B0E8", "#74C287", "#E0A868",
      "#E08868", "#67B0E8", "#C278E8", "#67B0E8"}},
    {"kanagawa",
     {"#1F1F28", "#252535", "#2A2A3C", "#363646", "#2A2A3C", "#1F1F28",
      "#54546D", "#7FB4CA", "#DCD7BA", "#938AA9", "#DCA561", "#7FB4CA",
      "#76946A", "#363646", "#30304A", "#C34043", "#DCA561", "#C34043",
      "#7FB4CA", "#76946A", "#C34043", "#DCA561", "#54546D", "#DCA561",
      "#DCA561", "#957FB8", "#C34043", "#7FB4CA", "#76946A", "#DCA561",
      "#E6C384", "#7FB4CA", "#957FB8", "#7FB4CA"}},
    {"kanagawa-paper",
     {"#1A1A22", "#222233", "#2A2A3E", "#323248", "#2A2A3E", "#1A1A22",
      "#4A4A5E", "#9EC1C9", "#C8C2B0", "#8B849E", "#C0A36E", "#9EC1C9",
      "#8EAA7A", "#323248", "#2C2C42", "#B5534E", "#C0A36E", "#B5534E",
      "#9EC1C9", "#8EAA7A", "#B5534E", "#C0A36E", "#4A4A5E", "#C0A36E",
      "#C0A36E", "#A58DB8", "#B5534E", "#9EC1C9", "#8EAA7A", "#C0A36E",
      "#D4BE8A", "#9EC1C9", "#A58DB8", "#9EC1C9"}},
    {"rose-pine",
     {"#191724", "#1F1D2E", "#26233A", "#2A273F", "#26233A", "#191724",
      "#3B355A", "#C4A7E7", "#E0DEF4", "#908CAA", "#EB6F92", "#9CCFD8",
      "#3E8FB0", "#312F44", "#2A2740", "#EB6F92", "#F6C177", "#EB6F92",
      "#9CCFD8", "#3E8FB0", "#EB6F92", "#C4A7E7", "#3B355A", "#C4A7E7",
      "#F6C177", "#C4A7E7", "#EB6F92", "#C4A7E7", "#3E8FB0", "#F6C177",
      "#E0DEF4", "#9CCFD8", "#C4A7E7", "#9CCFD8"}},
    {"solarized-dark",
     {"#002B36", "#073642", "#0D4A56", "#125A68", "#0D4A56", "#002B36",
      "#586E75", "#268BD2", "#93A1A1", "#657B83", "#D33682", "#2AA198",
      "#859900", "#073642", "#0B4A56", "#DC322F", "#B58900", "#DC322F",
      "#2AA198", "#859900", "#DC322F", "#268BD2", "#586E75", "#268BD2",
      "#B58900", "#D33682", "#DC322F", "#268BD2", "#859900", "#B58900",
      "#CB4B16", "#2AA198", "#D33682", "#2AA198"}},
    {"vesper",
     {"#101010", "#181820", "#1E1E30", "#252540", "#1E1E30", "#101010",
      "#303050", "#A0A0FF", "#E0E0F0", "#8888AA", "#C0C0FF", "#8080FF",
      "#80FF80", "#252540", "#2A2A48", "#FF6080", "#FFB040", "#FF6080",
      "#8080FF", "#80FF80", "#FF6080", "#C0C0FF", "#303050", "#A0A0FF",
      "#FFB040", "#C0C0FF", "#FF6080", "#8080FF", "#80FF80", "#FFB040",
      "#FF8040", "#8080FF", "#C0C0FF", "#8080FF"}},
}};

// Expands a table row into a Palette by walking the colour array with one running index. The order
// of the assignments below is the contract with the table: column 0 is Background and column 33 is
// FooterKey. Inserting a field means inserting a column at the same position in every row and
// raising the array size in Row.
Palette build(const Row& r) {
  Palette p;
  // Always the table's lowercase spelling at this point. Resolve may overwrite it afterwards for
  // the two themes it singles out.
  p.Name = r.name;
  // The post-increment lets each line take the next column without writing its number. Swapping
  // two lines silently swaps those two colours in every theme.
  size_t i = 0;
  p.Background = r.colours[i++];
  p.Panel = r.colours[i++];
  p.PanelInactive = r.colours[i++];
  p.PanelElevated = r.colours[i++];
  p.StatusBar = r.colours[i++];
  p.Footer = r.colours[i++];
  p.Border = r.colours[i++];
  p.BorderActive = r.colours[i++];
  p.Text = r.colours[i++];
  p.Muted = r.colours[i++];
  p.Accent = r.colours[i++];
  p.Info = r.colours[i++];
  p.Success = r.colours[i++];
  p.Selection = r.colours[i++];
  p.Hover = r.colours[i++];
  p.Marked = r.colours[i++];
  p.Warning = r.colours[i++];
  p.Danger = r.colours[i++];
  p.ActivePath = r.colours[i++];
  p.ConfirmButton = r.colours[i++];
  p.CancelButton = r.colours[i++];
  p.ProgressFill = r.colours[i++];
  p.ProgressEmpty = r.colours[i++];
  p.HelpNav = r.colours[i++];
  p.HelpPanels = r.colours[i++];
  p.HelpDialogs = r.colours[i++];
  p.HelpMouse = r.colours[i++];
  p.Folder = r.colours[i++];
  p.TextFile = r.colours[i++];
  p.ConfigFile = r.colours[i++];
  p.ExecFile = r.colours[i++];
  p.ImageFile = r.colours[i++];
  p.BinaryFile = r.colours[i++];
  // Last read; i is now 34, which matches the array size, so every column has been consumed.
  p.FooterKey = r.colours[i++];
  return p;
}

}  // namespace

// Builds the list once, on first call, and returns a reference to that same vector on every later
// call. C++ guarantees the initialisation of a function-local static runs once, even with
// concurrent first calls.
const std::vector<std::string>& Names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    // Keeps kThemes order, so the list has 19 names in the same sequence as the table, and it
    // holds the lowercase spellings that Resolve matches against.
    for (const Row& r : kThemes) v.emplace_back(r.name);
    return v;
  }();
  return names;
}

// Returns the built Palette for a theme name matched without regard to case, or a failure naming
// the unknown theme.
core::Result<Palette> Resolve(std::string_view name) {
  // Every table name is lowercase, so lowering the input makes matching case-insensitive. For
  // example, "Tokyo-Night" becomes "tokyo-night" and matches that row.
  const std::string lower = core::ToLower(name);
  // Linear scan over 19 rows. The first exact match wins, and there is no prefix or partial
  // matching, so "tokyo" alone does not resolve.
  for (const Row& r : kThemes) {
    if (lower != r.name) continue;
    Palette p = build(r);
    // These two keep the spelling they were asked for.
    if (lower == "nord" || lower == "gruvbox-dark") p.Name = std::string(name);
    return p;
  }
  // Reached for any name with no exact match after lowering, including an empty name. The message
  // is built from the name as passed, not the lowered copy, so it shows the caller's spelling.
  return core::Fail(core::Errorf("unknown theme %q", name));
}

}  // namespace theme
