// brindle_test_window: a plain X11 window for capture tests, painted with a known pattern.
//
//   brindle_test_window --title T [--width W] [--height H] [--x X --y Y] [--pattern PATTERN]
//                       [--tool] [--no-title] [--animate]
//
// Patterns: "solid:RRGGBB" or "quad:RRGGBB,RRGGBB,RRGGBB,RRGGBB" (top-left, top-right,
// bottom-left, bottom-right). --animate moves a white bar across the pattern 60 times a second.
// When the window is mapped and painted it prints "ready 0x<window id>". Commands on stdin, one a
// line, each answered with one line on stdout:
//   pattern PATTERN    repaint with another pattern                  -> "ok"
//   raise           bring the window to the front                 -> "ok"
//   unmap | map     hide or show it again                         -> "ok"
//   geometry        the client area on the root                   -> "geometry X Y W H"
//   destroy         destroy the window but stay connected, so its id
//                   is not handed to another client meanwhile     -> "ok"
//   close           destroy the window and exit                   (no answer)
// SIGUSR1 toggles between the pattern given at start and the one given by --alt PATTERN.
// End of stdin also closes the window, so a test that dies takes its windows with it.
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Pattern {
  bool quad = false;
  std::uint32_t c[4] = {0, 0, 0, 0};
};

bool parse_hex(const std::string& s, std::uint32_t& out) {
  if (s.size() != 6) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(s.c_str(), &end, 16);
  if (*end) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

bool parse_pattern(const std::string& text, Pattern& p) {
  if (text.rfind("solid:", 0) == 0) {
    std::uint32_t c;
    if (!parse_hex(text.substr(6), c)) return false;
    p = Pattern{false, {c, c, c, c}};
    return true;
  }
  if (text.rfind("quad:", 0) == 0) {
    std::string rest = text.substr(5);
    Pattern q{true, {}};
    for (int i = 0; i < 4; ++i) {
      std::string part = rest.substr(0, 6);
      if (!parse_hex(part, q.c[i])) return false;
      rest = rest.size() > 6 ? rest.substr(7) : "";
    }
    p = q;
    return true;
  }
  return false;
}

std::atomic<bool> g_toggle{false};
void on_usr1(int) { g_toggle = true; }

struct App {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  xcb_window_t win = 0;
  xcb_gcontext_t gc = 0;
  std::uint16_t w = 320, h = 240;
  Pattern pattern, alt;
  bool use_alt = false;
  bool animate = false;
  std::uint32_t frame = 0;

  xcb_atom_t atom(const char* name) {
    auto ck = xcb_intern_atom(c, 0, std::strlen(name), name);
    auto* r = xcb_intern_atom_reply(c, ck, nullptr);
    xcb_atom_t a = r ? r->atom : XCB_NONE;
    free(r);
    return a;
  }

  void fill(std::uint32_t color, std::int16_t x, std::int16_t y, std::uint16_t rw, std::uint16_t rh) {
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &color);
    xcb_rectangle_t r{x, y, rw, rh};
    xcb_poly_fill_rectangle(c, win, gc, 1, &r);
  }

  void paint() {
    if (!win) return;
    const Pattern& p = use_alt ? alt : pattern;
    std::uint16_t hw = w / 2, hh = h / 2;
    fill(p.c[0], 0, 0, hw, hh);
    fill(p.c[1], hw, 0, w - hw, hh);
    fill(p.c[2], 0, hh, hw, h - hh);
    fill(p.c[3], hw, hh, w - hw, h - hh);
    if (animate) {
      std::uint16_t bar = std::max<std::uint16_t>(w / 16, 1);
      std::int16_t x = static_cast<std::int16_t>((frame * 8) % std::max<std::uint16_t>(w, 1));
      fill(0xffffff, x, 0, bar, h);
    }
    xcb_flush(c);
  }

  // Waits for the next event of one type on this window, painting on the way.
  bool wait_for(std::uint8_t type) {
    while (xcb_generic_event_t* ev = xcb_wait_for_event(c)) {
      std::uint8_t t = ev->response_type & 0x7f;
      free(ev);
      if (t == XCB_EXPOSE) paint();
      if (t == type) return true;
    }
    return false;
  }

  void answer(const std::string& line) {
    std::string s = line + "\n";
    (void)!write(1, s.data(), s.size());
  }

  void raise() {
    std::uint32_t mode = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, win, XCB_CONFIG_WINDOW_STACK_MODE, &mode);
    // A window manager raises on an activation request from a pager (source 2).
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = win;
    ev.type = atom("_NET_ACTIVE_WINDOW");
    ev.data.data32[0] = 2;
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
  }

  std::string geometry() {
    auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, win), nullptr);
    auto* t = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, win, screen->root, 0, 0), nullptr);
    std::string out = "geometry -1 -1 0 0";
    if (g && t)
      out = "geometry " + std::to_string(t->dst_x) + " " + std::to_string(t->dst_y) + " " + std::to_string(g->width) +
            " " + std::to_string(g->height);
    free(g);
    free(t);
    return out;
  }

  // false: close requested or stdin ended.
  bool command(const std::string& line) {
    if (line == "close") return false;
    if (line.rfind("pattern ", 0) == 0) {
      Pattern p;
      if (!parse_pattern(line.substr(8), p)) {
        answer("error bad pattern");
        return true;
      }
      pattern = p;
      use_alt = false;
      paint();
      xcb_aux_sync();
      answer("ok");
    } else if (line == "raise") {
      raise();
      xcb_aux_sync();
      answer("ok");
    } else if (line == "unmap") {
      xcb_unmap_window(c, win);
      xcb_aux_sync();
      answer("ok");
    } else if (line == "map") {
      xcb_map_window(c, win);
      xcb_aux_sync();
      answer("ok");
    } else if (line == "destroy") {
      if (win) xcb_destroy_window(c, win);
      win = 0;
      xcb_aux_sync();
      answer("ok");
    } else if (line == "geometry") {
      answer(geometry());
    } else {
      answer("error unknown command");
    }
    return true;
  }

  // A round trip, so everything sent has reached the server before we answer.
  void xcb_aux_sync() { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }
};

}  // namespace

int main(int argc, char** argv) {
  std::string title = "brindle test window";
  bool no_title = false, tool = false;
  std::int16_t x = 0, y = 0;
  App app;
  parse_pattern("quad:ff0000,00ff00,0000ff,ffffff", app.pattern);
  parse_pattern("solid:000000", app.alt);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--title") title = next();
    else if (a == "--width") app.w = static_cast<std::uint16_t>(std::atoi(next().c_str()));
    else if (a == "--height") app.h = static_cast<std::uint16_t>(std::atoi(next().c_str()));
    else if (a == "--x") x = static_cast<std::int16_t>(std::atoi(next().c_str()));
    else if (a == "--y") y = static_cast<std::int16_t>(std::atoi(next().c_str()));
    else if (a == "--pattern") {
      if (!parse_pattern(next(), app.pattern)) return std::fprintf(stderr, "bad pattern\n"), 2;
    } else if (a == "--alt") {
      if (!parse_pattern(next(), app.alt)) return std::fprintf(stderr, "bad pattern\n"), 2;
    } else if (a == "--tool") tool = true;
    else if (a == "--no-title") no_title = true;
    else if (a == "--animate") app.animate = true;
    else return std::fprintf(stderr, "unknown argument %s\n", a.c_str()), 2;
  }
  signal(SIGUSR1, on_usr1);
  signal(SIGPIPE, SIG_IGN);

  int screen_no = 0;
  app.c = xcb_connect(nullptr, &screen_no);
  if (xcb_connection_has_error(app.c)) return std::fprintf(stderr, "cannot open the display\n"), 1;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(app.c));
  for (int i = 0; i < screen_no; ++i) xcb_screen_next(&it);
  app.screen = it.data;

  app.win = xcb_generate_id(app.c);
  std::uint32_t values[2] = {app.screen->black_pixel,
                             XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(app.c, XCB_COPY_FROM_PARENT, app.win, app.screen->root, x, y, app.w, app.h, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, app.screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                    values);
  if (!no_title) {
    xcb_change_property(app.c, XCB_PROP_MODE_REPLACE, app.win, app.atom("_NET_WM_NAME"), app.atom("UTF8_STRING"), 8,
                        title.size(), title.data());
    xcb_change_property(app.c, XCB_PROP_MODE_REPLACE, app.win, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, title.size(),
                        title.data());
  }
  std::uint32_t pid = static_cast<std::uint32_t>(getpid());
  xcb_change_property(app.c, XCB_PROP_MODE_REPLACE, app.win, app.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  // Ask the window manager for the position we were given.
  std::uint32_t hints[18] = {};
  hints[0] = 1 | 8;  // USPosition | PSize
  hints[1] = static_cast<std::uint32_t>(x);
  hints[2] = static_cast<std::uint32_t>(y);
  hints[3] = app.w;
  hints[4] = app.h;
  xcb_change_property(app.c, XCB_PROP_MODE_REPLACE, app.win, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                      hints);
  if (tool) {
    xcb_atom_t type = app.atom("_NET_WM_WINDOW_TYPE_UTILITY");
    xcb_change_property(app.c, XCB_PROP_MODE_REPLACE, app.win, app.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                        &type);
  }
  app.gc = xcb_generate_id(app.c);
  xcb_create_gc(app.c, app.gc, app.win, 0, nullptr);
  xcb_map_window(app.c, app.win);
  xcb_flush(app.c);
  if (!app.wait_for(XCB_MAP_NOTIFY)) return 1;
  app.paint();
  app.xcb_aux_sync();
  char idbuf[32];
  std::snprintf(idbuf, sizeof idbuf, "ready 0x%x", app.win);
  app.answer(idbuf);

  std::string pending;
  int xfd = xcb_get_file_descriptor(app.c);
  bool running = true;
  while (running) {
    pollfd fds[2] = {{0, POLLIN, 0}, {xfd, POLLIN, 0}};
    int r = poll(fds, 2, app.animate ? 16 : 100);
    if (g_toggle.exchange(false)) {
      app.use_alt = !app.use_alt;
      app.paint();
    }
    if (app.animate && r == 0) {
      ++app.frame;
      app.paint();
    }
    while (xcb_generic_event_t* ev = xcb_poll_for_event(app.c)) {
      if ((ev->response_type & 0x7f) == XCB_EXPOSE) app.paint();
      free(ev);
    }
    if (xcb_connection_has_error(app.c)) break;
    if (r > 0 && (fds[0].revents & (POLLIN | POLLHUP))) {
      char buf[512];
      ssize_t n = read(0, buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      std::size_t nl;
      while (running && (nl = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        running = app.command(line);
      }
    }
  }
  if (app.win) xcb_destroy_window(app.c, app.win);
  app.xcb_aux_sync();
  xcb_disconnect(app.c);
  return 0;
}
