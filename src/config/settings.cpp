/*
 * Keeps every configuration key in one table and builds defaults, encoding and the commented
 * default dump from it. Each row pairs a TOML table and key with an accessor, a default and a doc
 * line. The accessor is a captureless lambda made by the macros, which returns a reference into a
 * Config. std::visit over the accessor variant, through the overload helper, decides how each
 * field is read or assigned. write walks the rows in order to emit table headers and key lines, so
 * the row order is the file's order.
 */
#include "config/settings.h"

#include "config/toml_io.h"

namespace config {

namespace {

using S = Setting;

// Captureless lambdas become the plain accessor pointers of Setting::Field.
#define DUET_STR(member) S::Str([](Config& c) -> std::string& { return c.member; })
#define DUET_BOOL(member) S::Bool([](Config& c) -> bool& { return c.member; })
// The Int rows still keep their default in the int64_t alternative of Value; Default narrows it to
// int when assigning.
#define DUET_INT(member) S::Int([](Config& c) -> int& { return c.member; })
#define DUET_INT64(member) S::Int64([](Config& c) -> int64_t& { return c.member; })

// Each row's default must sit in the alternative its accessor expects (string_view for Str, bool
// for Bool, int64_t for both integer kinds), since Default reads it with std::get and a mismatch
// throws std::bad_variant_access. Rows of one table must stay next to each other, because write
// emits a header whenever the table name changes.
const Setting kSettings[] = {
    {"startup", "left_path", DUET_STR(Startup.LeftPath), "",
     "Start directory of the left pane; empty means the home directory, a leading \"~/\" is "
     "expanded. It must exist. The saved session overrides it."},
    {"startup", "right_path", DUET_STR(Startup.RightPath), "",
     "Start directory of the right pane, as for left_path."},
    {"ui", "app_title", DUET_STR(UI.AppTitle), "duet",
     "Program title; a blank value becomes \"duet\". Kept in the file, not drawn."},
    {"ui", "theme", DUET_STR(UI.Theme), "catppuccin-mocha",
     "Colour theme, one of the names in the theme selector (t); letter case is ignored."},
    {"ui", "icon_mode", DUET_STR(UI.IconMode), "auto",
     "File icons: \"nerd\" (Nerd Font glyphs), \"ascii\", or \"auto\" to pick by the fonts "
     "installed."},
    {"ui", "show_title_bar", DUET_BOOL(UI.ShowTitleBar), true, "Kept in the file; no effect on the screen."},
    {"ui", "show_footer", DUET_BOOL(UI.ShowFooter), true, "Show the line of key hints at the bottom."},
    {"ui", "border", DUET_STR(UI.Border), "rounded",
     "Pane borders: \"rounded\", \"thick\" or \"double\"; anything else is rounded."},
    {"ui", "path_display", DUET_STR(UI.PathDisplay), "short",
     "How a pane shows its directory: \"short\" (home as ~), \"full\" or \"smart\"."},
    {"ui", "pane_gap", DUET_INT(UI.PaneGap), int64_t{1}, "Blank columns between the two panes, 0 to 4."},
    {"ui", "center_width_percent", DUET_INT(UI.CenterWidthPercent), int64_t{30},
     "Kept in the file, 20 to 60; no effect on the layout."},
    {"browser", "show_hidden", DUET_BOOL(Browser.ShowHidden), true,
     "List entries whose names begin with a dot (toggled with .)."},
    {"browser", "dirs_first", DUET_BOOL(Browser.DirsFirst), true, "Directories sort before files."},
    {"browser", "human_readable_size", DUET_BOOL(Browser.HumanReadableSize), true,
     "Sizes in KiB, MiB, GiB rather than bytes."},
    {"browser.sort", "by", DUET_STR(Browser.Sort.By), "name",
     "Sort key: \"name\", \"modified\", \"size\", \"created\" or \"extension\" (cycled with g)."},
    {"browser.sort", "reverse", DUET_BOOL(Browser.Sort.Reverse), false, "Reverse the sort order."},
    {"browser.columns", "name", DUET_BOOL(Browser.Columns.Name), true, "Name column; must stay true."},
    {"browser.columns", "size", DUET_BOOL(Browser.Columns.Size), true, "Size column."},
    {"browser.columns", "modified", DUET_BOOL(Browser.Columns.Modified), true, "Modification-time column."},
    {"browser.columns", "created", DUET_BOOL(Browser.Columns.Created), false, "Creation-time column."},
    {"browser.columns", "permissions", DUET_BOOL(Browser.Columns.Permissions), false,
     "Permission-bits column."},
    {"browser.columns", "extension", DUET_BOOL(Browser.Columns.Extension), false, "Extension column."},
    {"preview", "show_metadata", DUET_BOOL(Preview.ShowMetadata), true,
     "Show the facts block in the info pane; clicking its path copies it."},
    {"preview", "wrap_text", DUET_BOOL(Preview.WrapText), false, "Wrap preview text to the pane's width."},
    {"preview", "max_preview_bytes", DUET_INT64(Preview.MaxPreviewBytes), int64_t{65536},
     "Most bytes read from a file for its preview; above 0."},
    {"preview", "directory_preview_limit", DUET_INT(Preview.DirectoryPreviewLimit), int64_t{80},
     "Most entries listed in a directory's preview; above 0."},
    {"behavior", "confirm_delete", DUET_BOOL(Behavior.ConfirmDelete), true,
     "Kept in the file; deleting always asks."},
    {"behavior", "confirm_overwrite", DUET_BOOL(Behavior.ConfirmOverwrite), true,
     "Kept in the file; copying over existing entries always asks."},
    {"behavior", "calculate_dir_size_on_space", DUET_BOOL(Behavior.CalculateDirSizeOnSpace), true,
     "Space computes the size of the directory under the cursor."},
    {"behavior", "follow_symlinks", DUET_BOOL(Behavior.FollowSymlinks), false, "Kept in the file; no effect."},
    {"find", "max_content_bytes", DUET_INT64(Find.MaxContentBytes), int64_t{67108864},
     "A search for text passes over files larger than this many bytes (and counts them); above 0."},
    {"find", "case_sensitive", DUET_BOOL(Find.CaseSensitive), false,
     "The find dialog starts with letter case mattering (Alt+c)."},
    {"find", "regex", DUET_BOOL(Find.Regex), false,
     "The find dialog starts with both fields read as regular expressions (Alt+r)."},
    {"find", "hidden", DUET_BOOL(Find.Hidden), true,
     "The find dialog starts searching entries whose names begin with a dot (Alt+h)."},
    {"find", "follow_symlinks", DUET_BOOL(Find.FollowSymlinks), false,
     "The find dialog starts following links to directories and files (Alt+l)."},
    {"find", "archives", DUET_BOOL(Find.Archives), false,
     "The find dialog starts searching inside zip, tar and tar.gz archives met on the way (Alt+a)."},
};

#undef DUET_STR
#undef DUET_BOOL
#undef DUET_INT
#undef DUET_INT64

template <class... F>
struct overload : F... {
  using F::operator()...;
};

// "# " and the text, cut at blanks into lines of at most 80 columns.
std::string comment(std::string_view text) {
  // line starts as "#", so a size above 1 means it already holds a word.
  std::string out, line = "#";
  while (!text.empty()) {
    size_t blank = text.find(' ');
    std::string_view word = text.substr(0, blank);
    // A word moves to a new line only if adding " word" would pass 80 columns: a 78-column line
    // plus "size" needs 83, so it breaks. A word longer than 80 still goes alone on its own line.
    if (line.size() > 1 && line.size() + 1 + word.size() > 80) {
      out += line + "\n";
      line = "#";
    }
    line += " " + std::string(word);
    // Text is split at single spaces, so two spaces in a row give an empty word and an extra blank
    // in the output.
    text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
  }
  // Empty text yields a bare "#" line.
  return out + line + "\n";
}

// The TOML document for cfg; with docs, each key gets its comment.
std::string write(const Config& cfg, bool docs) {
  std::string out;
  // The first header is not preceded by a blank line; each later one is.
  std::string_view table;
  for (const Setting& s : Settings()) {
    // If a table's rows were split, its header would be written twice, which a TOML reader rejects
    // as a redefined table.
    if (s.Table != table) {
      if (!table.empty()) out += "\n";
      table = s.Table;
      out += "[" + std::string(table) + "]\n";
    }
    if (docs) out += comment(s.Doc);
    out += tomlio::Key(s.Key) + " = " + s.ValueText(cfg) + "\n";
  }
  return out;
}

}  // namespace

std::span<const Setting> Settings() { return kSettings; }

std::string_view Setting::TypeName() const {
  // Int and Int64 both reach the generic lambda, so either one reads as "integer".
  return std::visit(overload{[](Str) { return "string"; }, [](Bool) { return "boolean"; },
                             [](auto) { return "integer"; }},
                    Where);
}

std::string Setting::ValueText(const Config& cfg) const {
  Config c = cfg;  // the accessors hand out references into a record they may change
  // Strings go through tomlio::Quote, while integers and booleans are written bare.
  return std::visit(overload{[&](Str f) { return tomlio::Quote(f(c)); },
                             [&](Bool f) { return std::string(f(c) ? "true" : "false"); },
                             [&](Int f) { return std::to_string(f(c)); },
                             [&](Int64 f) { return std::to_string(f(c)); }},
                    Where);
}

Config Default() {
  // Starts value-initialised, so only fields that have a row receive a non-zero default.
  Config c;
  for (const Setting& s : Settings()) {
    std::visit(overload{[&](S::Str f) { f(c) = std::string(std::get<std::string_view>(s.Default)); },
                        [&](S::Bool f) { f(c) = std::get<bool>(s.Default); },
                        [&](S::Int f) { f(c) = static_cast<int>(std::get<int64_t>(s.Default)); },
                        [&](S::Int64 f) { f(c) = std::get<int64_t>(s.Default); }},
               s.Where);
  }
  return c;
}

// The document Save writes: the same layout as DumpDefaults, without the comments or the preamble.
std::string Encode(const Config& cfg) { return write(cfg, false); }

std::string DumpDefaults() {
  // The preamble lists the search order of resolvePath, and the body is write over Default() with
  // every doc line wrapped above its key.
  return "# duet configuration: every setting with its default value.\n"
         "# duet reads the first of ./duet.toml, ./config/duet.toml and\n"
         "# $XDG_CONFIG_HOME/duet/duet.toml (~/.config/duet/duet.toml), or the file\n"
         "# given with -config. Keys left out keep these defaults; unknown keys are\n"
         "# ignored.\n\n" +
         write(Default(), true);
}

}  // namespace config
