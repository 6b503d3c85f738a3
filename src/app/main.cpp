// The program entry: command line, configuration, log file, the terminal loop.
#include <signal.h>
#include <string.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "config/cli.h"
#include "config/config.h"
#include "config/settings.h"
#include "config/version.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "core/timefmt.h"
#include "fs/copy.h"
#include "tui/program.h"
#include "ui/model.h"

namespace {

// One line on standard error. Paths and error texts may carry bytes from
// outside (a directory's name, a configuration file's contents): they are
// escaped so they cannot drive the terminal.
void printLine(std::string_view text) {
  std::string line = core::EscapeControls(text);
  line.push_back('\n');
  std::fputs(line.c_str(), stderr);
}

// "SIGTERM"; the number for a signal without a name.
std::string signalName(int sig) {
  if (const char* abbrev = sigabbrev_np(sig)) return std::string("SIG") + abbrev;
  return std::to_string(sig);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string usage = config::Usage("duet");
  config::CommandLine cli = config::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  switch (cli.Do) {
    case config::CommandLine::Action::Help:
      std::fputs(usage.c_str(), stderr);
      return 0;
    case config::CommandLine::Action::Version:
      std::printf("duet %s\n", std::string(config::Version()).c_str());
      return 0;
    case config::CommandLine::Action::DumpConfig:
      std::fputs(config::DumpDefaults().c_str(), stdout);
      return 0;
    case config::CommandLine::Action::Fail:
      printLine(cli.Error);
      std::fputs(usage.c_str(), stderr);
      return 2;
    case config::CommandLine::Action::Run:
      break;
  }

  auto loaded = config::Load(cli.ConfigPath);
  if (!loaded) {
    printLine(core::Format("config error: %v", loaded.error()));
    return 1;
  }
  const config::Config& cfg = loaded->Cfg;
  const std::string& resolved = loaded->Path;

  // Every warning is printed now, before the screen is taken: while the
  // interface runs nothing may write to the terminal but the interface.
  config::LogSetup log = config::StartLog(core::Timestamp::Now());
  for (const auto& w : log.Warnings) printLine(w);
  if (log.Ok) {
    core::Log("[INIT] Logging to %s", log.Path);
    core::Log("[INIT] duet starting — config: %s, resolved: %s", cli.ConfigPath, resolved);
  }

  auto model = ui::NewModel(resolved, cfg, tui::DetectColorProfile(), ui::FirstListing::InBackground);
  if (!model) {
    core::Log("[FATAL] startup error: %v", model.error());
    printLine(core::Format("startup error: %v", model.error()));
    core::LogClose();
    return 1;
  }

  tui::ProgramOptions opts;
  opts.altScreen = true;
  opts.mouse = true;
  tui::Program<ui::Msg> program(**model, opts);
  core::Log("[INIT] terminal UI runtime started");
  auto st = program.Run();
  // Work still running (a listing on a hung disk, an outside tool) may use
  // what the model and the static objects hold: ending here skips their
  // destructors rather than pulling them away from under it.
  auto end = [&](int code) {
    // A job still under way when the grace period ran out leaves its
    // temporary files to us.
    if (program.Abandoned() > 0) vfs::RemovePendingTemps();
    core::LogClose();
    if (program.Abandoned() > 0) {
      std::fflush(nullptr);
      std::_Exit(code);
    }
    return code;
  };
  if (!st) {
    core::Log("[FATAL] runtime error: %v", st.error());
    printLine(core::Format("runtime error: %v", st.error()));
    return end(1);
  }
  // A signal or a vanished terminal ends the run without the Quit key, so
  // no session was saved; the status tells the caller what happened.
  if (int sig = program.EndSignal()) {
    core::Log("[INIT] duet ended by signal %s", signalName(sig));
    return end(128 + sig);
  }
  core::Log("[INIT] duet exited cleanly");
  return end(0);
}
