// Frame capture on X11. A monitor is its rectangle of the root window, grabbed through MIT-SHM;
// a window is its Composite pixmap, the window kept redirected for the capture's life. Like a
// frame pool, a source offers at most one waiting frame per 60 Hz display tick, stamped with that
// tick, and keeps the size it had when it was opened; the cursor is drawn into every frame that
// is read. The picture itself is grabbed when the frame is read.
#include <xcb/randr.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "brindle/clock.hpp"
#include "brindle/video/display_ticks.hpp"
#include "brindle/video/frame_source.hpp"
#include "x11_connection.hpp"
#include "x11_grab.hpp"

namespace brindle::video {

namespace {

// Puts `pic` into a zeroed picture of the pool's size (top-left aligned), so every frame keeps
// the size the capture started with.
BgraFrame fit_to_pool(BgraFrame pic, std::uint32_t pool_w, std::uint32_t pool_h) {
  if (pic.width == pool_w && pic.height == pool_h) return pic;
  BgraFrame out{std::vector<std::uint8_t>(std::size_t(pool_w) * pool_h * 4, 0), pool_w, pool_h};
  const std::uint32_t w = std::min(pic.width, pool_w), h = std::min(pic.height, pool_h);
  for (std::uint32_t y = 0; y < h; ++y)
    std::copy_n(pic.bgra.begin() + std::size_t(y) * pic.width * 4, std::size_t(w) * 4,
                out.bgra.begin() + std::size_t(y) * pool_w * 4);
  return out;
}

// The pool emulation shared by both kinds: a frame waits once a display tick.
class TickedSource : public FrameSource {
 public:
  TickedSource(std::unique_ptr<x11::Connection> conn, std::shared_ptr<DisplayClock> clock)
      : x_(std::move(conn)), grabber_(*x_), clock_(std::move(clock)) {}

  Result<bool> try_next_frame() override {
    drain_events();
    if (x_->broken()) return fail("the connection to the X server broke");
    if (held_ || closed_ || !ready()) return false;
    const std::optional<std::int64_t> stamp = clock_->fetch(qpc_now_ns(), stamp_ns_);
    if (!stamp) return false;
    held_ = true;
    stamp_ns_ = stamp;
    return true;
  }

  Result<std::int64_t> frame_time_hns() override {
    if (!held_) return fail("no frame held");
    return *stamp_ns_ / 100;
  }

  void close_frame() override { held_ = false; }

  bool closed() override {
    drain_events();
    return closed_;
  }

 protected:
  virtual void handle_event(xcb_generic_event_t* ev) = 0;
  virtual bool ready() { return true; }

  void drain_events() {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(x_->get())) {
      handle_event(ev);
      free(ev);
    }
  }

  void draw_cursor(BgraFrame& pic, std::int32_t left, std::int32_t top) {
    if (auto cursor = x11::fetch_cursor(*x_)) draw_cursor_bgra(pic.bgra, pic.width, pic.height, left, top, *cursor);
  }

  std::unique_ptr<x11::Connection> x_;
  x11::Grabber grabber_;
  std::shared_ptr<DisplayClock> clock_;
  bool held_ = false;
  bool closed_ = false;
  std::optional<std::int64_t> stamp_ns_;  // the time of the last frame taken
};

class MonitorSource : public TickedSource {
 public:
  MonitorSource(std::unique_ptr<x11::Connection> conn, std::shared_ptr<DisplayClock> clock, xcb_atom_t name,
                x11::Rect rect)
      : TickedSource(std::move(conn), std::move(clock)), name_(name), rect_(rect), pool_w_(rect.width), pool_h_(rect.height) {
    if (const auto* ext = xcb_get_extension_data(x_->get(), &xcb_randr_id); ext && ext->present) {
      randr_event_base_ = ext->first_event;
      xcb_randr_select_input(x_->get(), x_->root(),
                             XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                 XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
      xcb_flush(x_->get());
    }
  }

  Result<BgraFrame> read_frame() override {
    if (!held_) return fail("no frame held");
    // Only the part of the monitor that lies on the root can be read.
    const std::int64_t sw = x_->screen()->width_in_pixels, sh = x_->screen()->height_in_pixels;
    const std::int64_t x0 = std::clamp<std::int64_t>(rect_.x, 0, sw), y0 = std::clamp<std::int64_t>(rect_.y, 0, sh);
    const std::int64_t x1 = std::clamp<std::int64_t>(std::int64_t(rect_.x) + std::min(rect_.width, pool_w_), 0, sw);
    const std::int64_t y1 = std::clamp<std::int64_t>(std::int64_t(rect_.y) + std::min(rect_.height, pool_h_), 0, sh);
    auto pic = grabber_.grab(x_->root(), static_cast<std::int16_t>(x0), static_cast<std::int16_t>(y0),
                             static_cast<std::uint16_t>(std::max<std::int64_t>(x1 - x0, 0)),
                             static_cast<std::uint16_t>(std::max<std::int64_t>(y1 - y0, 0)));
    if (!pic) return pic;
    BgraFrame frame = fit_to_pool(std::move(*pic), pool_w_, pool_h_);
    draw_cursor(frame, static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0));
    return frame;
  }

  void close() override {}

 private:
  void handle_event(xcb_generic_event_t* ev) override {
    const std::uint8_t type = ev->response_type & 0x7f;
    if (randr_event_base_ < 0) return;
    if (type == randr_event_base_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == randr_event_base_ + XCB_RANDR_NOTIFY) {
      // The monitor layout changed: the capture ends when its monitor is gone.
      bool found = false;
      for (const x11::Monitor& m : x_->monitors()) {
        if (m.name == name_) {
          found = true;
          rect_ = m.rect;
        }
      }
      if (!found) closed_ = true;
    }
  }

  xcb_atom_t name_;
  x11::Rect rect_;
  std::uint32_t pool_w_, pool_h_;
  int randr_event_base_ = -1;
};

class WindowSource : public TickedSource {
 public:
  static Result<std::unique_ptr<FrameSource>> open(std::unique_ptr<x11::Connection> conn,
                                                   std::shared_ptr<DisplayClock> clock, xcb_window_t window) {
    std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    x11::Reply<xcb_generic_error_t> err(xcb_request_check(
        conn->get(), xcb_change_window_attributes_checked(conn->get(), window, XCB_CW_EVENT_MASK, &mask)));
    if (err) return fail(x11::x_error_text(err.get()));
    x11::Reply<xcb_get_geometry_reply_t> g(
        xcb_get_geometry_reply(conn->get(), xcb_get_geometry(conn->get(), window), nullptr));
    x11::Reply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(conn->get(), xcb_get_window_attributes(conn->get(), window), nullptr));
    if (!g || !a) return fail("the window is gone");
    auto redirect = BRINDLE_TRY(x11::CompositeRedirect::start(*conn, window));
    std::unique_ptr<WindowSource> s(new WindowSource(std::move(conn), std::move(clock), window, g->width, g->height));
    s->redirect_ = std::move(redirect);
    s->mapped_ = a->map_state == XCB_MAP_STATE_VIEWABLE;
    return std::unique_ptr<FrameSource>(std::move(s));
  }

  Result<BgraFrame> read_frame() override {
    if (!held_) return fail("no frame held");
    auto origin_cookie = xcb_translate_coordinates(x_->get(), window_, x_->root(), 0, 0);
    auto geom_cookie = xcb_get_geometry(x_->get(), window_);
    x11::Reply<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(x_->get(), origin_cookie, nullptr));
    x11::Reply<xcb_get_geometry_reply_t> geom(xcb_get_geometry_reply(x_->get(), geom_cookie, nullptr));
    Result<BgraFrame> pic = fail("the window is gone");
    if (origin && geom) {
      if (geom->width != cur_w_ || geom->height != cur_h_) redirect_->invalidate();
      cur_w_ = geom->width;
      cur_h_ = geom->height;
      auto pixmap = redirect_->pixmap();
      if (pixmap) pic = grabber_.grab(*pixmap, 0, 0, cur_w_, cur_h_);
      else pic = fail(std::move(pixmap.error()));
    }
    if (!pic) {
      // A window destroyed between the fetch and the read ends the capture as closed; until the
      // loop sees that, the last picture stands in.
      if (!window_exists()) {
        closed_ = true;
        return last_;
      }
      return pic;
    }
    BgraFrame frame = fit_to_pool(std::move(*pic), pool_w_, pool_h_);
    draw_cursor(frame, origin->dst_x, origin->dst_y);
    last_ = frame;
    return frame;
  }

  void close() override {
    redirect_.reset();
    x_->sync();
  }

 private:
  WindowSource(std::unique_ptr<x11::Connection> conn, std::shared_ptr<DisplayClock> clock, xcb_window_t w,
               std::uint16_t width, std::uint16_t height)
      : TickedSource(std::move(conn), std::move(clock)), window_(w), pool_w_(width), pool_h_(height), cur_w_(width), cur_h_(height) {
    last_ = BgraFrame{std::vector<std::uint8_t>(std::size_t(pool_w_) * pool_h_ * 4, 0), pool_w_, pool_h_};
  }

  bool window_exists() {
    x11::Reply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(x_->get(), xcb_get_window_attributes(x_->get(), window_), nullptr));
    return a != nullptr;
  }

  // An unmapped (minimised, withdrawn) window has nothing to offer until it is mapped again.
  bool ready() override { return mapped_; }

  void handle_event(xcb_generic_event_t* ev) override {
    switch (ev->response_type & 0x7f) {
      case XCB_DESTROY_NOTIFY:
        if (reinterpret_cast<xcb_destroy_notify_event_t*>(ev)->window == window_) closed_ = true;
        break;
      case XCB_UNMAP_NOTIFY:
        if (reinterpret_cast<xcb_unmap_notify_event_t*>(ev)->window == window_) mapped_ = false;
        break;
      case XCB_MAP_NOTIFY:
        if (reinterpret_cast<xcb_map_notify_event_t*>(ev)->window == window_) {
          mapped_ = true;
          redirect_->invalidate();  // a mapped window gets a new pixmap
        }
        break;
      default:
        break;
    }
  }

  xcb_window_t window_;
  std::uint32_t pool_w_, pool_h_;
  std::uint16_t cur_w_, cur_h_;
  std::unique_ptr<x11::CompositeRedirect> redirect_;
  bool mapped_ = true;
  BgraFrame last_;
};

class X11CapturePlatform : public CapturePlatform {
 public:
  Result<ResolvedSource> resolve(std::string_view id) override {
    auto platform = x11_source_platform();
    if (!platform) return fail(source_not_found_error(id));
    return resolve_source(*platform, id);
  }

  Result<std::unique_ptr<FrameSource>> open(const ResolvedSource& source) override {
    if (source.kind == CaptureSourceKind::Screen) {
      auto conn = BRINDLE_TRY_CTX(x11::Connection::open(), "CreateForMonitor");
      for (const x11::Monitor& m : conn->monitors()) {
        if (static_cast<std::int64_t>(m.name) == source.handle) {
          return std::unique_ptr<FrameSource>(std::make_unique<MonitorSource>(std::move(conn), clock_, m.name, m.rect));
        }
      }
      return fail(Error("the monitor is gone").context("CreateForMonitor"));
    }
    auto conn = BRINDLE_TRY_CTX(x11::Connection::open(), "CreateForWindow");
    return context(WindowSource::open(std::move(conn), clock_, static_cast<xcb_window_t>(source.handle)),
                   "CreateForWindow");
  }

  // The capture loop spaces frames on this clock, so it reads the display's ticks, as the frames do.
  std::int64_t monotonic_ns() override { return clock_->now(qpc_now_ns()); }

  void sleep_ns(std::int64_t ns) override { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); }

 private:
  // One display grid for every source of this platform, from the platform's creation on.
  std::shared_ptr<DisplayClock> clock_ = std::make_shared<DisplayClock>(qpc_now_ns());
};

}  // namespace

std::shared_ptr<CapturePlatform> x11_capture_platform() { return std::make_shared<X11CapturePlatform>(); }

}  // namespace brindle::video
