// Decoding, shrinking and PNG-encoding pictures for the kitty protocol. The
// image library is reached from this file only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/format.h"
#include "ui/overlay/overlay.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

namespace ui {

namespace {

// The signatures are checked before the library sees the bytes, so only PNG, JPEG and GIF reach
// it; a buffer shorter than a signature fails because substr returns fewer bytes than the
// signature has.
bool supportedHeader(std::string_view b) {
  auto starts = [&](std::string_view sig) { return b.substr(0, sig.size()) == sig; };
  return starts("\x89PNG\r\n\x1a\n") || starts("\xff\xd8\xff") || starts("GIF87a") || starts("GIF89a");
}

}  // namespace

RGBAImage RGBAImage::Alloc(int w, int h) {
  RGBAImage img;
  img.width = w;
  img.height = h;
  // The trailing () zeroes the buffer, and the array deleter matches new[].
  img.buf = std::shared_ptr<uint8_t>(new uint8_t[img.Bytes()](), std::default_delete<uint8_t[]>());
  return img;
}

core::Result<RGBAImage> decodePicture(std::string_view bytes, PictureFacts* facts) {
  if (!supportedHeader(bytes)) return core::Fail("decode image: unsupported format");
  // The library takes an int length, so a longer buffer is refused rather than cut short by the
  // cast below.
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return core::Fail("decode image: file too large");
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int len = static_cast<int>(bytes.size());
  int w = 0, h = 0, comp = 0;
  // Only the header is read here, so the claimed size is known before any pixel is allocated.
  if (!stbi_info_from_memory(data, len, &w, &h, &comp))
    return core::Fail(core::Format("decode image: %s", stbi_failure_reason()));
  // A header that claims a giant picture must not make us allocate it.
  if (w <= 0 || h <= 0 || static_cast<int64_t>(w) * h > kMaxPicturePixels) {
    if (facts) facts->tooLarge = true;
    return core::Fail(core::Format("decode image: %dx%d is too large", w, h));
  }
  // Asking for 4 channels makes every picture RGBA whatever comp reports, which is what Bytes()
  // and the resizer assume.
  stbi_uc* px = stbi_load_from_memory(data, len, &w, &h, &comp, 4);
  if (!px) return core::Fail(core::Format("decode image: %s", stbi_failure_reason()));
  RGBAImage img;
  img.width = w;
  img.height = h;
  // The library's own free releases the pixels when the last RGBAImage sharing them lets go, so
  // copies of the image never copy pixels.
  img.buf = std::shared_ptr<uint8_t>(px, [](uint8_t* p) { stbi_image_free(p); });
  return img;
}

core::Result<RGBAImage> decodePictureFile(const std::string& path, PictureFacts* facts) {
  // O_NONBLOCK keeps open from waiting on a FIFO, which the S_ISREG check below then refuses.
  core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.Valid()) return core::Fail(core::OsError("open", path, errno));
  struct stat st;
  if (fstat(fd.Get(), &st) != 0) return core::Fail(core::OsError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return core::Fail(core::Format("open %s: not a regular file", path));
  // The size is checked before the buffer is resized, so an oversized file is never allocated.
  if (st.st_size > kMaxPictureFileBytes) return core::Fail(core::Format("read %s: file too large", path));
  std::string bytes;
  bytes.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd.Get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::Fail(core::OsError("read", path, errno));
    // A file that shrank after fstat ends the loop early; resize(got) keeps only what was read,
    // and decoding judges those bytes.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return decodePicture(bytes, facts);
}

RGBAImage resizeNearest(RGBAImage img, int W, int H) {
  const int w = img.width, h = img.height;
  if (W <= 0 || H <= 0 || (W >= w && H >= h)) return img;
  RGBAImage out = RGBAImage::Alloc(W, H);
  const auto* src = reinterpret_cast<const uint32_t*>(img.Data());
  auto* dst = reinterpret_cast<uint32_t*>(out.Data());
  std::vector<int> cols(static_cast<size_t>(W));
  // The source column for each output column is worked out once, in 64 bits so x*w cannot
  // overflow: with w=100 and W=40, x=39 takes column 3900/40=97.
  for (int x = 0; x < W; ++x) cols[static_cast<size_t>(x)] = static_cast<int>(static_cast<int64_t>(x) * w / W);
  for (int y = 0; y < H; ++y) {
    const uint32_t* row = src + static_cast<size_t>(static_cast<int64_t>(y) * h / H) * w;
    uint32_t* o = dst + static_cast<size_t>(y) * W;
    for (int x = 0; x < W; ++x) o[x] = row[cols[static_cast<size_t>(x)]];
  }
  return out;
}

RGBAImage scaleImageToRect(RGBAImage img, overlayRect r) {
  const int w = img.width, h = img.height;
  if (w <= 0 || h <= 0 || r.width <= 0 || r.height <= 0) return img;
  // s is the smaller of the two cell-pixel ratios, so the picture fits both ways: a 10x5-cell rect
  // is 160x80 pixels, and an 800x200 picture gives s=min(0.2,0.4)=0.2, which makes 160x40.
  const double s = std::min(static_cast<double>(r.width) * kKittyCellPixels / w,
                            static_cast<double>(r.height) * kKittyCellPixels / h);
  if (s >= 1) return img;
  // max(1, ...) keeps a very thin picture at least one pixel across.
  return resizeNearest(std::move(img), std::max(1, static_cast<int>(w * s)), std::max(1, static_cast<int>(h * s)));
}

core::Result<std::string> encodePNG(const RGBAImage& img) {
  if (img.width <= 0 || img.height <= 0) return core::Fail("encode png: empty image");
  std::string out;
  auto sink = [](void* ctx, void* data, int size) {
    static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<size_t>(size));
  };
  // Each row is width*4 bytes, and the sink appends every chunk the writer emits to out.
  if (!stbi_write_png_to_func(sink, &out, img.width, img.height, 4, img.Data(), img.width * 4))
    return core::Fail("encode png: failed");
  return out;
}

core::Result<KittyPayload> loadKittyPayload(const std::string& path, overlayRect r, PictureFacts* facts,
                                            const std::function<bool()>& superseded) {
  // An empty function means the request is never superseded.
  auto gone = [&] { return superseded && superseded(); };
  auto img = decodePictureFile(path, facts);
  if (!img) return core::Fail(img.error());
  // Checks come after decoding and after scaling, so a stale request stops before the next costly
  // step.
  if (gone()) return core::Fail(core::Cancelled());
  RGBAImage scaled = scaleImageToRect(std::move(*img), r);
  if (gone()) return core::Fail(core::Cancelled());
  auto png = encodePNG(scaled);
  if (!png) return core::Fail(png.error());
  return KittyPayload{std::move(*png), scaled.width, scaled.height};
}

}  // namespace ui
