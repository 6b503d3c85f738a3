#pragma once
// The command line: the configuration file path, and the flags that print
// something and exit.
#include <string>
#include <string_view>
#include <vector>

namespace config {

struct CommandLine {
  enum class Action {
    Run,   // go on with ConfigPath (possibly empty)
    Help,        // print Usage to standard error, exit 0
    Version,     // print "duet <version>" to standard output, exit 0
    DumpConfig,  // print the default configuration to standard output, exit 0
    Fail,  // print Error, a line break and Usage to standard error, exit 2
  };
  Action Do = Action::Run;
  std::string ConfigPath;
  std::string Error;
};

// Parses the arguments after the program name: -config PATH, --config PATH,
// -config=PATH (or --config=PATH); -h, -help, --help ask for help; -version
// and -dump-config (either dash form) take no value. The first of help,
// version and dump ends the parsing; "--" or the first argument that is not
// an option ends the options, and the rest is ignored.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// "Usage of <program>:" and every flag with its description.
std::string Usage(std::string_view program);

}  // namespace config
