/*
 * Recognises PNG, GIF and JPEG by their headers and reports the format and width x height. detect
 * dispatches on the first byte to one parser per format; each parser reads through a ByteSource,
 * which serves offsets from the bytes already in memory and, when a descriptor is given, from the
 * file in 16 KiB windows. Each parser checks enough structure (PNG's IHDR checksum, GIF's colour
 * table, JPEG's segment chain) that a matching first byte alone is not taken for a picture.
 */
#include "fs/image.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace vfs {

namespace {

// Bytes of a file by offset: from the head already read, then from the file.
class ByteSource {
 public:
  // head is held as a view, so its bytes must outlive the source; fd -1 means the head is all
  // there is.
  ByteSource(std::string_view head, int fd) : head_(head), fd_(fd) {}

  // Copies n bytes at off into out; false when the data ends first.
  bool Read(uint64_t off, size_t n, uint8_t* out) {
    for (size_t done = 0; done < n;) {
      const uint64_t at = off + done;
      if (at < head_.size()) {
        size_t k = std::min<size_t>(n - done, head_.size() - at);
        std::memcpy(out + done, head_.data() + at, k);
        done += k;
        continue;
      }
      if (fd_ < 0) return false;
      // The file is read only past the head, refilling the window when at falls outside it; data
      // that ends early makes Read fail rather than return part.
      if (!(at >= bufOff_ && at < bufOff_ + buf_.size()) && !fill(at)) return false;
      size_t k = std::min<size_t>(n - done, bufOff_ + buf_.size() - at);
      std::memcpy(out + done, buf_.data() + (at - bufOff_), k);
      done += k;
    }
    return true;
  }

 private:
  // Loads up to 16 KiB starting at at, retrying reads interrupted by a signal; end of file or an
  // error empties the window and fails.
  bool fill(uint64_t at) {
    buf_.resize(16384);
    ssize_t r;
    do {
      r = ::pread(fd_, buf_.data(), buf_.size(), static_cast<off_t>(at));
    } while (r < 0 && errno == EINTR);
    if (r <= 0) {
      buf_.clear();
      return false;
    }
    buf_.resize(static_cast<size_t>(r));
    bufOff_ = at;
    return true;
  }

  std::string_view head_;
  int fd_;
  std::string buf_;
  uint64_t bufOff_ = 0;
};

uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The reflected CRC-32 that PNG chunks carry, with its table built once on first use.
uint32_t crc32(const uint8_t* p, size_t n) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

DetectedImage found(const char* format, uint32_t w, uint32_t h) {
  return {format, std::to_string(w) + "x" + std::to_string(h), true};
}

DetectedImage detectPNG(ByteSource& src) {
  // Signature, then the IHDR chunk: length, type, 13 bytes of data and its CRC.
  uint8_t b[33];
  // 8 bytes of signature, 4 of length, 4 of type, 13 of IHDR data and 4 of CRC; the CRC covers the
  // 17 bytes of type and data.
  if (!src.Read(0, sizeof b, b)) return {};
  static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (std::memcmp(b, sig, 8) != 0) return {};
  if (be32(b + 8) != 13 || std::memcmp(b + 12, "IHDR", 4) != 0) return {};
  if (crc32(b + 12, 17) != be32(b + 29)) return {};
  const uint32_t w = be32(b + 16), h = be32(b + 20);
  const uint8_t depth = b[24], color = b[25];
  // Sizes stay within PNG's 2^31 - 1 limit, bit depths must suit the colour type, compression and
  // filter must be 0 and interlace 0 or 1.
  if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return {};
  bool okDepth = false;
  switch (color) {
    case 0: okDepth = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16; break;
    case 3: okDepth = depth == 1 || depth == 2 || depth == 4 || depth == 8; break;
    case 2: case 4: case 6: okDepth = depth == 8 || depth == 16; break;
    default: break;
  }
  if (!okDepth || b[26] != 0 || b[27] != 0 || b[28] > 1) return {};
  return found("png", w, h);
}

DetectedImage detectGIF(ByteSource& src) {
  uint8_t b[13];
  if (!src.Read(0, sizeof b, b)) return {};
  if (std::memcmp(b, "GIF87a", 6) != 0 && std::memcmp(b, "GIF89a", 6) != 0) return {};
  const uint16_t w = le16(b + 6), h = le16(b + 8);
  if (w == 0 || h == 0) return {};
  // A global colour table announced by the screen descriptor must be there.
  if (b[10] & 0x80) {
    // The table holds 3 * 2^(N + 1) bytes after the 13-byte header; with N = 7 that is 768, so
    // byte 780 must be readable.
    const size_t tableLen = 3u << ((b[10] & 7) + 1);
    uint8_t last;
    if (!src.Read(13 + tableLen - 1, 1, &last)) return {};
  }
  return found("gif", w, h);
}

DetectedImage detectJPEG(ByteSource& src) {
  uint8_t b[8];
  if (!src.Read(0, 2, b) || b[0] != 0xFF || b[1] != 0xD8) return {};
  uint64_t off = 2;
  // Metadata blocks may be large, but a frame header this far in is not a photo.
  constexpr uint64_t kMaxOffset = 64ull << 20;
  // Walks segments by their lengths from just after the start marker, giving up after 4096
  // segments or 64 MiB.
  for (int segments = 0; segments < 4096 && off < kMaxOffset; ++segments) {
    if (!src.Read(off, 2, b) || b[0] != 0xFF) return {};
    uint8_t marker = b[1];
    off += 2;
    // Fill bytes: any number of 0xFF before the marker.
    while (marker == 0xFF) {
      if (off >= kMaxOffset || !src.Read(off, 1, &marker)) return {};
      ++off;
    }
    // These markers stand alone with no length field.
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) return {};  // no frame before image data
    if (!src.Read(off, 2, b)) return {};
    const uint16_t len = be16(b);
    if (len < 2) return {};
    // Baseline, extended or progressive frame: precision, height, width and component count, whose
    // segment length must be 8 + 3 per component, 17 for three.
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
      if (!src.Read(off + 2, 6, b)) return {};
      const uint8_t precision = b[0], comps = b[5];
      const uint16_t h = be16(b + 1), w = be16(b + 3);
      if (precision != 8 || (comps != 1 && comps != 3 && comps != 4)) return {};
      if (len != 8 + 3 * comps || w == 0 || h == 0) return {};
      return found("jpeg", w, h);
    }
    // Lossless, hierarchical and arithmetic-coded frames are not decoded.
    if ((marker >= 0xC3 && marker <= 0xCF) && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) return {};
    // len counts its own two bytes, so off lands on the next marker.
    off += len;
  }
  return {};
}

DetectedImage detect(std::string_view head, int fd) {
  ByteSource src(head, fd);
  // Fewer than two bytes is never a picture, even when a file could supply more.
  if (head.size() < 2) return {};
  const auto c = static_cast<uint8_t>(head[0]);
  if (c == 0x89) return detectPNG(src);
  if (c == 'G') return detectGIF(src);
  if (c == 0xFF) return detectJPEG(src);
  return {};
}

}  // namespace

DetectedImage DetectImage(std::string_view bytes) { return detect(bytes, -1); }

DetectedImage detectImageInFile(std::string_view head, int fd) { return detect(head, fd); }

}  // namespace vfs
