#include "core/binary.h"

#include <cstring>

namespace core {

bool IsBinarySample(std::string_view bytes) {
  if (bytes.empty()) return false;
  if (std::memchr(bytes.data(), 0, bytes.size())) return true;
  size_t control = 0;
  // Without branches, so that the compiler can count many bytes at a time.
  for (unsigned char c : bytes) control += static_cast<size_t>((c >= 1 && c <= 8) | (c >= 14 && c <= 31));
  return control > bytes.size() / 10;
}

}  // namespace core
