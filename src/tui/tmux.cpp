/*
 * Asks the surrounding tmux about our pane and its options by running the tmux binary with a short
 * timeout and a cap on captured output. Every query goes through askTmux, which gives nothing when
 * tmux cannot be found or the run fails, so callers read nothing as unknown. TmuxPassthrough only
 * builds bytes and runs nothing.
 */
#include "tui/tmux.h"

#include <stdlib.h>

#include <algorithm>
#include <charconv>

#include "core/process.h"
#include "core/text.h"

namespace tui {

namespace {

// tmux answers at once; one that does not must not hold the interface up.
constexpr std::chrono::milliseconds kAskTimeout{500};

std::optional<std::string> askTmux(const std::vector<std::string>& args) {
  std::string tmux = core::FindTool("tmux");
  if (tmux.empty()) return std::nullopt;
  std::vector<std::string> argv{tmux};
  argv.insert(argv.end(), args.begin(), args.end());
  core::RunOptions opt;
  opt.Timeout = kAskTimeout;
  opt.LimitBytes = 4096;
  auto out = core::RunCapture(argv, opt);
  if (!out) return std::nullopt;
  // Surrounding whitespace, including tmux's trailing newline, is trimmed before callers compare
  // the text.
  return std::string(core::TrimSpace(*out));
}

}  // namespace

bool InsideTmux() {
  const char* v = getenv("TMUX");
  return v && *v;
}

std::optional<std::string> TmuxOption(std::string_view name) {
  // -A: the value in force for our pane, inherited or set on the pane itself.
  if (auto v = askTmux({"show-options", "-pqvA", std::string(name)}); v && !v->empty()) return v;
  // Falls back to the global value when the pane query fails or prints nothing.
  return askTmux({"show-options", "-gqv", std::string(name)});
}

bool TmuxPassthroughAllowed() {
  auto v = TmuxOption("allow-passthrough");
  // Both "on" and "all" let wrapped sequences through.
  return v && (*v == "on" || *v == "all");
}

std::optional<TmuxOffset> TmuxPaneOffset() {
  auto out = askTmux({"display-message", "-p", "#{pane_top} #{pane_left}"});
  if (!out) return std::nullopt;
  auto f = core::Fields(*out);
  // The reply must be exactly two fields, top then left.
  if (f.size() != 2) return std::nullopt;
  TmuxOffset o;
  auto num = [](const std::string& s, int& v) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole field must parse and fall in 0..99999. A reply such as "12x" or "-1" discards the
    // offset.
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && v >= 0 && v < 100000;
  };
  if (!num(f[0], o.row) || !num(f[1], o.col)) return std::nullopt;
  return o;
}

std::string TmuxPassthrough(std::string_view seq) {
  std::string out = "\x1bPtmux;";
  out.reserve(seq.size() + 16);
  for (char c : seq) {
    // "\x1b[0m" becomes "\x1bPtmux;\x1b\x1b[0m\x1b\\": a doubled ESC stays inside the DCS instead
    // of ending it.
    if (c == '\x1b') out += '\x1b';
    out += c;
  }
  out += "\x1b\\";
  return out;
}

}  // namespace tui
