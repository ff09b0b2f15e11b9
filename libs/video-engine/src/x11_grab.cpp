/*
 * Copies pixels of a drawable into a BGRA picture, reads the cursor image, and keeps a window
 * redirected so that its pixmap can be named. A grab first makes sure a shared segment is large
 * enough, lets the server write into it and copies the result out; without shared memory it takes
 * the pixels from a GetImage reply. The grabber and the redirect both borrow the connection, which
 * must outlive them because their destructors still send requests.
 */
#include "x11_grab.hpp"

#include <fmt/format.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>

namespace brindle::video::x11 {

Grabber::~Grabber() { drop_segment(); }

// Gives up both attachments, the server's and our own. The fields are cleared so that a second
// call, or the destructor after a failed ensure_segment, does nothing.
void Grabber::drop_segment() {
  if (seg_) xcb_shm_detach(x_.get(), seg_);
  if (addr_) shmdt(addr_);
  seg_ = 0;
  addr_ = nullptr;
  size_ = 0;
}

// Returns whether a segment of at least the given size is attached on both sides. The segment only
// grows: after a 1920x1080 grab (8294400 bytes), smaller grabs reuse it.
bool Grabber::ensure_segment(std::size_t bytes) {
  if (!shm_ok_) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(x_.get(), &xcb_shm_id);
    shm_ok_ = ext && ext->present;
  }
  if (!*shm_ok_) return false;
  if (addr_ && size_ >= bytes) return true;
  drop_segment();
  // Without a segment the grabs fall back to plain GetImage for the rest of this connection.
  auto give_up = [&] { return *(shm_ok_ = false); };
  int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return give_up();
  void* addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    // Nothing is attached yet, so no later detach would free the segment; it has to be removed
    // here.
    shmctl(id, IPC_RMID, nullptr);
    return give_up();
  }
  xcb_shm_seg_t seg = xcb_generate_id(x_.get());
  // The checked request waits for the server's answer, so its attachment is settled before the
  // segment is marked for removal. The final 0 means not read-only, as the server writes the
  // pixels.
  Reply<xcb_generic_error_t> err(xcb_request_check(x_.get(), xcb_shm_attach_checked(x_.get(), seg, id, 0)));
  // Marked for removal at once: the segment goes away with the last detach, also after a crash.
  shmctl(id, IPC_RMID, nullptr);
  if (err) {
    shmdt(addr);
    return give_up();  // a server on another machine, say
  }
  seg_ = seg;
  addr_ = static_cast<std::uint8_t*>(addr);
  size_ = bytes;
  return true;
}

Result<BgraFrame> Grabber::grab(xcb_drawable_t d, std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h) {
  // An empty area must not reach ensure_segment: shmget refuses a new segment of size 0, which
  // would switch shared memory off for this grabber.
  if (w == 0 || h == 0) return BgraFrame{{}, w, h};
  const std::size_t bytes = std::size_t(w) * h * 4;
  if (!ensure_segment(bytes)) return grab_plain(d, x, y, w, h);
  xcb_generic_error_t* e = nullptr;
  Reply<xcb_shm_get_image_reply_t> r(xcb_shm_get_image_reply(
      x_.get(), xcb_shm_get_image(x_.get(), d, x, y, w, h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg_, 0), &e));
  Reply<xcb_generic_error_t> err(e);
  if (!r) return fail(x_error_text(e));
  if (r->depth != 24 && r->depth != 32) return fail(fmt::format("unsupported drawable depth {}", r->depth));
  // The pixels are copied out because the next grab overwrites the same segment.
  return BgraFrame{std::vector<std::uint8_t>(addr_, addr_ + bytes), w, h};
}

Result<BgraFrame> Grabber::grab_plain(xcb_drawable_t d, std::int16_t x, std::int16_t y, std::uint16_t w,
                                      std::uint16_t h) {
  xcb_generic_error_t* e = nullptr;
  Reply<xcb_get_image_reply_t> r(
      xcb_get_image_reply(x_.get(), xcb_get_image(x_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, d, x, y, w, h, ~0u), &e));
  Reply<xcb_generic_error_t> err(e);
  if (!r) return fail(x_error_text(e));
  if (r->depth != 24 && r->depth != 32) return fail(fmt::format("unsupported drawable depth {}", r->depth));
  const std::size_t bytes = std::size_t(w) * h * 4;
  const auto len = static_cast<std::size_t>(xcb_get_image_data_length(r.get()));
  // The picture needs four bytes a pixel, so 100x50 takes 20000. A shorter reply would make the
  // copy below read past its end.
  if (len < bytes) return fail(fmt::format("GetImage returned {} bytes for {}x{}", len, w, h));
  const std::uint8_t* data = xcb_get_image_data(r.get());
  return BgraFrame{std::vector<std::uint8_t>(data, data + bytes), w, h};
}

std::optional<CursorImage> fetch_cursor(Connection& x) {
  if (!x.xfixes()) return std::nullopt;
  Reply<xcb_xfixes_get_cursor_image_reply_t> r(
      xcb_xfixes_get_cursor_image_reply(x.get(), xcb_xfixes_get_cursor_image(x.get()), nullptr));
  if (!r || r->width == 0 || r->height == 0) return std::nullopt;
  CursorImage c;
  // XFixes reports where the hot spot is on the root, not the image's top-left corner; that corner
  // is this position minus hot_x and hot_y.
  c.screen_x = r->x;
  c.screen_y = r->y;
  c.width = r->width;
  c.height = r->height;
  c.hot_x = r->xhot;
  c.hot_y = r->yhot;
  const std::uint32_t* px = xcb_xfixes_get_cursor_image_cursor_image(r.get());
  c.argb.assign(px, px + std::size_t(r->width) * r->height);
  return c;
}

Result<std::unique_ptr<CompositeRedirect>> CompositeRedirect::start(Connection& x, xcb_window_t window) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(x.get(), &xcb_composite_id);
  if (!ext || !ext->present) return fail("the X server has no Composite extension");
  // Composite expects a client to announce its version before other requests. The reply is awaited
  // but its content is not used.
  free(xcb_composite_query_version_reply(x.get(), xcb_composite_query_version(x.get(), 0, 4), nullptr));
  Reply<xcb_generic_error_t> err(xcb_request_check(
      x.get(), xcb_composite_redirect_window_checked(x.get(), window, XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
  if (err) return fail(x_error_text(err.get()));
  return std::unique_ptr<CompositeRedirect>(new CompositeRedirect(x, window));
}

CompositeRedirect::~CompositeRedirect() {
  if (pixmap_) xcb_free_pixmap(x_.get(), pixmap_);
  xcb_composite_unredirect_window(x_.get(), window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  // Nothing here waits for a reply, so without the flush the requests could stay in the output
  // buffer.
  xcb_flush(x_.get());
}

// Names the pixmap on first use and again after invalidate(). A name keeps referring to the pixmap
// it was given for, so after a resize the old one would still show the old contents.
Result<xcb_pixmap_t> CompositeRedirect::pixmap() {
  if (!stale_ && pixmap_) return pixmap_;
  if (pixmap_) xcb_free_pixmap(x_.get(), pixmap_);
  pixmap_ = xcb_generate_id(x_.get());
  Reply<xcb_generic_error_t> err(
      xcb_request_check(x_.get(), xcb_composite_name_window_pixmap_checked(x_.get(), window_, pixmap_)));
  if (err) {
    // The id names nothing now. Zero keeps the destructor from freeing it and makes the next call
    // try again.
    pixmap_ = 0;
    return fail(x_error_text(err.get()));
  }
  stale_ = false;
  return pixmap_;
}

}  // namespace brindle::video::x11
