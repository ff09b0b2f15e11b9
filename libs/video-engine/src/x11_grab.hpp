#pragma once
// Copies of X drawables into BGRA pictures (MIT-SHM, with plain GetImage where shared memory is
// not available), the XFixes cursor, and Composite redirection of a window.
#include <xcb/composite.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdint>
#include <optional>

#include "brindle/error.hpp"
#include "brindle/video/picture.hpp"
#include "x11_connection.hpp"

namespace brindle::video::x11 {

class Grabber {
 public:
  explicit Grabber(Connection& conn) : x_(conn) {}
  ~Grabber();
  Grabber(const Grabber&) = delete;
  Grabber& operator=(const Grabber&) = delete;

  // The w x h area at (x, y) of a drawable of depth 24 or 32 as packed BGRA rows.
  Result<BgraFrame> grab(xcb_drawable_t drawable, std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h);

 private:
  bool ensure_segment(std::size_t bytes);
  void drop_segment();
  Result<BgraFrame> grab_plain(xcb_drawable_t drawable, std::int16_t x, std::int16_t y, std::uint16_t w,
                               std::uint16_t h);

  Connection& x_;
  std::optional<bool> shm_ok_;
  xcb_shm_seg_t seg_ = 0;
  std::uint8_t* addr_ = nullptr;
  std::size_t size_ = 0;
};

// The current cursor image and hot spot position; empty when XFixes is missing or it fails.
std::optional<CursorImage> fetch_cursor(Connection& conn);

// Keeps a window's contents in an off-screen pixmap while it lives (automatic redirection, so the
// server still draws the window on screen), and names that pixmap for grabbing.
class CompositeRedirect {
 public:
  static Result<std::unique_ptr<CompositeRedirect>> start(Connection& conn, xcb_window_t window);
  ~CompositeRedirect();
  // The window's current pixmap (named again after a resize or a re-map).
  Result<xcb_pixmap_t> pixmap();
  void invalidate() { stale_ = true; }

 private:
  CompositeRedirect(Connection& conn, xcb_window_t w) : x_(conn), window_(w) {}
  Connection& x_;
  xcb_window_t window_;
  xcb_pixmap_t pixmap_ = 0;
  bool stale_ = true;
};

}  // namespace brindle::video::x11
