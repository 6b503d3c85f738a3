// The syntax-highlighting module: KSyntaxHighlighting behind the C boundary of
// duet_highlight.h. Everything Qt stays in this file.
#include "duet_highlight.h"

#include <KSyntaxHighlighting/AbstractHighlighter>
#include <KSyntaxHighlighting/Definition>
#include <KSyntaxHighlighting/Format>
#include <KSyntaxHighlighting/Repository>
#include <KSyntaxHighlighting/State>
#include <KSyntaxHighlighting/Theme>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace KSH = KSyntaxHighlighting;

namespace {

// Log sink set by duet_hl_init; while it is null, logLine drops every line, Qt's own messages
// included.
duet_hl_log_fn g_log = nullptr;

void logLine(const std::string& line) {
  if (g_log) g_log(line.c_str());
}

// Qt must never write to the terminal: the interface owns it.
void qtMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& msg) {
  const char* kind = "debug";
  switch (type) {
    case QtDebugMsg: kind = "debug"; break;
    case QtInfoMsg: kind = "info"; break;
    case QtWarningMsg: kind = "warning"; break;
    case QtCriticalMsg: kind = "critical"; break;
    case QtFatalMsg: kind = "fatal"; break;
  }
  logLine(std::string("[EVENT] Qt ") + kind + ": " + msg.toStdString());
}

// One token type's look. A style is the theme plus a transform applied to every
// entry, so a copy of a style can change entries without touching the theme.
struct TokenStyle {
  // The has flags say whether fg and bg mean anything; Plain() looks only at the flags, so an
  // entry with no flags set is plain whatever fg and bg hold.
  bool hasFg = false, hasBg = false, bold = false, italic = false, underline = false;
  QRgb fg = 0, bg = 0;
  // Compares every field, colours included, so a cleared colour must also be zeroed for two equal
  // looks to compare equal; LineWriter::apply and AnsiHighlighter::add both rely on this to skip
  // escapes and merge runs.
  bool operator==(const TokenStyle&) const = default;
  bool Plain() const { return !hasFg && !hasBg && !bold && !italic && !underline; }
};

struct Style {
  KSH::Theme theme;
  std::function<TokenStyle(TokenStyle)> transform;  // empty: entries as the theme says

  // Reads colour, weight, slant and underline of a format as this theme resolves them, then passes
  // the result through transform when one is set.
  TokenStyle Entry(const KSH::Format& f) const {
    TokenStyle s;
    if (f.hasTextColor(theme)) {
      s.hasFg = true;
      s.fg = f.textColor(theme).rgb();
    }
    if (f.hasBackgroundColor(theme)) {
      s.hasBg = true;
      s.bg = f.backgroundColor(theme).rgb();
    }
    s.bold = f.isBold(theme);
    s.italic = f.isItalic(theme);
    s.underline = f.isUnderline(theme);
    return transform ? transform(s) : s;
  }
};

// The same style with the background of every entry cleared, so previews keep
// the pane's own background.
Style styleWithoutBackground(const Style& in) {
  // The old transform is captured by value and run first, so any earlier change is kept, and bg is
  // zeroed so equality tests still hold.
  Style out = in;
  auto prev = in.transform;
  out.transform = [prev](TokenStyle s) {
    if (prev) s = prev(s);
    s.hasBg = false;
    s.bg = 0;
    return s;
  };
  return out;
}

// Process-wide state shared by every highlight call: the definition and theme repository, the MIME
// database used for content sniffing, and a one-entry style cache with per-format looks resolved
// for that style.
struct Module {
  KSH::Repository repo;
  QMimeDatabase mime;
  // Style names offered to the program and the theme each one stands for.
  std::unordered_map<std::string, QString> styles = {
      {"nord", QStringLiteral("Nord")},
      {"dracula", QStringLiteral("Dracula")},
      {"gruvbox", QStringLiteral("gruvbox Dark")},
      {"solarized-dark", QStringLiteral("Solarized Dark")},
      {"catppuccin-mocha", QStringLiteral("Catppuccin Mocha")},
      {"rose-pine", QStringLiteral("Rose Pine")},
      {"tokyonight-night", QStringLiteral("Tokyo Night")},
  };
  std::string cachedStyleName;
  Style cachedStyle;
  // Resolved looks by format id (ids are small and dense).
  std::vector<TokenStyle> entryCache;
  // Parallel to entryCache and marks which slots are filled; both are indexed by Format::id and
  // hold looks resolved for cachedStyle only.
  std::vector<bool> entryKnown;
  // Each unknown style name is logged once per process instead of on every call.
  std::unordered_map<std::string, bool> reportedMissing;

  // Returns cachedStyle itself, so the reference stays valid only until StyleFor is asked for
  // another name. Example: "nord" maps to "Nord"; if the repository lacks that theme, or the name
  // is "" or unlisted, the default dark theme is used and cached under that name.
  const Style& StyleFor(const std::string& name) {
    if (name == cachedStyleName && cachedStyle.theme.isValid()) return cachedStyle;
    KSH::Theme theme;
    auto it = styles.find(name);
    if (it != styles.end()) theme = repo.theme(it->second);
    if (!theme.isValid()) {
      if (!reportedMissing[name]) {
        reportedMissing[name] = true;
        logLine("[EVENT] Highlight style " + name + " is not registered; using the fallback style");
      }
      theme = repo.defaultTheme(KSH::Repository::DarkTheme);
    }
    cachedStyle = styleWithoutBackground(Style{theme, {}});
    cachedStyleName = name;
    // Looks resolved against the previous theme would be wrong for this one, so both caches start
    // empty.
    entryCache.clear();
    entryKnown.clear();
    return cachedStyle;
  }
};

Module* g_module = nullptr;  // lives until the process ends; Qt dislikes late teardown

// The definition an interpreter line names: "#!/bin/sh", "#!/usr/bin/env -S python3 -u".
QString definitionForShebang(const std::string_view text) {
  // Only text starting with "#!" and at least three bytes long is considered; anything else gives
  // an empty name, which chooseDefinition treats as no match.
  if (text.size() < 3 || text[0] != '#' || text[1] != '!') return {};
  const size_t nl = text.find('\n');
  // Takes the interpreter line after "#!" up to the first newline, capped at 256 characters;
  // "#!\n" gives an empty line and so no words.
  std::string_view line = text.substr(2, std::min<size_t>(nl == std::string_view::npos ? text.size() : nl, 258) - 2);
  std::vector<std::string> words;
  std::string cur;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '\r') {
      if (!cur.empty()) words.push_back(std::move(cur)), cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  if (words.empty()) return {};
  auto base = [](const std::string& w) { return w.substr(w.rfind('/') == std::string::npos ? 0 : w.rfind('/') + 1); };
  std::string prog = base(words[0]);
  // For env, the first argument that is neither an option nor a NAME=value assignment is the
  // program. Example: "/usr/bin/env -S python3 -u" skips "-S" and picks "python3"; an env line
  // naming no program leaves prog empty and so matches nothing.
  if (prog == "env") {
    prog.clear();
    for (size_t i = 1; i < words.size(); ++i) {
      if (words[i].empty() || words[i][0] == '-' || words[i].find('=') != std::string::npos) continue;
      prog = base(words[i]);
      break;
    }
  }
  // python3.11 -> python
  while (!prog.empty() && (std::isdigit(static_cast<unsigned char>(prog.back())) || prog.back() == '.')) prog.pop_back();
  static const std::unordered_map<std::string, const char*> known = {
      {"sh", "Bash"},        {"bash", "Bash"},   {"dash", "Bash"},         {"ash", "Bash"},
      {"ksh", "Bash"},       {"mksh", "Bash"},   {"zsh", "Zsh"},           {"fish", "Fish"},
      {"python", "Python"},  {"pypy", "Python"}, {"perl", "Perl"},         {"ruby", "Ruby"},
      {"node", "JavaScript"}, {"nodejs", "JavaScript"}, {"deno", "TypeScript"}, {"lua", "Lua"},
      {"luajit", "Lua"},     {"php", "PHP/PHP"}, {"tclsh", "Tcl/Tk"},      {"wish", "Tcl/Tk"},
      {"awk", "AWK"},        {"gawk", "AWK"},    {"mawk", "AWK"},          {"Rscript", "R Script"},
      {"make", "Makefile"},  {"sed", "sed"},
  };
  auto it = known.find(prog);
  return it == known.end() ? QString() : QString::fromLatin1(it->second);
}

// Tries the file name first, then the interpreter line, then the MIME type sniffed from at most
// the first 4096 bytes; an invalid Definition means no lexer, which the caller reports as
// DUET_HL_NO_LEXER.
KSH::Definition chooseDefinition(Module& m, const char* path, std::string_view text) {
  QString name = QFileInfo(QString::fromUtf8(path)).fileName();
  KSH::Definition def = m.repo.definitionForFileName(name);
  if (def.isValid()) return def;
  QString byShebang = definitionForShebang(text);
  if (!byShebang.isEmpty()) {
    def = m.repo.definitionForName(byShebang);
    if (def.isValid()) return def;
  }
  QByteArray head(text.data(), static_cast<int>(std::min<size_t>(text.size(), 4096)));
  QMimeType mt = m.mime.mimeTypeForData(head);
  // The default type and text/plain are never looked up; otherwise the type's own name and then
  // each of its aliases are tried in order.
  if (mt.isValid() && !mt.isDefault() && mt.name() != QLatin1String("text/plain")) {
    def = m.repo.definitionForMimeType(mt.name());
    if (def.isValid()) return def;
    for (const QString& alias : mt.aliases()) {
      def = m.repo.definitionForMimeType(alias);
      if (def.isValid()) return def;
    }
  }
  return {};
}

// Converts n UTF-16 units to UTF-8 and appends them; a surrogate pair becomes one four-byte
// character and a lone surrogate becomes U+FFFD.
void appendUtf8(std::string& out, const QChar* s, int n) {
  // Room for the worst case, written through a pointer, trimmed at the end.
  const size_t at = out.size();
  // Three bytes per unit covers every case: ASCII takes one, a BMP character or the U+FFFD
  // replacement up to three, and a pair takes four for its two units.
  out.resize(at + static_cast<size_t>(n) * 3);
  char* w = out.data() + at;
  for (int i = 0; i < n; ++i) {
    char32_t c = s[i].unicode();
    if (c < 0x80) {
      *w++ = static_cast<char>(c);
      continue;
    }
    if (QChar::isHighSurrogate(c) && i + 1 < n && s[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(static_cast<char16_t>(c), s[i + 1].unicode());
      ++i;
    } else if (QChar::isSurrogate(c)) {
      c = 0xFFFD;
    }
    if (c < 0x800) {
      *w++ = static_cast<char>(0xC0 | (c >> 6));
      *w++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *w++ = static_cast<char>(0xE0 | (c >> 12));
      *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *w++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      // Two UTF-16 units became four bytes: still within 3 bytes per unit.
      *w++ = static_cast<char>(0xF0 | (c >> 18));
      *w++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *w++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  out.resize(static_cast<size_t>(w - out.data()));
}

// Appends v in decimal: digits come out lowest first into buf and are copied back reversed, so 136
// is stored as "631" and appended as "136".
void appendNumber(std::string& out, unsigned v) {
  char buf[12];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) out.push_back(buf[--n]);
}

// A 24-bit terminal formatter for one line at a time. Between runs it only
// changes what differs; attributes are switched off with a reset, and every
// line that ends styled ends with a reset, so each line stands on its own.
class LineWriter {
 public:
  explicit LineWriter(std::string& out) : out_(out) {}

  void Run(const TokenStyle& s, const QChar* text, int n) {
    if (n <= 0) return;
    // Colour, weight and slant do not show on blanks; only an underline would.
    bool blank = !s.underline && !s.hasBg;
    // A run of only spaces and tabs with no underline or background keeps whatever style is
    // active, saving escapes; its text is still written.
    for (int i = 0; blank && i < n; ++i) blank = text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t');
    if (!blank) apply(s);
    appendUtf8(out_, text, n);
  }

  void EndLine() {
    // Resets only when the line left the terminal styled, then forgets the state so the next line
    // starts from plain.
    if (!cur_.Plain()) out_ += "\x1b[0m";
    cur_ = TokenStyle{};
  }

 private:
  // SGR codes here only add attributes, so losing any attribute or colour forces a full reset,
  // after which everything s has is written afresh. Example: going from bold with foreground
  // 255,136,0 to the same colour without bold emits "\x1b[0m" then "\x1b[38;2;255;136;0m".
  void apply(const TokenStyle& s) {
    if (s == cur_) return;
    const bool dropsSomething = (cur_.bold && !s.bold) || (cur_.italic && !s.italic) ||
                                (cur_.underline && !s.underline) || (cur_.hasFg && !s.hasFg) ||
                                (cur_.hasBg && !s.hasBg);
    if (dropsSomething) {
      out_ += "\x1b[0m";
      cur_ = TokenStyle{};
      if (s.Plain()) return;
    }
    out_ += "\x1b[";
    first_ = true;
    if (s.bold && !cur_.bold) sep(), out_.push_back('1');
    if (s.italic && !cur_.italic) sep(), out_.push_back('3');
    if (s.underline && !cur_.underline) sep(), out_.push_back('4');
    if (s.hasFg && (!cur_.hasFg || cur_.fg != s.fg)) colour("38;2;", s.fg);
    if (s.hasBg && (!cur_.hasBg || cur_.bg != s.bg)) colour("48;2;", s.bg);
    out_.push_back('m');
    cur_ = s;
  }
  void sep() {
    if (!first_) out_.push_back(';');
    first_ = false;
  }
  void colour(const char* intro, QRgb c) {
    sep();
    out_ += intro;
    appendNumber(out_, qRed(c)), out_.push_back(';');
    appendNumber(out_, qGreen(c)), out_.push_back(';');
    appendNumber(out_, qBlue(c));
  }

  std::string& out_;
  TokenStyle cur_;
  bool first_ = true;
};

// Feeds KSyntaxHighlighting one line at a time, gathers the formats it reports into merged runs
// and hands them to a fresh LineWriter per line; looks come from Module's per-format cache, so
// each format is resolved once per style.
class AnsiHighlighter : public KSH::AbstractHighlighter {
 public:
  // Holds references: m and style must outlive the highlighter, and entry() stores looks in
  // Module's cache, which is only right when style is the Module's current cached style.
  AnsiHighlighter(Module& m, const Style& style) : m_(m), style_(style) {}

  // False when stop asked to stop.
  bool HighlightAll(const QString& text, size_t maxLines, duet_hl_stop_fn stop, void* stopArg, std::string& out) {
    KSH::State state;
    const QChar* data = text.constData();
    const int n = text.size();
    int start = 0;
    // Lines split on '\n' only; line starts at 1, so maxLines 0 never matches and every line is
    // done. Lines are joined by '\n' with none after the last, so "a\n" yields "a" and then an
    // empty line.
    for (size_t line = 1;; ++line) {
      // Cancellation is checked before each line only, so one long line runs to its end before
      // stop is asked again.
      if (stop && stop(stopArg)) return false;
      int end = start;
      while (end < n && data[end] != QLatin1Char('\n')) ++end;
      lineLen_ = end - start;
      pos_ = 0;
      runs_.clear();
      state = highlightLine(QStringView(data + start, lineLen_), state);
      // Text after the last format, or a line that got no formats, is still written as a plain
      // run.
      if (pos_ < lineLen_) add(pos_, lineLen_ - pos_, TokenStyle{});
      LineWriter w(out);
      for (const Run& r : runs_) w.Run(r.style, data + start + r.offset, r.length);
      w.EndLine();
      if (end >= n || line == maxLines) break;
      out.push_back('\n');
      start = end + 1;
    }
    return true;
  }

 protected:
  // Formats may overlap earlier ones or run past the line, so the part before pos_ is cut and the
  // length clamped. Example: with pos_ = 5, offset 3 and length 4 become offset 5 and length 2;
  // any gap before offset is written as a plain run.
  void applyFormat(int offset, int length, const KSH::Format& format) override {
    if (offset < pos_) {
      length -= pos_ - offset;
      offset = pos_;
    }
    length = std::min(length, lineLen_ - offset);
    if (length <= 0) return;
    if (offset > pos_) add(pos_, offset - pos_, TokenStyle{});
    add(offset, length, entry(format));
    pos_ = offset + length;
  }

 private:
  struct Run {
    int offset, length;
    TokenStyle style;
  };
  // Neighbouring tokens of the same look become one run, one escape.
  void add(int offset, int length, const TokenStyle& s) {
    if (!runs_.empty() && runs_.back().style == s) {
      runs_.back().length += length;
      return;
    }
    runs_.push_back({offset, length, s});
  }
  // Grows both cache vectors to id + 1 when a larger id first appears, and resolves each format
  // through the style only once until StyleFor clears the cache.
  TokenStyle entry(const KSH::Format& f) {
    const size_t id = f.id();
    if (id >= m_.entryKnown.size()) {
      m_.entryKnown.resize(id + 1, false);
      m_.entryCache.resize(id + 1);
    }
    if (!m_.entryKnown[id]) {
      m_.entryCache[id] = style_.Entry(f);
      m_.entryKnown[id] = true;
    }
    return m_.entryCache[id];
  }

  Module& m_;
  const Style& style_;
  int lineLen_ = 0, pos_ = 0;
  std::vector<Run> runs_;
};

// Copies msg into the caller's buffer, cut to len - 1 bytes and always NUL-terminated; a null
// buffer or zero length leaves it untouched.
void setErr(char* err, size_t len, const std::string& msg) {
  if (!err || !len) return;
  size_t n = std::min(len - 1, msg.size());
  std::memcpy(err, msg.data(), n);
  err[n] = '\0';
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int duet_hl_abi_version(void) { return DUET_HL_ABI_VERSION; }

// Returns 0 on success or -1 with err filled. Installs the log sink and Qt's message handler,
// creates the Module on the first call only, and adds only those search directories that have a
// themes subdirectory.
__attribute__((visibility("default"))) int duet_hl_init(const char* const* search_dirs, size_t n_dirs,
                                                        duet_hl_log_fn log, char* err, size_t err_len) {
  try {
    g_log = log;
    qInstallMessageHandler(qtMessageHandler);
    if (!g_module) g_module = new Module();
    for (size_t i = 0; i < n_dirs; ++i) {
      QString dir = QString::fromUtf8(search_dirs[i]);
      if (QDir(dir + QStringLiteral("/themes")).exists()) g_module->repo.addCustomSearchPath(dir);
    }
    return 0;
  } catch (const std::exception& e) {
    setErr(err, err_len, e.what());
  } catch (...) {
    setErr(err, err_len, "unknown failure");
  }
  return -1;
}

__attribute__((visibility("default"))) int duet_hl_highlight(const char* path, const char* text, size_t len,
                                                             const char* style, size_t max_lines,
                                                             duet_hl_stop_fn stop, void* stop_arg, char** out,
                                                             size_t* out_len) {
  // Refuses calls before duet_hl_init, without output pointers, or with text longer than INT32_MAX
  // / 2, which keeps the int size casts below in range.
  if (!g_module || !out || !out_len || len > static_cast<size_t>(INT32_MAX / 2)) return DUET_HL_FAILED;
  try {
    // A null text counts as empty and a null path or style as ""; the empty style name is not in
    // the styles map, so it gets the fallback theme.
    std::string_view view(text ? text : "", text ? len : 0);
    KSH::Definition def = chooseDefinition(*g_module, path ? path : "", view);
    if (!def.isValid()) return DUET_HL_NO_LEXER;
    const Style& st = g_module->StyleFor(style ? style : "");
    // Only the lines asked for are converted and highlighted.
    std::string_view part = view;
    // Finds where line max_lines ends so only those lines are converted. Example: max_lines = 2
    // over "a\nb\nc" stops at the second newline, giving "a\nb"; with fewer lines than asked, or
    // max_lines = 0, the whole text is used.
    if (max_lines > 0) {
      size_t at = 0;
      for (size_t i = 0; i < max_lines && at != std::string_view::npos; ++i) {
        at = view.find('\n', at);
        if (at != std::string_view::npos && i + 1 < max_lines) ++at;
      }
      if (at != std::string_view::npos) part = view.substr(0, at);
    }
    QString qtext = QString::fromUtf8(part.data(), static_cast<int>(part.size()));
    std::string result;
    result.reserve(part.size() * 3);
    AnsiHighlighter hl(*g_module, st);
    hl.setDefinition(def);
    hl.setTheme(st.theme);
    if (!hl.HighlightAll(qtext, max_lines, stop, stop_arg, result)) return DUET_HL_CANCELLED;
    // On success the result is copied into a malloc'd, NUL-terminated buffer that the caller
    // releases with duet_hl_free; out_len excludes the terminator. On cancellation out and out_len
    // stay untouched.
    char* buf = static_cast<char*>(std::malloc(result.size() + 1));
    if (!buf) return DUET_HL_FAILED;
    std::memcpy(buf, result.data(), result.size());
    buf[result.size()] = '\0';
    *out = buf;
    *out_len = result.size();
    return DUET_HL_OK;
  } catch (const std::exception& e) {
    // Exceptions never cross the C boundary: they are logged with the path and reported as
    // DUET_HL_FAILED.
    logLine(std::string("[ERROR] Highlighting ") + (path ? path : "") + " failed: " + e.what());
  } catch (...) {
    logLine(std::string("[ERROR] Highlighting ") + (path ? path : "") + " failed");
  }
  return DUET_HL_FAILED;
}

__attribute__((visibility("default"))) void duet_hl_free(char* p) { std::free(p); }

}  // extern "C"
