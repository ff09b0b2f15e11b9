// Monitors and windows of the X11 display as capture sources: RandR monitors, and the window
// manager's client list in stacking order, front to back, with the answers to the list's tests.
#include <unistd.h>

#include <algorithm>

#include "brindle/encoding.hpp"
#include "brindle/video/sources.hpp"
#include "x11_connection.hpp"

namespace brindle::video {

namespace {

// WM_STATE holds 0 for withdrawn, 1 for normal and 3 for iconic, as ICCCM lays down. describe()
// compares its first value with these two, so a withdrawn window does not count as visible.
constexpr std::uint32_t kWmStateNormal = 1;
constexpr std::uint32_t kWmStateIconic = 3;

// Latin-1 (WM_NAME as STRING) to UTF-8.
std::string latin1_to_utf8(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (std::uint8_t b : bytes) {
    // ASCII bytes are the same in UTF-8 and pass through unchanged.
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      // Latin-1 code points equal the byte value, so 0x80 to 0xff need exactly two UTF-8 bytes:
      // the top two bits, then the low six. 0xe9 gives 0xc0 | 3 = 0xc3 and 0x80 | 0x29 = 0xa9.
      out.push_back(static_cast<char>(0xc0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3f)));
    }
  }
  return out;
}

// Answers both lists over one owned connection. The window list is no atomic snapshot: describe()
// sends several requests per window, and a window can vanish between them.
class X11SourcePlatform : public SourcePlatform {
 public:
  explicit X11SourcePlatform(std::unique_ptr<x11::Connection> conn) : x_(std::move(conn)) {}

  std::vector<MonitorDesc> monitors() override {
    std::vector<MonitorDesc> out;
    for (const x11::Monitor& m : x_->monitors()) {
      // Right and bottom are exclusive edges, position plus size, added in 64 bits before
      // narrowing. A monitor at x 1920 that is 1920 wide ends at 3840.
      out.push_back({static_cast<std::int64_t>(m.name), true, m.rect.x, m.rect.y,
                     static_cast<std::int32_t>(m.rect.x + static_cast<std::int64_t>(m.rect.width)),
                     static_cast<std::int32_t>(m.rect.y + static_cast<std::int64_t>(m.rect.height))});
    }
    return out;
  }

  std::vector<WindowDesc> windows() override {
    std::vector<WindowDesc> out;
    // The stacking list runs bottom to top; the list wants front to back.
    std::vector<std::uint32_t> clients = x_->cardinals(x_->root(), x_->atom("_NET_CLIENT_LIST_STACKING"));
    // The fallback also runs bottom to top, so the reversal below suits both lists.
    if (clients.empty()) clients = top_level_windows();
    std::reverse(clients.begin(), clients.end());
    // Read once before the loop, so that all windows are compared with the same desktop.
    const std::uint32_t current_desktop = current_desktop_index();
    for (std::uint32_t w : clients) {
      // A window that vanished still yields an entry with only its handle set. A broken connection
      // instead drops the half-filled entry and ends the list with those already described.
      WindowDesc d = describe(w, current_desktop);
      if (x_->broken()) break;
      out.push_back(std::move(d));
    }
    return out;
  }

 private:
  // Without a window manager: the root's children, bottom to top.
  std::vector<std::uint32_t> top_level_windows() {
    std::vector<std::uint32_t> out;
    x11::Reply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(x_->get(), xcb_query_tree(x_->get(), x_->root()), nullptr));
    if (!r) return out;
    const xcb_window_t* children = xcb_query_tree_children(r.get());
    // The children lie inside the reply's memory, so they are copied before r releases it.
    out.assign(children, children + xcb_query_tree_children_length(r.get()));
    return out;
  }

  std::uint32_t current_desktop_index() {
    auto v = x_->cardinals(x_->root(), x_->atom("_NET_CURRENT_DESKTOP"));
    // 0xffffffff stands for an unknown desktop and switches off the desktop test in describe().
    return v.empty() ? 0xffffffffu : v[0];
  }

  bool has_atom(const std::vector<std::uint32_t>& atoms, std::string_view name) {
    xcb_atom_t a = x_->atom(name);
    // A name that resolves to no atom counts as absent from the list.
    return a != XCB_NONE && std::find(atoms.begin(), atoms.end(), a) != atoms.end();
  }

  std::optional<std::string> title(xcb_window_t w) {
    // The UTF-8 name wins over the older WM_NAME. Format 8 means the data are bytes; a property in
    // another format is passed over.
    if (auto p = x_->property(w, x_->atom("_NET_WM_NAME")); p && p->format == 8)
      return utf8_lossy(std::string_view(reinterpret_cast<const char*>(p->bytes.data()), p->bytes.size()));
    if (auto p = x_->property(w, XCB_ATOM_WM_NAME); p && p->format == 8) {
      // Type STRING is Latin-1 by definition; other types are read as UTF-8, with invalid
      // sequences replaced.
      if (p->type == XCB_ATOM_STRING) return latin1_to_utf8(p->bytes);
      return utf8_lossy(std::string_view(reinterpret_cast<const char*>(p->bytes.data()), p->bytes.size()));
    }
    return std::nullopt;
  }

  WindowDesc describe(xcb_window_t w, std::uint32_t current_desktop) {
    WindowDesc d;
    d.handle = w;
    x11::Reply<xcb_get_window_attributes_reply_t> attrs(
        xcb_get_window_attributes_reply(x_->get(), xcb_get_window_attributes(x_->get(), w), nullptr));
    if (!attrs) return d;  // gone meanwhile
    const bool viewable = attrs->map_state == XCB_MAP_STATE_VIEWABLE;
    // A minimised window thus counts as visible here, yet is cloaked further down once it is
    // unmapped.
    auto wm_state = x_->cardinals(w, x_->atom("WM_STATE"));
    // A managed window is visible while normal or minimised; an unmanaged one while mapped.
    d.visible = wm_state.empty() ? viewable : (wm_state[0] == kWmStateNormal || wm_state[0] == kWmStateIconic);
    d.title = title(w);
    auto types = x_->cardinals(w, x_->atom("_NET_WM_WINDOW_TYPE"));
    auto states = x_->cardinals(w, x_->atom("_NET_WM_STATE"));
    // Only the first type listed decides, and a window without types is ordinary. A list that
    // starts with a utility type makes a tool window even if the normal type follows.
    bool ordinary_type = types.empty() || has_atom({types[0]}, "_NET_WM_WINDOW_TYPE_NORMAL") ||
                         has_atom({types[0]}, "_NET_WM_WINDOW_TYPE_DIALOG");
    d.tool_window = !ordinary_type || has_atom(states, "_NET_WM_STATE_SKIP_TASKBAR") || attrs->override_redirect;
    // Hidden (minimised, shaded) or unmapped windows, or windows on another desktop, show
    // nothing that could be captured.
    auto desktop = x_->cardinals(w, x_->atom("_NET_WM_DESKTOP"));
    // On a window, 0xffffffff means it is shown on all desktops. Only two known, different numbers
    // count as another desktop, such as 3 while 0 is current.
    bool other_desktop = !desktop.empty() && desktop[0] != 0xffffffffu && current_desktop != 0xffffffffu &&
                         desktop[0] != current_desktop;
    d.cloaked = !viewable || has_atom(states, "_NET_WM_STATE_HIDDEN") || other_desktop;
    auto pid = x_->cardinals(w, x_->atom("_NET_WM_PID"));
    // A window that states no process id is taken as another process's.
    d.own_process = !pid.empty() && pid[0] == static_cast<std::uint32_t>(getpid());
    // Without a rectangle rect_ok is not set and the edges keep their defaults, so callers must
    // test it first.
    if (auto r = x_->root_rect(w)) {
      d.rect_ok = true;
      d.left = r->x;
      d.top = r->y;
      d.right = static_cast<std::int32_t>(r->x + static_cast<std::int64_t>(r->width));
      d.bottom = static_cast<std::int32_t>(r->y + static_cast<std::int64_t>(r->height));
    }
    return d;
  }

  std::unique_ptr<x11::Connection> x_;
};

}  // namespace

std::unique_ptr<SourcePlatform> x11_source_platform() {
  auto conn = x11::Connection::open();
  // No connection gives a null platform, which the caller must check.
  if (!conn) return nullptr;
  return std::make_unique<X11SourcePlatform>(std::move(*conn));
}

}  // namespace brindle::video
