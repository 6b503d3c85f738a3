#pragma once
// Which of the two panes.
#include <cstdint>
#include <string_view>

namespace ui {

enum class PaneID : uint8_t { Left, Right };

// "left" or "right": the side as log lines and the session file spell it.
std::string_view paneName(PaneID id);
inline PaneID otherPane(PaneID id) { return id == PaneID::Left ? PaneID::Right : PaneID::Left; }

}  // namespace ui
