#pragma once
// Reading and writing our two TOML files. Only toml_io.cpp sees the TOML
// library; the writers are our own so that keys keep the record's order.
#include <string>
#include <string_view>

#include "config/config.h"
#include "config/session.h"
#include "core/error.h"

namespace config::tomlio {

// Decode over the values already in the record: absent keys keep them,
// unknown keys are ignored, a value of the wrong type is an error.
core::Status DecodeConfig(std::string_view text, Config& cfg);
core::Status DecodeSession(std::string_view text, SessionState& state);

// A TOML basic string with escapes; invalid UTF-8 becomes U+FFFD.
std::string Quote(std::string_view s);
// A bare key when it can be one, else a quoted key.
std::string Key(std::string_view k);

}  // namespace config::tomlio
