#pragma once
// One XCB connection with the helpers every X11 piece of the video engine needs. Each capture,
// snapshot or listing opens its own connection: XCB reports errors per request, so threads never
// share an error handler.
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "brindle/error.hpp"

namespace brindle::video::x11 {

// Frees an XCB reply.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// "X error N (name) on request M" for an XCB error.
std::string x_error_text(const xcb_generic_error_t* error);

struct Rect {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

struct Monitor {
  xcb_atom_t name = 0;
  Rect rect;
};

class Connection {
 public:
  static Result<std::unique_ptr<Connection>> open();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* get() const { return c_; }
  xcb_window_t root() const { return root_; }
  xcb_screen_t* screen() const { return screen_; }
  bool broken() const { return xcb_connection_has_error(c_) != 0; }

  xcb_atom_t atom(std::string_view name);

  // A property's raw bytes and type; empty when it is missing or cannot be read.
  struct Property {
    xcb_atom_t type = XCB_NONE;
    std::uint8_t format = 0;
    std::vector<std::uint8_t> bytes;
  };
  std::optional<Property> property(xcb_window_t window, xcb_atom_t name, std::uint32_t max_bytes = 1 << 20);
  std::vector<std::uint32_t> cardinals(xcb_window_t window, xcb_atom_t name);

  // RandR monitors (1.5), or one root-sized monitor named by the root window when RandR has
  // none to offer.
  std::vector<Monitor> monitors();

  // The window's client area in root coordinates; empty when the window is gone.
  std::optional<Rect> root_rect(xcb_window_t window);

  // Whether the server offers XFixes. XFixes answers nothing before its version has been asked
  // for on the connection, so the first call asks, once.
  bool xfixes();

  // A round trip: everything sent before has been handled by the server.
  void sync();

 private:
  Connection() = default;
  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  xcb_window_t root_ = 0;
  std::unordered_map<std::string, xcb_atom_t> atoms_;
  std::optional<bool> randr_15_;
  std::optional<bool> xfixes_;
};

}  // namespace brindle::video::x11
