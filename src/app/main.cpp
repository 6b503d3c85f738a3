// The program entry: command line, configuration, log file, the terminal loop.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/config.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/path.h"
#include "core/timefmt.h"
#include "tui/program.h"
#include "ui/model.h"

namespace {

void printUsage() {
  std::fputs("Usage of duet:\n  -config string\n    \tpath to duet TOML config\n", stderr);
}

struct Args {
  std::string config;
  int exitCode = -1;  // >= 0: stop with this status
};

// Accepts -config x, --config x, -config=x, --config=x, -h, -help, --help;
// the first argument that is not an option ends the options ("--" too).
Args parseArgs(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg.size() < 2 || arg[0] != '-' || arg == "-") break;
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      std::fprintf(stderr, "bad flag syntax: %s\n", std::string(arg).c_str());
      printUsage();
      a.exitCode = 2;
      return a;
    }
    std::string_view value;
    bool hasValue = false;
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    if (name == "h" || name == "help") {
      printUsage();
      a.exitCode = 0;
      return a;
    }
    if (name != "config") {
      std::fprintf(stderr, "flag provided but not defined: -%s\n", std::string(name).c_str());
      printUsage();
      a.exitCode = 2;
      return a;
    }
    if (!hasValue) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "flag needs an argument: -%s\n", std::string(name).c_str());
        printUsage();
        a.exitCode = 2;
        return a;
      }
      value = argv[++i];
    }
    a.config = std::string(value);
  }
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  Args args = parseArgs(argc, argv);
  if (args.exitCode >= 0) return args.exitCode;

  auto loaded = config::Load(args.config);
  if (!loaded) {
    std::fprintf(stderr, "config error: %s\n", loaded.error().Message().c_str());
    return 1;
  }
  const config::Config& cfg = loaded->Cfg;
  const std::string& resolved = loaded->Path;

  std::string dir = config::LogDir();
  if (auto st = core::MkdirAll(dir, 0755); !st)
    std::fprintf(stderr, "warning: cannot create log dir %s: %s\n", dir.c_str(), st.error().Message().c_str());
  std::string logPath = config::LogFilePath(core::Timestamp::Now());
  if (auto st = core::LogToFile(logPath); !st) {
    core::Error e = core::Errorf("error opening file for logging: %w", st.error());
    std::fprintf(stderr, "warning: cannot set up log file %s: %s\n", logPath.c_str(), e.Message().c_str());
  } else {
    core::Log("[INIT] Logging to %s", logPath);
    core::Log("[INIT] duet starting — config: %s, resolved: %s", args.config, resolved);
  }

  auto model = ui::NewModel(resolved, cfg);
  if (!model) {
    core::Log("[FATAL] startup error: %v", model.error());
    std::fprintf(stderr, "startup error: %s\n", model.error().Message().c_str());
    core::LogClose();
    return 1;
  }

  tui::ProgramOptions opts;
  opts.altScreen = true;
  opts.mouse = true;
  tui::Program<ui::Msg> program(**model, opts);
  core::Log("[INIT] terminal UI runtime started");
  auto st = program.Run();
  if (!st) {
    core::Log("[FATAL] runtime error: %v", st.error());
    std::fprintf(stderr, "runtime error: %s\n", st.error().Message().c_str());
    core::LogClose();
    return 1;
  }
  core::Log("[INIT] duet exited cleanly");
  core::LogClose();
  return 0;
}
