/*
 * Holds the only definitions of Msg's constructors, assignments and destructor, each the variant's
 * own default, so other files link to these instead of building them again.
 */
#include "ui/msg.h"

namespace ui {

Msg::Msg() = default;
Msg::Msg(const Msg&) = default;
Msg::Msg(Msg&&) noexcept = default;
Msg& Msg::operator=(const Msg&) = default;
Msg& Msg::operator=(Msg&&) noexcept = default;
Msg::~Msg() = default;

}  // namespace ui
