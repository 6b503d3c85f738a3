#pragma once
// Escape sequences the interface sends itself (clipboard through OSC 52,
// picture protocols): queued and written by the running program right after
// its next frame, so they never land in the middle of one.
#include <functional>
#include <string>

namespace tui {

// Thread-safe. Without a running program (or test runner) the bytes are dropped.
void WriteToTerminal(std::string bytes);

// Where WriteToTerminal sends bytes; returns the previous sink. The loop and
// the headless runner install theirs; an empty function drops the bytes.
using TerminalSink = std::function<void(std::string)>;
TerminalSink SetTerminalSink(TerminalSink sink);

}  // namespace tui
