// Work that later rooms take over: each of these moves into its room's
// files when that room arrives. Until then the user is told it is missing.
#include "ui/model.h"

namespace ui {

void Model::notAvailable(const std::string& what) { status = what + " is not available yet"; }


}  // namespace ui
