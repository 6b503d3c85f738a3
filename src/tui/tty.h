#pragma once
// The terminal: raw mode, alternate screen, hidden cursor, bracketed paste and
// mouse reporting, all undone on every way out (normal end, error, SIGINT,
// SIGTERM, SIGHUP through the loop, and every other signal that ends the
// process through an async-signal-safe restore).
#include <memory>
#include <string>
#include <string_view>

#include <termios.h>

#include "core/error.h"
#include "core/file.h"
#include "tui/events.h"

namespace tui {

struct TtyOptions {
  int inFd = -1, outFd = -1;  // -1: the controlling terminal (/dev/tty)
  bool altScreen = true;
  bool mouse = true;  // cell-motion reporting (1002) with SGR coordinates (1006)
};

class Tty {
 public:
  // Opens the terminal (does not change it yet).
  static core::Result<std::unique_ptr<Tty>> Open(const TtyOptions& opts);
  ~Tty();  // Restore()
  Tty(const Tty&) = delete;
  Tty& operator=(const Tty&) = delete;

  // Saves the settings, switches to raw mode and the interface's modes.
  core::Status Enter();
  // Puts back the saved settings and leaves every mode. Safe to call twice.
  void Restore();
  // Around an outside program or a stop of the process: Suspend restores the
  // terminal as it was; Resume enters the interface's modes again.
  void Suspend();
  core::Status Resume();

  // The size in cells; 80x24 when the terminal does not say.
  WindowSizeMsg Size() const;
  void SetMouse(bool on);
  bool Mouse() const { return mouse_; }
  // Writes everything (retrying on EINTR and short writes).
  core::Status Write(std::string_view bytes);

  int InFd() const { return in_; }
  int OutFd() const { return out_; }
  bool Active() const { return active_; }

  // The bytes that leave the interface's modes (exposed for tests).
  std::string LeaveSequence() const;
  std::string EnterSequence() const;

 private:
  Tty() = default;
  void armEmergency();

  TtyOptions opts_;
  core::UniqueFd owned_;
  int in_ = -1, out_ = -1;
  bool active_ = false;
  bool mouse_ = false;
  bool haveSaved_ = false;
  struct termios saved_ {};
};

// Installs handlers that restore the terminal of the active Tty and then let
// the signal take its course, for every signal whose default action ends the
// process (crashes, SIGQUIT, SIGUSR1, SIGALRM, SIGPIPE, real-time signals ...)
// and that is not ignored or handled elsewhere. Called by Tty::Enter; idempotent.
void InstallCrashRestore();

}  // namespace tui
