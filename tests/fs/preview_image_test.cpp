/*
 * Tests image detection on hand-built PNG, GIF and JPEG bytes. Small builders assemble each header
 * from a width and height. DetectImage must report the format and size for good input, and empty
 * fields for broken or foreign formats. detectImageInFile must reach a JPEG frame header that lies
 * past the bytes it is handed, by reading on through the open file.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fs/image.h"

namespace {

std::string be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// Bitwise CRC-32, the checksum PNG stores after each chunk, taken here over the chunk type and its
// data; a wrong value makes the header count as broken.
uint32_t crc(const std::string& s) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

std::string png(uint32_t w, uint32_t h) {
  std::string ihdr = "IHDR" + be32(w) + be32(h) + std::string("\x08\x06\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + ihdr + be32(crc(ihdr)) + std::string(20, '\0');
}

// GIF stores width and height low byte first.
std::string gif(uint16_t w, uint16_t h) {
  std::string s = "GIF89a";
  s += char(w & 0xFF), s += char(w >> 8), s += char(h & 0xFF), s += char(h >> 8);
  s += std::string("\x80\x00\x00", 3);  // global colour table of 2 entries
  // Two colour-table entries of three bytes each make these six bytes.
  s += std::string(6, '\0');
  return s + ";";
}

// The big-endian length field counts its own two bytes, so a 65-byte body is written with length
// 67.
std::string segment(uint8_t marker, const std::string& body) {
  const size_t len = body.size() + 2;
  return std::string{char(0xFF), char(marker), char(len >> 8), char(len & 0xFF)} + body;
}

std::string jpeg(uint16_t w, uint16_t h, size_t metadata) {
  std::string s("\xFF\xD8", 2);
  // Large metadata blocks come before the frame header in camera photos.
  for (size_t left = metadata; left > 0;) {
    // The 16-bit length field caps a segment, so metadata is split: 300000 bytes become four
    // 65000-byte segments and one of 40000.
    size_t n = std::min<size_t>(left, 65000);
    s += segment(0xE1, std::string(n, 'x'));
    left -= n;
  }
  s += segment(0xDB, std::string(65, '\0'));
  s += std::string(3, char(0xFF));  // fill bytes before the next marker
  // Precision 8, then height and width high byte first, then three components, each described by
  // three of the nine bytes added below.
  std::string sof{8, char(h >> 8), char(h & 0xFF), char(w >> 8), char(w & 0xFF), 3};
  sof += std::string(9, '\x11');
  s += segment(0xC0, sof);
  return s + std::string("\xFF\xD9", 2);
}

TEST(DetectImage, RecognisesPngJpegGifWithSizes) {
  struct Case {
    std::string bytes, format, size;
  } cases[] = {
      {png(640, 480), "png", "640x480"},
      {gif(3, 7), "gif", "3x7"},
      {jpeg(1024, 768, 100), "jpeg", "1024x768"},
  };
  for (const auto& c : cases) {
    auto got = vfs::DetectImage(c.bytes);
    EXPECT_TRUE(got.IsImage) << c.format;
    EXPECT_EQ(got.Format, c.format);
    EXPECT_EQ(got.Size, c.size);
  }
}

TEST(DetectImage, RejectsOtherFormatsAndBrokenHeaders) {
  std::string pngBadCrc = png(10, 10);
  // Offset 8 + 4 + 4 + 13 = 29 (signature, length, type, header data) is the first byte of the
  // stored CRC.
  pngBadCrc[29] ^= 1;
  std::string jpegProgressive12 = jpeg(5, 5, 0);
  // Adding 4 skips the marker's two bytes and the two length bytes and lands on the precision
  // byte.
  jpegProgressive12[jpegProgressive12.find("\xFF\xC0") + 4] = 12;  // 12-bit precision
  const std::string cases[] = {
      "",
      "\x89",
      png(640, 480).substr(0, 24),  // truncated header
      pngBadCrc,
      png(0, 10),
      std::string("BM") + std::string(60, '\0'),               // BMP
      std::string("RIFF\x10\0\0\0WEBPVP8 ", 16) + "xxxxxxxx",  // WebP
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>",
      std::string("GIF89a\x05\x00\x05\x00\x80\x00\x00", 13),  // colour table missing
      std::string("\xFF\xD8\xFF\xDA\x00\x02", 6),             // image data before any frame
      jpeg(8, 8, 0).substr(0, 40),
      jpegProgressive12,
  };
  for (const auto& c : cases) {
    auto got = vfs::DetectImage(c);
    EXPECT_FALSE(got.IsImage) << testing::PrintToString(c.substr(0, 16));
    EXPECT_EQ(got.Format, "");
    EXPECT_EQ(got.Size, "");
  }
}

TEST(DetectImage, FollowsJpegSegmentsPastTheBytesRead) {
  auto dir = std::filesystem::temp_directory_path() / ("duet-img-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // With 300000 bytes of metadata, the frame header lies far past the first 65536 bytes, so the
  // head alone is not enough.
  const std::string photo = jpeg(4000, 3000, 300000);
  const auto path = dir / "photo.jpg";
  std::ofstream(path, std::ios::binary) << photo;
  const std::string head = photo.substr(0, 65536);
  EXPECT_FALSE(vfs::DetectImage(head).IsImage);

  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto got = vfs::detectImageInFile(head, fd);
  EXPECT_TRUE(got.IsImage);
  EXPECT_EQ(got.Size, "4000x3000");
  ::close(fd);
  // A file cut inside its metadata is no picture.
  std::ofstream(dir / "cut.jpg", std::ios::binary) << photo.substr(0, 200000);
  // Each metadata segment takes 65004 bytes, so the fourth runs from 195014 to 260018, and a cut
  // at 200000 ends inside it, before any frame header.
  fd = ::open((dir / "cut.jpg").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(vfs::detectImageInFile(head, fd).IsImage);
  ::close(fd);
  std::filesystem::remove_all(dir);
}

}  // namespace
