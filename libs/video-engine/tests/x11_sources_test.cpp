// The X11 source list against the test display (Xvfb with openbox) and windows of a helper process.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "brindle/video/sources.hpp"
#include "brindle_test/services.hpp"
#include "brindle_test/test_window.hpp"

namespace brindle::video {
namespace {

using brindle_test::TestWindow;
using brindle_test::TestWindowOptions;
using brindle_test::unique_window_title;

std::unique_ptr<TestWindow> open_window(TestWindowOptions o) {
  std::string why;
  auto w = TestWindow::open(o, &why);
  EXPECT_TRUE(w) << why;
  return w;
}

// Lists sources until `pred` holds for the list (the window manager takes a moment to manage a
// new window); returns the last list.
template <class Pred>
std::vector<CaptureSource> list_until(Pred pred) {
  std::vector<CaptureSource> list;
  for (int i = 0; i < 100; ++i) {
    list = list_sources();
    if (pred(list)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return list;
}

std::ptrdiff_t index_of(const std::vector<CaptureSource>& list, const std::string& id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const CaptureSource& s) { return s.id == id; });
  return it == list.end() ? -1 : it - list.begin();
}

// A window of this process, titled and marked with our pid as any toolkit does.
struct OwnWindow {
  explicit OwnWindow(const std::string& title) {
    c = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    win = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, 0, 0, 120, 80, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, title.size(),
                        title.data());
    auto* pid_atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 11, "_NET_WM_PID"), nullptr);
    std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, pid_atom->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
    free(pid_atom);
    xcb_map_window(c, win);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
  ~OwnWindow() { xcb_disconnect(c); }
  std::string id() const { return source_id_text(win); }
  xcb_connection_t* c;
  xcb_window_t win;
};

TEST(X11Sources, ListsTheMonitorAndOrdinaryWindowsOfOtherProgramsOnly) {
  BRINDLE_REQUIRE_X11();
  OwnWindow own(unique_window_title("own window"));
  auto tool = open_window({.title = unique_window_title("tool"), .x = 300, .y = 300, .tool = true});
  auto untitled = open_window({.title = "", .x = 320, .y = 320, .no_title = true});
  const std::string title = unique_window_title("Сводка звонка");
  auto win = open_window({.title = title, .width = 200, .height = 150, .x = 40, .y = 60});
  // A title that is not valid UTF-8 keeps its valid parts.
  const std::string broken = unique_window_title("broken \xff title");
  auto odd = open_window({.title = broken, .x = 340, .y = 340});
  ASSERT_TRUE(win && tool && untitled && odd);

  auto list = list_until([&](const auto& l) { return index_of(l, win->id()) >= 0 && index_of(l, odd->id()) >= 0; });
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0].kind, CaptureSourceKind::Screen);
  EXPECT_EQ(list[0].label, "Экран 1 (1280x720)");
  EXPECT_EQ(list[0].width, 1280u);
  EXPECT_EQ(list[0].height, 720u);
  EXPECT_TRUE(list[0].id.starts_with("0x"));
  for (std::size_t i = 1; i < list.size(); ++i) EXPECT_EQ(list[i].kind, CaptureSourceKind::Window);

  auto at = index_of(list, win->id());
  ASSERT_GE(at, 0);
  EXPECT_EQ(list[at].label, title);
  EXPECT_EQ(list[at].width, 200u);
  EXPECT_EQ(list[at].height, 150u);
  EXPECT_EQ(index_of(list, tool->id()), -1);
  EXPECT_EQ(index_of(list, untitled->id()), -1);
  EXPECT_EQ(index_of(list, own.id()), -1);
  ASSERT_GE(index_of(list, odd->id()), 0);
  EXPECT_EQ(list[index_of(list, odd->id())].label, "broken \xef\xbf\xbd title" + broken.substr(14));

  EXPECT_EQ(*resolve_source(win->id()), (ResolvedSource{CaptureSourceKind::Window, win->xid()}));
  auto mon = resolve_source(list[0].id);
  ASSERT_TRUE(mon);
  EXPECT_EQ(mon->kind, CaptureSourceKind::Screen);

  // Gone windows, unmapped ones and ids written another way are not found.
  std::string upper = "0X" + win->id().substr(2);
  EXPECT_EQ(resolve_source(upper).error().format_chain(), "capture source not found: " + upper);
  ASSERT_TRUE(win->unmap());
  list = list_until([&](const auto& l) { return index_of(l, win->id()) < 0; });
  EXPECT_EQ(index_of(list, win->id()), -1);
  const std::string id = win->id();
  ASSERT_TRUE(win->destroy_window());
  EXPECT_EQ(resolve_source(id).error().format_chain(), "capture source not found: " + id);
  EXPECT_EQ(resolve_source("").error().format_chain(), "capture source not found: ");
  EXPECT_EQ(resolve_source("0xZZ").error().format_chain(), "capture source not found: 0xZZ");
}

TEST(X11Sources, WindowsComeFrontToBackInStackingOrder) {
  BRINDLE_REQUIRE_X11();
  auto a = open_window({.title = unique_window_title("stack A"), .x = 500, .y = 100});
  auto b = open_window({.title = unique_window_title("stack B"), .x = 520, .y = 120});
  ASSERT_TRUE(a && b);
  auto list = list_until([&](const auto& l) { return index_of(l, a->id()) >= 0 && index_of(l, b->id()) >= 0; });
  // Whichever is raised comes first, so the list follows the stacking, not the mapping order
  // (which would keep one of the two orders in both cases).
  ASSERT_TRUE(b->raise());
  list = list_until([&](const auto& l) { return index_of(l, b->id()) < index_of(l, a->id()); });
  EXPECT_LT(index_of(list, b->id()), index_of(list, a->id()));
  ASSERT_TRUE(a->raise());
  list = list_until([&](const auto& l) { return index_of(l, a->id()) < index_of(l, b->id()); });
  EXPECT_LT(index_of(list, a->id()), index_of(list, b->id()));
  EXPECT_GE(index_of(list, a->id()), 1);
}

}  // namespace
}  // namespace brindle::video
