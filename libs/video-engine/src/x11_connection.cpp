/*
 * Opens an XCB connection and answers questions about the display: atoms, window properties,
 * monitors, window rectangles and extensions. open() comes first, since the helpers use the
 * connection, screen and root it stores. Once open, a failed request gives an empty or fallback
 * result rather than an error. Found atoms and extension checks stay in members, so later calls
 * skip the round trip.
 */
#include "x11_connection.hpp"

#include <fmt/format.h>
#include <xcb/xfixes.h>

#include <cstring>

namespace brindle::video::x11 {

// Core protocol errors index the table by code, so 3 gives BadWindow and 9 BadDrawable. Codes from
// 18 up lie past the table and read "extension error". A null error gets a general text, so
// callers may pass on whatever a failed reply left them.
std::string x_error_text(const xcb_generic_error_t* e) {
  static const char* const names[] = {"Success", "BadRequest", "BadValue", "BadWindow", "BadPixmap", "BadAtom",
                                      "BadCursor", "BadFont", "BadMatch", "BadDrawable", "BadAccess", "BadAlloc",
                                      "BadColor", "BadGC", "BadIDChoice", "BadName", "BadLength",
                                      "BadImplementation"};
  if (!e) return "X request failed";
  const char* name = e->error_code < std::size(names) ? names[e->error_code] : "extension error";
  return fmt::format("X error {} ({}) on request {}.{}", e->error_code, name, e->major_code, e->minor_code);
}

Result<std::unique_ptr<Connection>> Connection::open() {
  int screen_no = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_no);
  if (int err = xcb_connection_has_error(c)) {
    // xcb_connect returns an object even when it fails, and that object still has to be released.
    xcb_disconnect(c);
    return fail(fmt::format("xcb_connect: cannot open the display (error {})", err));
  }
  std::unique_ptr<Connection> conn(new Connection());
  // From here conn owns the connection, so the early return below disconnects it too.
  conn->c_ = c;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // The display string picks the screen: ":0.1" gives screen_no 1 and one step along the list.
  for (int i = 0; i < screen_no && it.rem; ++i) xcb_screen_next(&it);
  if (!it.data) return fail("xcb_connect: the display has no screen");
  conn->screen_ = it.data;
  conn->root_ = it.data->root;
  return conn;
}

Connection::~Connection() {
  if (c_) xcb_disconnect(c_);
}

xcb_atom_t Connection::atom(std::string_view name) {
  std::string key(name);
  if (auto it = atoms_.find(key); it != atoms_.end()) return it->second;
  Reply<xcb_intern_atom_reply_t> r(
      xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  // A failed lookup is not stored, so the next call asks the server again.
  xcb_atom_t a = r ? r->atom : XCB_NONE;
  if (a != XCB_NONE) atoms_.emplace(std::move(key), a);
  return a;
}

std::optional<Connection::Property> Connection::property(xcb_window_t window, xcb_atom_t name,
                                                         std::uint32_t max_bytes) {
  if (name == XCB_NONE) return std::nullopt;
  // The length is counted in 4-byte units, so the default limit of 1048576 bytes asks for 262144.
  // A longer value is cut at the limit without any sign to the caller.
  Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
      c_, xcb_get_property(c_, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, max_bytes / 4), nullptr));
  if (!r || r->type == XCB_NONE) return std::nullopt;
  Property p;
  p.type = r->type;
  p.format = r->format;
  auto len = xcb_get_property_value_length(r.get());
  auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(r.get()));
  p.bytes.assign(data, data + len);
  return p;
}

std::vector<std::uint32_t> Connection::cardinals(xcb_window_t window, xcb_atom_t name) {
  std::vector<std::uint32_t> out;
  auto p = property(window, name);
  // Only the format is checked, not the type, so window or atom lists are read as well. Twelve
  // bytes give three values.
  if (!p || p->format != 32) return out;
  out.resize(p->bytes.size() / 4);
  if (!out.empty()) std::memcpy(out.data(), p->bytes.data(), out.size() * 4);
  return out;
}

std::vector<Monitor> Connection::monitors() {
  std::vector<Monitor> out;
  if (!randr_15_) {
    // Set before asking, so a missing extension or a failed version query also counts as an answer
    // and is not retried.
    randr_15_ = false;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c_, &xcb_randr_id);
    if (ext && ext->present) {
      Reply<xcb_randr_query_version_reply_t> v(
          xcb_randr_query_version_reply(c_, xcb_randr_query_version(c_, 1, 5), nullptr));
      randr_15_ = v && (v->major_version > 1 || (v->major_version == 1 && v->minor_version >= 5));
    }
  }
  if (*randr_15_) {
    // The last argument asks for active monitors only.
    Reply<xcb_randr_get_monitors_reply_t> r(
        xcb_randr_get_monitors_reply(c_, xcb_randr_get_monitors(c_, root_, 1), nullptr));
    if (r) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem; xcb_randr_monitor_info_next(&it))
        out.push_back({it.data->name, {it.data->x, it.data->y, it.data->width, it.data->height}});
    }
  }
  if (out.empty()) out.push_back({root_, {0, 0, screen_->width_in_pixels, screen_->height_in_pixels}});
  return out;
}

std::optional<Rect> Connection::root_rect(xcb_window_t window) {
  // Both requests go out before either reply is awaited, which costs one round trip instead of
  // two. The position comes from translating the window's own (0, 0), because the geometry's x and
  // y are relative to its parent.
  auto gc = xcb_get_geometry(c_, window);
  auto tc = xcb_translate_coordinates(c_, window, root_, 0, 0);
  Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c_, gc, nullptr));
  Reply<xcb_translate_coordinates_reply_t> t(xcb_translate_coordinates_reply(c_, tc, nullptr));
  if (!g || !t) return std::nullopt;
  return Rect{t->dst_x, t->dst_y, g->width, g->height};
}

bool Connection::xfixes() {
  if (!xfixes_) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c_, &xcb_xfixes_id);
    xfixes_ = ext && ext->present;
    if (*xfixes_) free(xcb_xfixes_query_version_reply(c_, xcb_xfixes_query_version(c_, 4, 0), nullptr));
  }
  return *xfixes_;
}

// The focus itself is of no interest: the server handles a connection's requests in order, so this
// reply proves the earlier ones are done.
void Connection::sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

}  // namespace brindle::video::x11
