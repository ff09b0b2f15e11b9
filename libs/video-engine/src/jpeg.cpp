/*
 * Turns one tightly packed BGRA picture into a JPEG, shrunk first when fit_jpeg_size asks for
 * another size. Bad dimensions or a wrong buffer length are refused before any TurboJPEG call.
 */
#include "brindle/video/jpeg.hpp"

#include <fmt/format.h>
#include <turbojpeg.h>

#include "brindle/video/picture.hpp"

namespace brindle::video {

Result<JpegFrame> encode_jpeg(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height,
                              std::uint32_t max_width, std::uint8_t quality) {
  if (width == 0 || height == 0) return fail(fmt::format("width/height must be > 0, got {}x{}", width, height));
  // Widened before multiplying, since 65536x65536 would wrap to 0 in 32 bits. 1920x1080 needs
  // 8,294,400 bytes.
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (bgra.size() != expected)
    return fail(fmt::format("bgra buffer length {} != expected {} for {}x{}", bgra.size(), expected, width, height));
  const PictureSize target = fit_jpeg_size(width, height, max_width);
  // Declared outside the branch because pixels may point into it until the compression is done.
  std::vector<std::uint8_t> resized;
  std::span<const std::uint8_t> pixels = bgra;
  if (target.width != width || target.height != height) {
    resized = resize_bgra_box(bgra, width, height, target.width, target.height);
    pixels = resized;
  }
  // The encoder reads blue, green and red from each four-byte pixel itself and ignores the fourth,
  // which is the same picture as converting to three-byte RGB first, without the copy.
  tjhandle tj = tjInitCompress();
  if (!tj) return fail(Error(tjGetErrorStr2(nullptr)).context("JPEG encode"));
  // Null lets TurboJPEG allocate the output itself, hence tjFree on both paths.
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  int rc = tjCompress2(tj, pixels.data(), static_cast<int>(target.width), 0, static_cast<int>(target.height), TJPF_BGRX,
                       &out, &out_size, TJSAMP_420, quality, 0);
  if (rc != 0) {
    // The message is copied before tjDestroy, as its text belongs to the handle.
    Error e = Error(tjGetErrorStr2(tj)).context("JPEG encode");
    tjFree(out);
    tjDestroy(tj);
    return fail(std::move(e));
  }
  JpegFrame frame{std::vector<std::uint8_t>(out, out + out_size), target.width, target.height};
  tjFree(out);
  tjDestroy(tj);
  return frame;
}

}  // namespace brindle::video
