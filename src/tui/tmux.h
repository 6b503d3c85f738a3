#pragma once
// Living inside tmux: what the terminal outside it gets to see. tmux draws
// its panes itself and only hands an escape on when told to.
#include <optional>
#include <string>
#include <string_view>

namespace tui {

// TMUX is set: we run in a tmux pane.
bool InsideTmux();

// The value tmux reports for one of its options (e.g. "allow-passthrough",
// "set-clipboard"), or nothing when tmux cannot be asked. Runs tmux.
std::optional<std::string> TmuxOption(std::string_view name);

// allow-passthrough is on: sequences wrapped by TmuxPassthrough reach the
// terminal outside. Runs tmux.
bool TmuxPassthroughAllowed();

struct TmuxOffset {
  int row = 0, col = 0;
};
// Where our pane's top-left cell lies on the outer terminal. Runs tmux.
std::optional<TmuxOffset> TmuxPaneOffset();

// DCS tmux; with every ESC of seq doubled, then ST: the form tmux passes on
// to the outer terminal unchanged (when passthrough is allowed).
std::string TmuxPassthrough(std::string_view seq);

}  // namespace tui
