#pragma once
// Searching a text for one fixed byte string at memory speed: the two bytes
// of the needle least likely in text are looked for together, 16 or 32
// positions at a time, and only where both sit does a full comparison run.
#include <cstddef>
#include <string>
#include <string_view>

namespace vfs::find {

class LiteralSearcher {
 public:
  explicit LiteralSearcher(std::string needle);
  // Offset of the first occurrence in hay, or npos. An empty needle is at 0.
  size_t Find(std::string_view hay) const;

 private:
  std::string needle_;
  size_t i1_ = 0, i2_ = 0;  // offsets of the two rare bytes, i1_ < i2_
};

}  // namespace vfs::find
