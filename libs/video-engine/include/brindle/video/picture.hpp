#pragma once
// Pure helpers on BGRA pictures: tightly packed rows, top row first, four bytes a pixel in the
// order blue, green, red, alpha. Every part of the video engine passes pixels in this form.
#include <cstdint>
#include <span>
#include <vector>

namespace brindle::video {

// A picture without a capture time.
struct BgraFrame {
  std::vector<std::uint8_t> bgra;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// The name the recorder's preview channel uses for the same thing.
using RawFrame = BgraFrame;

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PictureSize&) const = default;
};

// Box resampling to dw x dh (both > 0): every destination byte is the truncated mean of that
// byte over the source box under it; equal sizes give a copy. `src` must hold sw*sh*4 bytes.
std::vector<std::uint8_t> resize_bgra_box(std::span<const std::uint8_t> src, std::uint32_t sw,
                                          std::uint32_t sh, std::uint32_t dw, std::uint32_t dh);

// The video file's picture size for a source of w x h: fitted into 1920 x 1080 by one factor,
// at least 2, even.
PictureSize fit_video_size(std::uint32_t w, std::uint32_t h);

// The size of a JPEG picture of w x h (both > 0) at a maximum width: shrunk to that width with
// the height rounded (at least 1), never enlarged; a maximum width of 0 counts as 1.
PictureSize fit_jpeg_size(std::uint32_t w, std::uint32_t h, std::uint32_t max_width);

// The blackness test of window snapshots: evenly spaced samples (fewer than 8,192), black when
// none could be taken or their mean luma is below 2.0.
bool is_black_picture(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height);

// Packs rows stored `row_pitch` bytes apart (at least width*4) into tight width*4-byte rows.
std::vector<std::uint8_t> pack_bgra_rows(std::span<const std::uint8_t> src, std::uint32_t row_pitch,
                                         std::uint32_t width, std::uint32_t height);

// A cursor picture: premultiplied ARGB pixels as 32-bit words (the X server's form), the hot spot
// inside it and the hot spot's position on the screen.
struct CursorImage {
  std::int32_t screen_x = 0;
  std::int32_t screen_y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t hot_x = 0;
  std::uint16_t hot_y = 0;
  std::vector<std::uint32_t> argb;
};

// Draws the cursor into a picture of the area whose top-left corner is at (left, top) on the
// screen. Nothing is drawn unless the hot spot lies inside the area; the parts of the cursor
// outside it are clipped. Returns whether it drew.
bool draw_cursor_bgra(std::span<std::uint8_t> bgra, std::uint32_t width, std::uint32_t height,
                      std::int32_t left, std::int32_t top, const CursorImage& cursor);

}  // namespace brindle::video
