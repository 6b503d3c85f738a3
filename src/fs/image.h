#pragma once
// Recognising pictures by their header bytes: PNG, JPEG and GIF only.
#include <string>
#include <string_view>

namespace vfs {

struct DetectedImage {
  std::string Format;  // "png", "jpeg", "gif"; empty when not a picture
  std::string Size;    // "<width>x<height>"
  bool IsImage = false;
};

// Reads only the header from bytes.
DetectedImage DetectImage(std::string_view bytes);

// As DetectImage, but a JPEG whose frame header lies past `head` (photos with
// large metadata blocks) is followed through its segment lengths in the open
// file `fd`, where head holds the file's first bytes.
DetectedImage detectImageInFile(std::string_view head, int fd);

}  // namespace vfs
