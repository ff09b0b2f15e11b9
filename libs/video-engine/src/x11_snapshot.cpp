// Still pictures on X11: a monitor's rectangle of the root window, or a window's own contents
// through a Composite pixmap (also when it is covered), like the system's window printing.
#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "brindle/video/snapshot.hpp"
#include "x11_connection.hpp"
#include "x11_grab.hpp"

namespace brindle::video {

namespace {

// A window redirected just now may take a moment to paint into its new pixmap.
constexpr int kSettleTries = 10;
// Ten tries with this pause add up to at most 500 ms of waiting for a window that stays black.
constexpr auto kSettleStep = std::chrono::milliseconds(50);

// Keeps one connection for its whole life, while each grab makes its own Grabber and, for windows,
// its own redirect, both gone when the grab returns. Monitors are looked up afresh on every call,
// so a handle is checked against the current layout.
class X11SnapshotPlatform : public SnapshotPlatform {
 public:
  explicit X11SnapshotPlatform(std::unique_ptr<x11::Connection> conn) : x_(std::move(conn)) {}

  bool is_live_monitor(std::int64_t handle) override { return find_monitor(handle).has_value(); }

  bool is_live_window(std::int64_t handle) override {
    // X ids have 32 bits. Without the range check the cast would turn 0x100000005 into 5 and could
    // report some other window as live.
    if (handle <= 0 || handle > 0xffffffffLL) return false;
    x11::Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(
        x_->get(), xcb_get_window_attributes(x_->get(), static_cast<xcb_window_t>(handle)), nullptr));
    return a != nullptr;
  }

  Result<ResolvedSource> resolve(std::string_view id) override {
    auto platform = x11_source_platform();
    // With no platform to list sources, the caller gets the same error as for an unknown id.
    if (!platform) return fail(source_not_found_error(id));
    return resolve_source(*platform, id);
  }

  Result<ScreenGrab> grab_monitor(std::int64_t handle) override {
    auto m = find_monitor(handle);
    if (!m) return fail("GetMonitorInfoW failed for monitor " + source_id_text(handle));
    // The edges are worked out in 64 bits because x is signed and width unsigned. A left of -1920
    // and a width of 1280 give -640 here, where 32-bit arithmetic would wrap to 4294966656.
    const std::int64_t left = m->rect.x, top = m->rect.y;
    const std::int64_t right = left + m->rect.width, bottom = top + m->rect.height;
    if (m->rect.width < 1 || m->rect.height < 1)
      return fail(fmt::format("monitor rect is empty: RECT {{ left: {}, top: {}, right: {}, bottom: {} }}", left, top,
                              right, bottom));
    x11::Grabber grabber(*x_);
    auto pic = grabber.grab(x_->root(), m->rect.x, m->rect.y, m->rect.width, m->rect.height);
    if (!pic) return fail(std::move(pic.error()).context("BitBlt"));
    // The monitor's origin goes along with the picture, so that root coordinates, such as the
    // cursor's, can be related to its pixels.
    return ScreenGrab{std::move(*pic), m->rect.x, m->rect.y};
  }

  // Has three outcomes: an error when the window is gone at the start, an empty optional when
  // there is nothing to grab or a later step fails, and otherwise the picture with its root
  // position. The size is read once and used for every try.
  Result<std::optional<ScreenGrab>> grab_window(std::int64_t handle) override {
    const auto window = static_cast<xcb_window_t>(handle);
    auto rect = x_->root_rect(window);
    if (!rect) return fail(Error("the window is gone").context("GetWindowRect"));
    if (rect->width < 1 || rect->height < 1) return std::optional<ScreenGrab>();
    x11::Reply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(x_->get(), xcb_get_window_attributes(x_->get(), window), nullptr));
    // An unmapped window has no contents to print.
    if (!a || a->map_state != XCB_MAP_STATE_VIEWABLE) return std::optional<ScreenGrab>();
    // The redirect has to live through the loop, since the pixmap is named through it; leaving the
    // function ends the redirection.
    auto redirect = x11::CompositeRedirect::start(*x_, window);
    if (!redirect) return std::optional<ScreenGrab>();
    x11::Grabber grabber(*x_);
    std::optional<ScreenGrab> grab;
    for (int attempt = 0; attempt < kSettleTries; ++attempt) {
      auto pixmap = (*redirect)->pixmap();
      if (!pixmap) return std::optional<ScreenGrab>();
      auto pic = grabber.grab(*pixmap, 0, 0, static_cast<std::uint16_t>(rect->width),
                              static_cast<std::uint16_t>(rect->height));
      if (!pic) return std::optional<ScreenGrab>();
      // Every try replaces the last one, so a window that really is black still yields a picture
      // once the tries run out.
      grab = ScreenGrab{std::move(*pic), rect->x, rect->y};
      if (!is_black_picture(grab->picture.bgra, grab->picture.width, grab->picture.height)) break;
      std::this_thread::sleep_for(kSettleStep);
      (*redirect)->invalidate();
    }
    return grab;
  }

  std::optional<CursorImage> cursor() override { return x11::fetch_cursor(*x_); }

 private:
  // The handle is the monitor's name atom, or the root window's id when monitors() falls back to
  // one root-sized monitor.
  std::optional<x11::Monitor> find_monitor(std::int64_t handle) {
    for (const x11::Monitor& m : x_->monitors())
      if (static_cast<std::int64_t>(m.name) == handle) return m;
    return std::nullopt;
  }

  std::unique_ptr<x11::Connection> x_;
};

}  // namespace

// Returns null when no display can be opened, and the reason is dropped, so callers must check the
// pointer before use.
std::unique_ptr<SnapshotPlatform> x11_snapshot_platform() {
  auto conn = x11::Connection::open();
  if (!conn) return nullptr;
  return std::make_unique<X11SnapshotPlatform>(std::move(*conn));
}

}  // namespace brindle::video
