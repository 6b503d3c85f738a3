#pragma once
// The program's version, set once in the top-level CMakeLists.txt.
#include <string_view>

namespace config {

// "0.2.5"
std::string_view Version();

}  // namespace config
