/*
 * Turns the arguments after the program name into a CommandLine by walking them left to right,
 * accepting one or two leading dashes. A -config flag records its path and the loop goes on; help,
 * version and dump-config return at once with their action. The fail lambda sets Action::Fail and
 * the message and returns the partly filled result, so the first error ends the parse. Usage
 * supplies the text printed alongside these results.
 */
#include "config/cli.h"

namespace config {

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine out;
  auto fail = [&](std::string msg) {
    out.Do = CommandLine::Action::Fail;
    out.Error = std::move(msg);
    return out;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" (size 1) or a word without a leading dash stops option parsing; it and everything
    // after it are ignored.
    if (a.size() < 2 || a[0] != '-') break;  // "-" and plain words end the options
    size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) break;  // "--"
    std::string_view body = std::string_view(a).substr(dashes);
    // For example "---x" gives body "-x" and "-=v" gives body "=v"; both are rejected rather than
    // read as a flag.
    if (body.empty() || body[0] == '-' || body[0] == '=') return fail("bad flag syntax: " + a);
    size_t eq = body.find('=');
    std::string_view name = body.substr(0, eq);
    if (name == "h" || name == "help" || name == "version" || name == "dump-config") {
      // For example "--help=1" fails with "flag takes no value: -help".
      if (eq != std::string_view::npos) return fail("flag takes no value: -" + std::string(name));
      out.Do = name == "version"       ? CommandLine::Action::Version
               : name == "dump-config" ? CommandLine::Action::DumpConfig
                                       : CommandLine::Action::Help;
      return out;
    }
    // Only config remains as a known name; a repeated -config simply overwrites the earlier path.
    if (name != "config") return fail("flag provided but not defined: -" + std::string(name));
    if (eq != std::string_view::npos) {
      // "-config=" is accepted and leaves ConfigPath empty.
      out.ConfigPath = std::string(body.substr(eq + 1));
    } else {
      // A trailing "-config" with nothing after it fails; otherwise the next argument is taken as
      // the path even if it starts with a dash.
      if (i + 1 >= args.size()) return fail("flag needs an argument: -config");
      out.ConfigPath = args[++i];
    }
  }
  return out;
}

std::string Usage(std::string_view program) {
  return "Usage of " + std::string(program) +
         ":\n"
         "  -config string\n"
         "    \tpath to duet TOML config\n"
         "  -dump-config\n"
         "    \tprint the default configuration as commented TOML and exit\n"
         "  -h, -help\n"
         "    \tprint this help and exit\n"
         "  -version\n"
         "    \tprint the version and exit\n";
}

}  // namespace config
