// The tray icon as a panel sees it over the bus: one item, its picture, its menu, and what
// choosing each entry does.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>

#include "brindle/shell/app_context.hpp"
#include "brindle_test/eventually.hpp"
#include "brindle_test/fake_status_watcher.hpp"
#include "brindle_test/private_bus.hpp"
#include "brindle_test/private_display.hpp"
#include "brindle_test/services.hpp"
#include "brindle_test/temp_dir.hpp"
#include "brindle_test/test_window.hpp"
#include "shell_process.hpp"
#include "x11_tools.hpp"

namespace brindle_test {
namespace {

using namespace std::chrono_literals;

// True when the window's state list holds the hidden atom, the EWMH sign of a minimised window.
bool minimised(const std::string& window, const std::string& x) {
  return xprop(window, "_NET_WM_STATE", x).find("_NET_WM_STATE_HIDDEN") != std::string::npos;
}
// Compares the ids as numbers, so a newline after the command's output does not matter. Both must
// be decimal text, since std::stoul reads base 10 by default; no output counts as not active.
bool active(const std::string& window, const std::string& x) {
  auto a = run_output("xdotool getactivewindow", x);
  return a && !a->empty() && std::stoul(*a) == std::stoul(window);
}

// The bus, the watcher and the display are up before the shell, which gets the bus address and the
// display name through its environment. They are also declared before it, so on any early return
// the shell is destroyed first and never outlives them.
TEST(ShellTray, OneItemWithThePictureAndTwoEntriesThatWork) {
  BRINDLE_REQUIRE_X11();
  TempDir dir("brindle-shell");
  std::string error;
  auto bus = PrivateBus::start(dir.path() / "bus", &error);
  ASSERT_TRUE(bus) << error;
  auto watcher = FakeStatusWatcher::start(bus->address(), &error);
  ASSERT_TRUE(watcher) << error;
  auto display = PrivateDisplay::start(1280, 720, &error);
  ASSERT_TRUE(display) << error;
  const std::string x = display->name();

  auto shell = ShellProcess::start({.root = dir.path() / "a", .bus_address = bus->address(), .display = x});
  ASSERT_TRUE(shell->wait_mark("page-loaded")) << shell->stderr_text();
  ASSERT_TRUE(eventually([&] { return watcher->items().size() == 1; }, 20s)) << shell->stderr_text();
  TrayItem item = watcher->items()[0];

  // No title is set: the library names the item after the program file, its fallback. The
  // picture is the program's 16 x 16 icon.
  EXPECT_EQ(watcher->item_property(item, "Title").value_or(""), "brindle-desktop-testhost");
  auto theme = watcher->item_property(item, "IconThemePath"), name = watcher->item_property(item, "IconName");
  ASSERT_TRUE(theme && name);
  auto png = std::filesystem::path(*theme) / (*name + ".png");
  GError* e = nullptr;
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(png.c_str(), &e);
  ASSERT_TRUE(pb) << png << ": " << (e ? e->message : "");
  ASSERT_EQ(gdk_pixbuf_get_width(pb), 16);
  ASSERT_EQ(gdk_pixbuf_get_height(pb), 16);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pb));
  std::string pixels;
  // Rows are copied one by one because a pixbuf may pad them: 16 pixels of 4 bytes are 64, while
  // the rowstride can be larger. The size and alpha checks above make those 64 bytes valid, and 16
  // rows give the 1024 expected below.
  for (int row = 0; row < 16; ++row)
    pixels.append(reinterpret_cast<const char*>(gdk_pixbuf_get_pixels(pb)) + row * gdk_pixbuf_get_rowstride(pb), 64);
  g_object_unref(pb);
  auto icon = brindle::app::generate_context(brindle::app::compiled_web_files()).icon_rgba;
  EXPECT_EQ(pixels.size(), 1024u);
  EXPECT_EQ(pixels, std::string(reinterpret_cast<const char*>(icon.data()), icon.size()));

  auto menu = watcher->menu(item);
  // Fatal, because the entries are indexed from here on.
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[0].label, "Показать");
  EXPECT_EQ(menu[1].label, "Выход");
  EXPECT_TRUE(menu[0].enabled && menu[1].enabled && menu[0].visible && menu[1].visible);

  // A second start adds no item.
  auto second = ShellProcess::start({.root = dir.path() / "b", .bus_address = bus->address(), .display = x});
  EXPECT_EQ(second->wait_exit(), 0);
  // The count is already 1, so polling for it would succeed at once; a fixed wait gives an
  // unwanted second item time to appear.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(watcher->items().size(), 1u);

  auto window = shell_window(shell->pid(), x);
  ASSERT_TRUE(window);
  // "Показать" leaves a minimised window minimised.
  ASSERT_TRUE(run_output("xdotool windowminimize --sync " + *window, x));
  ASSERT_TRUE(eventually([&] { return minimised(*window, x); }, 10s));
  ASSERT_TRUE(watcher->click(item, menu[0].id));
  // Again a fixed wait, as the window is minimised before the click and has to be so after it.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(minimised(*window, x));

  // Behind another window, it comes forward.
  ASSERT_TRUE(run_output("xdotool windowactivate --sync " + *window, x));
  ASSERT_TRUE(eventually([&] { return !minimised(*window, x); }, 10s));
  // TestWindow::open is passed no display name, so the private display is put into this process's
  // own environment first.
  setenv("DISPLAY", x.c_str(), 1);
  // As large as the private display, 1280 x 720, so it can cover the shell's window completely.
  auto other = TestWindow::open({.title = unique_window_title("tray-cover"), .width = 1280, .height = 720});
  ASSERT_TRUE(other);
  // The shell's window must have lost the focus before the click, or the check after it would pass
  // without the entry doing anything.
  ASSERT_TRUE(eventually([&] { return !active(*window, x); }, 10s));
  ASSERT_TRUE(watcher->click(item, menu[0].id));
  EXPECT_TRUE(eventually([&] { return active(*window, x); }, 10s)) << "openbox did not bring the window forward";

  // "Выход" is the orderly exit.
  ASSERT_TRUE(watcher->click(item, menu[1].id));
  EXPECT_EQ(shell->wait_exit(), 0) << shell->stderr_text();
  // One mark of each kind shows that the exit handler ran for both stages, and not twice for
  // either.
  EXPECT_EQ(shell->mark_count("exit-handler:ExitRequested"), 1);
  EXPECT_EQ(shell->mark_count("exit-handler:Exit"), 1);
}

}  // namespace
}  // namespace brindle_test
