// Cold start of the desktop program: from posix_spawn to the first paint of its page, with a
// fresh and with an existing data folder, beside a bare WebKitGTK program (its own
// GtkApplication on the same bus, a window of the same size, the same web files, scheme handler
// and global scripts, a native side that answers nothing) in the same run, alternating.
// Needs an X display with a window manager and a session bus (scripts/with-services). Prints
// the median, the spread and the ratio, and the setup hook's own time as the test executable's
// marks give it (the program itself has no marks). For the program it also waits for the sign-in
// gate (a fresh or never signed-in folder shows it): its button's accent seen down the window's
// left third.
#include <fcntl.h>
#include <gdk/gdk.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "brindle_test/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kRuns = 10;

fs::path program_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "apps/desktop/shell"; }

std::optional<std::string> run_output(const std::string& cmd) {
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  return pclose(p) == 0 ? std::optional(out) : std::nullopt;
}

struct Geometry {
  int x = 0, y = 0, w = 0, h = 0;
};

std::optional<Geometry> window_of(pid_t pid) {
  auto id = run_output("xdotool search --onlyvisible --pid " + std::to_string(pid));
  if (!id || id->empty()) return std::nullopt;
  auto g = run_output("xdotool getwindowgeometry --shell " + id->substr(0, id->find('\n')));
  if (!g) return std::nullopt;
  Geometry out;
  std::sscanf(g->c_str(), "WINDOW=%*d\nX=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &out.x, &out.y, &out.w, &out.h);
  return out;
}

// The colour at the centre of the page's first rows, as the display shows it.
std::optional<guint32> pixel_at(int x, int y) {
  GdkPixbuf* pb = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
  if (!pb) return std::nullopt;
  const guchar* p = gdk_pixbuf_get_pixels(pb);
  guint32 rgb = (guint32(p[0]) << 16) | (guint32(p[1]) << 8) | p[2];
  g_object_unref(pb);
  return rgb;
}

// Whether a column of the window holds the sign-in button's accent (#e86f3a, within a little).
bool gate_painted(const Geometry& g) {
  // Only what the screen shows of the window (openbox may place it partly below a small screen).
  GdkWindow* root = gdk_get_default_root_window();
  const int h = std::min(g.h, gdk_window_get_height(root) - g.y);
  if (h <= 0) return false;
  GdkPixbuf* pb = gdk_pixbuf_get_from_window(root, g.x + g.w / 2 - 150, g.y, 1, h);
  if (!pb) return false;
  const guchar* p = gdk_pixbuf_get_pixels(pb);
  const int stride = gdk_pixbuf_get_rowstride(pb), rows = gdk_pixbuf_get_height(pb);
  bool found = false;
  for (int r = 0; r < rows && !found; ++r) {
    const guchar* px = p + r * stride;
    found = std::abs(px[0] - 0xe8) <= 16 && std::abs(px[1] - 0x6f) <= 16 && std::abs(px[2] - 0x3a) <= 16;
  }
  g_object_unref(pb);
  return found;
}

struct Run {
  double ms = -1;
  double gate_ms = -1;  // only when asked for
};

// Starts `program` with `home` as its folders and waits for the page's first paint: the page's
// background (`page_colour`) at the top of the view. With none given it waits 5 s and reads the
// colour there instead (the calibration run). Ends the program with SIGTERM.
Run cold_start(const fs::path& program, const fs::path& home, guint32* page_colour, const fs::path& screenshot = {},
               bool wait_for_gate = false) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    if (kv.starts_with("XDG_DATA_HOME=") || kv.starts_with("XDG_CACHE_HOME=") || kv.starts_with("XDG_CONFIG_HOME=")) continue;
    env_strings.push_back(kv);
  }
  env_strings.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env_strings.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  env_strings.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, envp.data()) != 0) return {};
  posix_spawn_file_actions_destroy(&fa);
  Run run;
  std::optional<Geometry> g;
  while (Clock::now() - start < std::chrono::seconds(30)) {
    if (!g) g = window_of(pid);
    if (g) {
      if (*page_colour == 0 && Clock::now() - start < std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      auto px = pixel_at(g->x + g->w / 2, g->y + 40);
      if (px && *page_colour == 0) *page_colour = *px;
      // The gate may replace the loading screen before a poll sees it: it is a paint too.
      const bool gate = *page_colour != 0 && gate_painted(*g);
      if (run.ms < 0 && ((px && *px == *page_colour) || gate)) {
        run.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!wait_for_gate) break;
      }
      if (gate && wait_for_gate) {
        run.gate_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!screenshot.empty() && g && run.ms >= 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    fs::create_directories(screenshot.parent_path());
    // What of the window the screen shows (openbox may place it partly below a small screen).
    GdkWindow* root = gdk_get_default_root_window();
    int w = std::min(g->w, gdk_window_get_width(root) - g->x), h = std::min(g->h, gdk_window_get_height(root) - g->y);
    std::string grab = fmt::format("ffmpeg -loglevel error -y -f x11grab -video_size {}x{} -i {}+{},{} -frames:v 1 '{}'",
                                   w, h, std::getenv("DISPLAY"), g->x, g->y, screenshot.string());
    if (std::system(grab.c_str()) != 0) std::fprintf(stderr, "shell_cold_start: no screenshot\n");
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  return run;
}

// The setup hook's time in one start of the test executable (when the tests were built): from its
// first step to the end of the setup, read from the marks it writes on its output.
std::optional<double> setup_ms(const fs::path& testhost, const fs::path& home) {
  std::string cmd = fmt::format("env XDG_DATA_HOME='{0}/data' XDG_CACHE_HOME='{0}/cache' XDG_CONFIG_HOME='{0}/config' "
                                "XDG_RUNTIME_DIR='{0}/run' '{1}' </dev/null 2>/dev/null & pid=$!; "
                                "sleep 8; kill -TERM $pid; wait $pid",
                                home.string(), testhost.string());
  fs::create_directories(home / "run");
  auto out = run_output(cmd);
  if (!out) return std::nullopt;
  auto ns_of = [&](std::string_view mark) -> std::optional<double> {
    auto at = out->find(fmt::format("\"mark\":\"{}\",\"ns\":", mark));
    if (at == std::string::npos) return std::nullopt;
    return std::strtod(out->c_str() + out->find(":", out->find("\"ns\"", at)) + 1, nullptr);
  };
  auto first = ns_of("setup-step-1"), ready = ns_of("ready");
  if (!first || !ready) return std::nullopt;
  return (*ready - *first) / 1e6;
}

struct Figures {
  double median = 0, low = 0, high = 0;
};

Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {};
  return {v[v.size() / 2], v.front(), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  if (!gdk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "shell_cold_start: needs an X display (run it under scripts/with-services)\n");
    return 1;
  }
  fs::path program = program_dir() / "brindle-desktop", bare = program_dir() / "brindle_bare_webview";
  brindle_test::TempDir dir("brindle-cold-start");
  std::vector<double> fresh, existing, reference, fresh_gate, existing_gate;
  guint32 colour = 0;
  // One start of the bare program to learn its page's colour at the top after 5 s, one of the
  // program to make the existing folder; neither counted.
  cold_start(bare, dir.path() / "bare", &colour);
  if (colour == 0) {
    std::fprintf(stderr, "shell_cold_start: the bare program showed no window\n");
    return 1;
  }
  cold_start(program, dir.path() / "existing", &colour, {}, true);
  for (int i = 0; i < kRuns; ++i) {
    auto f = cold_start(program, dir.path() / ("fresh-" + std::to_string(i)), &colour, {}, true);
    auto e = cold_start(program, dir.path() / "existing", &colour, {}, true);
    auto r = cold_start(bare, dir.path() / "bare", &colour);
    if (f.ms < 0 || e.ms < 0 || r.ms < 0) {
      std::fprintf(stderr, "shell_cold_start: run %d saw no first paint (fresh %.0f, existing %.0f, bare %.0f ms)\n", i, f.ms, e.ms, r.ms);
      return 1;
    }
    fresh.push_back(f.ms);
    existing.push_back(e.ms);
    if (f.gate_ms >= 0) fresh_gate.push_back(f.gate_ms);
    if (e.gate_ms >= 0) existing_gate.push_back(e.gate_ms);
    reference.push_back(r.ms);
  }
  // The reference window once more, for the eye: build/screens/shell-bare-window.png.
  cold_start(bare, dir.path() / "bare", &colour,
             program_dir().parent_path().parent_path().parent_path().parent_path() / "screens/shell-bare-window.png");
  auto pf = figures(fresh), pe = figures(existing), pr = figures(reference);
  fmt::print("shell_cold_start: {} alternating runs each, spawn to first paint (the bare page's colour at the top, #{:06x}, or the gate)\n", kRuns, colour);
  fmt::print("  program, fresh data folder:    median {:7.1f} ms  (spread {:.1f} .. {:.1f})\n", pf.median, pf.low, pf.high);
  fmt::print("  program, existing data folder: median {:7.1f} ms  (spread {:.1f} .. {:.1f})\n", pe.median, pe.low, pe.high);
  fmt::print("  bare WebKitGTK program:        median {:7.1f} ms  (spread {:.1f} .. {:.1f})\n", pr.median, pr.low, pr.high);
  fmt::print("  ratio existing / bare: {:.2f} (target at most 1.2); fresh / bare: {:.2f}\n", pe.median / pr.median, pf.median / pr.median);
  for (auto [name, v] : {std::pair{"fresh", &fresh_gate}, std::pair{"existing", &existing_gate}}) {
    if (v->empty()) {
      fmt::print("  sign-in gate painted, {} folder: not seen\n", name);
      continue;
    }
    auto pg = figures(*v);
    fmt::print("  sign-in gate painted, {} folder ({} runs): median {:7.1f} ms  (spread {:.1f} .. {:.1f}); / bare first paint {:.2f}\n",
               name, v->size(), pg.median, pg.low, pg.high, pg.median / pr.median);
  }
  if (fs::path testhost = program_dir() / "brindle-desktop-testhost"; fs::exists(testhost)) {
    std::vector<double> setups;
    for (int i = 0; i < 3; ++i)
      if (auto ms = setup_ms(testhost, dir.path() / "setup")) setups.push_back(*ms);
    if (!setups.empty()) {
      auto ps = figures(setups);
      fmt::print("  setup hook (test executable, existing folder, {} starts): median {:.1f} ms (spread {:.1f} .. {:.1f})\n",
                 setups.size(), ps.median, ps.low, ps.high);
    }
  }
  return 0;
}
