// Requests that make no sense where a pane shows remote entries: they are
// refused, and nothing local is touched in their place.
#include "core/log.h"
#include "ui/model.h"

namespace ui {

Cmd Model::refuseRemote(const std::string& what) {
  core::Log("[SKIP] %s: host list", what);
  status = what + " needs a host opened first";
  return Cmd();
}

Cmd Model::refuseArchiveRemote(const std::string& what) {
  core::Log("[SKIP] %s: remote pane", what);
  status = "Archives work on local folders only";
  return Cmd();
}

}  // namespace ui
