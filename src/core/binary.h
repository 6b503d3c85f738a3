#pragma once
// Telling binary data from text, by the rule the preview applies.
#include <string_view>

namespace core {

// Binary when it holds a zero byte, or when more than a tenth of it are
// control bytes other than tab, line feed, vertical tab, form feed and return.
bool IsBinarySample(std::string_view bytes);

}  // namespace core
