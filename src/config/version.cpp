#include "config/version.h"

namespace config {

// Given to this file alone, so a new version rebuilds one object.
std::string_view Version() { return DUET_VERSION; }

}  // namespace config
