#pragma once
// The command line: one option, the configuration file path.
#include <string>
#include <string_view>
#include <vector>

namespace config {

struct CommandLine {
  enum class Action {
    Run,   // go on with ConfigPath (possibly empty)
    Help,  // print Usage to standard error, exit 0
    Fail,  // print Error, a line break and Usage to standard error, exit 2
  };
  Action Do = Action::Run;
  std::string ConfigPath;
  std::string Error;
};

// Parses the arguments after the program name: -config PATH, --config PATH,
// -config=PATH (or --config=PATH); -h, -help, --help ask for help; "--" or
// the first argument that is not an option ends the options, and the rest
// is ignored.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// "Usage of <program>:" and the option's description.
std::string Usage(std::string_view program);

}  // namespace config
