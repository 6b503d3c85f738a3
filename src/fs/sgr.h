#pragma once
// Removing background colours from terminal escape sequences, so highlighted
// text keeps the pane's own background.
#include <string>
#include <string_view>

namespace vfs {

// Filters one SGR parameter list ("0;48;5;17;1"): resets keep the background,
// reverse video and every background colour are dropped. The kept numbers are
// joined with ";"; an empty result means the escape has nothing left to say.
std::string filterSGRParams(std::string_view params);

// Rewrites every ESC [ <digits ; :> m in text through filterSGRParams and
// drops the escapes left empty.
std::string stripBackgroundSGR(std::string_view text);

}  // namespace vfs
