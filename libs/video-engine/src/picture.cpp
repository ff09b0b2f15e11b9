/*
 * Works on 8-bit BGRA pictures in plain byte buffers: scaling by box averages, choosing output
 * sizes, testing for black, dropping row padding and blending in a cursor. The functions share no
 * state and keep nothing between calls. Apart from the source of pack_bgra_rows, pictures are
 * taken as tightly packed, width * 4 bytes a row, so a padded one has to go through pack_bgra_rows
 * first.
 */
#include "brindle/video/picture.hpp"

#include <algorithm>
#include <cmath>

namespace brindle::video {

// Each output pixel is the plain average of the source pixels its box touches, alpha included.
// When the sizes differ, src must hold sw * sh * 4 bytes, since the loops index it unchecked. A
// zero size on either side returns early, which keeps the divisions below from dividing by zero.
std::vector<std::uint8_t> resize_bgra_box(std::span<const std::uint8_t> src, std::uint32_t sw, std::uint32_t sh,
                                          std::uint32_t dw, std::uint32_t dh) {
  std::vector<std::uint8_t> out(std::size_t(dw) * dh * 4, 0);
  if (dw == 0 || dh == 0 || sw == 0 || sh == 0) return out;
  if (sw == dw && sh == dh) {
    std::copy_n(src.begin(), std::min<std::size_t>(src.size(), out.size()), out.begin());
    return out;
  }
  // Column boxes are the same for every row; work them out once.
  std::vector<std::uint64_t> x0s(dw), x1s(dw);
  for (std::uint64_t x = 0; x < dw; ++x) {
    std::uint64_t x0 = x * sw / dw;
    // The end is rounded up, so neighbouring boxes may share a column: 5 columns into 2 give [0,
    // 3) and [2, 5). When enlarging, x0 + 1 keeps a box at least one column wide, which also keeps
    // count above zero.
    std::uint64_t x1 = std::min<std::uint64_t>(sw, std::max<std::uint64_t>(((x + 1) * sw + dw - 1) / dw, x0 + 1));
    x0s[x] = x0;
    x1s[x] = x1;
  }
  const std::size_t stride = std::size_t(sw) * 4;
  for (std::uint64_t y = 0; y < dh; ++y) {
    std::uint64_t y0 = y * sh / dh;
    std::uint64_t y1 = std::min<std::uint64_t>(sh, std::max<std::uint64_t>(((y + 1) * sh + dh - 1) / dh, y0 + 1));
    for (std::uint64_t x = 0; x < dw; ++x) {
      std::uint64_t sum[4] = {0, 0, 0, 0};
      for (std::uint64_t sy = y0; sy < y1; ++sy) {
        const std::uint8_t* row = src.data() + sy * stride;
        for (std::uint64_t sx = x0s[x]; sx < x1s[x]; ++sx) {
          const std::uint8_t* p = row + sx * 4;
          sum[0] += p[0];
          sum[1] += p[1];
          sum[2] += p[2];
          sum[3] += p[3];
        }
      }
      std::uint64_t count = (y1 - y0) * (x1s[x] - x0s[x]);
      std::uint8_t* d = out.data() + (y * dw + x) * 4;
      for (int c = 0; c < 4; ++c) d[c] = static_cast<std::uint8_t>(sum[c] / count);
    }
  }
  return out;
}

namespace {
// Converting a double outside the target's range is undefined, so both ends are cut off before the
// cast.
std::uint32_t clamp_to_u32(double v) {
  if (!(v > 0)) return 0;  // also NaN
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}
}  // namespace

// Scales down to fit 1920x1080 with the shape kept, never up, and makes both sides even: 2560x1440
// becomes 1920x1080, 801x601 becomes 800x600. A zero side divides to infinity, which min turns
// into a scale of at most 1, and the side ends up as 2.
PictureSize fit_video_size(std::uint32_t w, std::uint32_t h) {
  double scale = std::min(1920.0 / w, 1.0);
  scale = std::min(1080.0 / h, scale);
  std::uint32_t W = clamp_to_u32(std::round(w * scale));
  std::uint32_t H = clamp_to_u32(std::round(h * scale));
  // Without this, clearing the low bit below would turn a side of 1 into 0.
  if (W < 3) W = 2;
  if (H < 3) H = 2;
  W = std::min<std::uint32_t>(W, 1920) & ~1u;
  H = std::min<std::uint32_t>(H, 1080) & ~1u;
  return {W, H};
}

PictureSize fit_jpeg_size(std::uint32_t w, std::uint32_t h, std::uint32_t max_width) {
  if (max_width == 0) max_width = 1;
  // Also catches w == 0, so the division below never sees it. Wider pictures shrink in proportion:
  // 2560x1440 with a limit of 1280 gives 1280x720.
  if (w <= max_width) return {w, h};
  double th = std::round(double(h) * (double(max_width) / double(w)));
  return {max_width, std::max<std::uint32_t>(clamp_to_u32(th), 1)};
}

bool is_black_picture(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t n = std::uint64_t(width) * height;
  if (n == 0) return true;
  // Samples evenly instead of reading the whole picture: 1920x1080 has 2073600 pixels, so the step
  // is 506 and about 4100 are read. Below 8192 pixels the step is 1.
  const std::uint64_t step = std::max<std::uint64_t>(n / std::min<std::uint64_t>(n, 4096), 1);
  double sum = 0;
  std::uint64_t count = 0;
  for (std::uint64_t i = 0; i < n; i += step) {
    std::uint64_t off = i * 4;
    if (off + 2 >= bgra.size()) continue;  // the red byte must lie inside the buffer
    sum += 0.299 * bgra[off + 2] + 0.587 * bgra[off + 1] + 0.114 * bgra[off];
    ++count;
  }
  // Black means an average luma under 2 out of 255, so a few faint pixels do not count. With no
  // readable sample the picture is black too.
  return count == 0 || sum / double(count) < 2.0;
}

std::vector<std::uint8_t> pack_bgra_rows(std::span<const std::uint8_t> src, std::uint32_t row_pitch,
                                         std::uint32_t width, std::uint32_t height) {
  const std::size_t row = std::size_t(width) * 4;
  std::vector<std::uint8_t> out(row * height, 0);
  for (std::size_t y = 0; y < height; ++y) {
    const std::size_t off = y * row_pitch;
    if (off >= src.size()) break;
    // A short source gives a partial last row; whatever it lacks stays zero in the output.
    std::copy_n(src.begin() + off, std::min(row, src.size() - off), out.begin() + y * row);
  }
  return out;
}

bool draw_cursor_bgra(std::span<std::uint8_t> bgra, std::uint32_t width, std::uint32_t height, std::int32_t left,
                      std::int32_t top, const CursorImage& cursor) {
  const std::int64_t hx = std::int64_t(cursor.screen_x) - left;
  const std::int64_t hy = std::int64_t(cursor.screen_y) - top;
  // The hotspot decides, not the cursor's outline: with the hotspot outside, nothing is drawn even
  // if part of the image would overlap.
  if (hx < 0 || hy < 0 || hx >= width || hy >= height) return false;
  if (cursor.argb.size() < std::size_t(cursor.width) * cursor.height) return false;
  if (bgra.size() < std::size_t(width) * height * 4) return false;
  const std::int64_t ox = hx - cursor.hot_x;
  const std::int64_t oy = hy - cursor.hot_y;
  for (std::int64_t cy = 0; cy < cursor.height; ++cy) {
    const std::int64_t y = oy + cy;
    if (y < 0 || y >= height) continue;
    for (std::int64_t cx = 0; cx < cursor.width; ++cx) {
      const std::int64_t x = ox + cx;
      if (x < 0 || x >= width) continue;
      const std::uint32_t p = cursor.argb[std::size_t(cy) * cursor.width + cx];
      const std::uint32_t a = p >> 24;
      if (a == 0) continue;
      std::uint8_t* d = bgra.data() + (std::size_t(y) * width + x) * 4;
      // Premultiplied "over": dst = src + dst * (255 - a) / 255.
      const std::uint32_t inv = 255 - a;
      const std::uint32_t sb = p & 0xff, sg = (p >> 8) & 0xff, sr = (p >> 16) & 0xff;
      // With alpha 128, source 64 and destination 200 this is 64 + (200 * 127 + 127) / 255 = 164.
      // The min stops a colour larger than its alpha from wrapping around. The destination's alpha
      // byte is left alone.
      d[0] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, sb + (d[0] * inv + 127) / 255));
      d[1] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, sg + (d[1] * inv + 127) / 255));
      d[2] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, sr + (d[2] * inv + 127) / 255));
    }
  }
  return true;
}

}  // namespace brindle::video
