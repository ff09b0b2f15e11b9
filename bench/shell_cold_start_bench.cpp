// Cold start of the desktop program: from posix_spawn to the first paint of its page, beside a
// bare WebKitGTK program (its own GtkApplication on the same bus, a window of the same size, the
// same web files, scheme handler and global scripts, a native side that answers nothing) in the
// same run, alternating. The program starts with a fresh data folder (the first paint, then the
// sign-in gate painted), an existing one never signed in (the same), and signed in against a local
// account server with 1,000 recordings (the first paint, then the frame painted). The bare program
// also starts with fresh folders, and the program with a fresh data folder beside a warm cache and
// beside a cache holding only the graphics driver's compiled shaders, which tells what a first
// start spends its time on.
// Needs an X display with a window manager and a session bus (scripts/with-services). Prints the
// medians, spreads and ratios, the sizes of the page's script and style sheet, and the setup hook's
// own time as the test executable's marks give it (the program itself has no marks).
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
#include <sqlite3.h>
#include <string>
#include <thread>
#include <vector>

#include "brindle/app/ai_settings.hpp"
#include "brindle/shell/embedded_files.hpp"
#include "brindle/storage/storage.hpp"
#include "brindle_test/fake_services.hpp"
#include "brindle_test/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kRuns = 8;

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

// The page's dark background (its default theme): the loading screen, and the gate's backdrop
// near it. The window shows the toolkit's light background until the page paints.
constexpr guint32 kPageBackground = 0x1a1a1a;

bool near(guint32 a, guint32 b, int tolerance) {
  auto c = [](guint32 v, int s) { return int((v >> s) & 0xff); };
  return std::abs(c(a, 16) - c(b, 16)) <= tolerance && std::abs(c(a, 8) - c(b, 8)) <= tolerance &&
         std::abs(c(a, 0) - c(b, 0)) <= tolerance;
}

// The frame's mark at the top of its rail: a saturated colour (the accent) where the loading
// screen and the gate show only their dark backdrop. The column 40 px in is searched over the top
// of the window (below the title bar, whichever corner the geometry gives).
bool frame_painted(const Geometry& g) {
  const int top = std::max(0, g.y), rows = 160;
  GdkPixbuf* pb = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), g.x + 40, top, 1, rows);
  if (!pb) return false;
  const guchar* p = gdk_pixbuf_get_pixels(pb);
  const int stride = gdk_pixbuf_get_rowstride(pb);
  bool found = false;
  for (int r = 0; r < gdk_pixbuf_get_height(pb) && !found; ++r) {
    const guchar* px = p + r * stride;
    found = std::max({px[0], px[1], px[2]}) - std::min({px[0], px[1], px[2]}) > 80;
  }
  g_object_unref(pb);
  return found;
}

enum class Wait { FirstPaint, Gate, Frame };

struct Run {
  double ms = -1;
  double then_ms = -1;  // the gate or the frame painted, when waited for
};

double since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

struct Folders {
  Folders(fs::path h, fs::path c = {}) : home(std::move(h)), cache(std::move(c)) {}
  fs::path home;   // data and config
  fs::path cache;  // the cache folder; home/cache when empty
};

// Starts `program` with the folders as its XDG ones and its output discarded; without a display
// (and bus) when `displayless`.
pid_t spawn(const fs::path& program, const Folders& folders, bool displayless = false) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    if (kv.starts_with("XDG_DATA_HOME=") || kv.starts_with("XDG_CACHE_HOME=") || kv.starts_with("XDG_CONFIG_HOME=")) continue;
    if (displayless && (kv.starts_with("DISPLAY=") || kv.starts_with("DBUS_SESSION_BUS_ADDRESS="))) continue;
    env_strings.push_back(kv);
  }
  env_strings.push_back("XDG_DATA_HOME=" + (folders.home / "data").string());
  env_strings.push_back("XDG_CACHE_HOME=" + (folders.cache.empty() ? folders.home / "cache" : folders.cache).string());
  env_strings.push_back("XDG_CONFIG_HOME=" + (folders.home / "config").string());
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Start to the end of a start without a display: the program image and its libraries loaded, up to
// the toolkit's display check, which ends it. What a start costs before any window can exist.
double displayless_ms(const fs::path& program, const Folders& folders) {
  auto start = Clock::now();
  const pid_t pid = spawn(program, folders, true);
  if (pid < 0) return -1;
  while (::waitpid(pid, nullptr, WNOHANG) == 0) {
    if (Clock::now() - start > std::chrono::seconds(10)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return since(start);
}

// Starts `program` with the folders and waits for the page's first paint: its dark background at
// the top of the view (or the gate or frame, should a poll miss the background). Ends the program
// with SIGTERM.
Run cold_start(const fs::path& program, const Folders& folders, Wait wait = Wait::FirstPaint, const fs::path& screenshot = {}) {
  auto start = Clock::now();
  const pid_t pid = spawn(program, folders);
  if (pid < 0) return {};
  Run run;
  std::optional<Geometry> g;
  while (Clock::now() - start < std::chrono::seconds(30)) {
    if (!g) g = window_of(pid);
    if (g) {
      auto px = pixel_at(g->x + g->w / 2, g->y + 40);
      const bool gate = wait != Wait::Frame && gate_painted(*g);
      const bool frame = wait == Wait::Frame && frame_painted(*g);
      if (run.ms < 0 && ((px && near(*px, kPageBackground, 12)) || gate || frame)) {
        run.ms = since(start);
        if (wait == Wait::FirstPaint) break;
      }
      if ((wait == Wait::Gate && gate) || (wait == Wait::Frame && frame)) {
        run.then_ms = since(start);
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

// A data folder signed in against `server_url` (the token sealed with the key of `home`'s config
// folder, as the program seals it) holding `count` recordings.
bool make_signed_in_folder(const fs::path& home, const std::string& server_url, int count) {
  const fs::path data = home / "data" / "ru.brindle.desktop";
  fs::create_directories(data);
  fs::create_directories(home / "config");
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  bool ok = false;
  if (auto store = brindle::storage::Storage::open(data / "brindle.db")) {
    auto settings = brindle::app::load_ai_settings(**store);
    if (settings) {
      settings->mode = std::string(brindle::app::kAccountMode);
      settings->server_url = server_url;
      settings->server_token = brindle_test::FakeAccountServer::kJwt;
      ok = brindle::app::save_ai_settings(**store, *settings).has_value();
    }
    // The rows in one transaction of our own: the fixture, not what is measured.
    auto db = (*store)->lock();
    ok = ok && db && sqlite3_exec(**db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* insert = nullptr;
    if (ok) sqlite3_prepare_v2(**db,
                       "INSERT INTO recordings (started_at_utc, duration_ms, status, window_title, mic_path, sys_path, "
                       "capture_kind, uuid) VALUES (?1, 1800000, 'ready', ?2, ?3, '', 'screen', ?4)",
                       -1, &insert, nullptr);
    for (int i = 0; ok && insert && i < count; ++i) {
      const std::string when = fmt::format("2026-{:02}-{:02}T{:02}:00:00Z", 1 + i % 12, 1 + i % 28, i % 24);
      const std::string title = fmt::format("Созвон {}", i + 1), mic = fmt::format("{}/rec-{}_mic.ogg", data.string(), i);
      const std::string uuid = fmt::format("00000000-0000-4000-8000-{:012}", i);
      sqlite3_bind_text(insert, 1, when.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, title.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, mic.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 4, uuid.c_str(), -1, SQLITE_TRANSIENT);
      ok = sqlite3_step(insert) == SQLITE_DONE;
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ok = ok && insert && sqlite3_exec(**db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
  return ok;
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

// The plain and stored sizes of the page's script and style sheet, as the program compiles them in.
void print_page_sizes() {
  for (const auto& f : brindle::app::compiled_web_files().table) {
    const bool script = f.key.ends_with(".js"), sheet = f.key.ends_with(".css");
    if (!script && !sheet) continue;
    auto plain = brindle::app::brotli_decode(f.data, f.size);
    fmt::print("  {} {}: {} bytes plain, {} stored (the placeholder page's first figures: {})\n", script ? "script" : "style sheet",
               f.key, plain ? plain->size() : 0, f.size, script ? "143,380 / 40,117" : "8,814 / 2,943");
  }
}

struct Series {
  explicit Series(const char* n) : name(n) {}
  const char* name;
  std::vector<double> first, then;
};

void print_series(const Series& s, double bare, const char* then_name) {
  auto pf = figures(s.first);
  fmt::print("  {:<46} first paint median {:7.1f} ms ({:.1f} .. {:.1f}), {:.2f} x bare\n", s.name, pf.median, pf.low, pf.high,
             pf.median / bare);
  if (!*then_name) return;
  if (s.then.empty()) {
    fmt::print("  {:<46} {}: not seen\n", "", then_name);
    return;
  }
  auto pt = figures(s.then);
  fmt::print("  {:<46} {} median {:7.1f} ms ({:.1f} .. {:.1f}) in {} runs, {:.2f} x bare first paint\n", "", then_name, pt.median,
             pt.low, pt.high, s.then.size(), pt.median / bare);
}

}  // namespace

int main(int argc, char** argv) {
  if (!gdk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "shell_cold_start: needs an X display (run it under scripts/with-services)\n");
    return 1;
  }
  fs::path program = program_dir() / "brindle-desktop", bare = program_dir() / "brindle_bare_webview";
  brindle_test::TempDir dir("brindle-cold-start");
  brindle_test::FakeAccountServer account;
  if (!make_signed_in_folder(dir.path() / "signed", account.base_url(), 1000)) {
    std::fprintf(stderr, "shell_cold_start: could not make the signed-in data folder\n");
    return 1;
  }
  const fs::path warm_cache = dir.path() / "existing" / "cache";
  Series bare_fresh{"bare WebKitGTK, fresh folders"}, fresh{"program, fresh data folder (gate)"},
      fresh_warm{"program, fresh data folder, warm cache (gate)"},
      fresh_shaders{"program, fresh folders but the GL shader cache (gate)"}, existing{"program, existing data folder (gate)"},
      signed_in{"program, signed in, 1,000 recordings (frame)"};
  std::vector<double> reference;
  // Uncounted first starts: the existing folders (and the warm cache), the signed-in folder's first.
  cold_start(bare, {dir.path() / "bare"});
  cold_start(program, {dir.path() / "existing"}, Wait::Gate);
  cold_start(program, {dir.path() / "signed"}, Wait::Frame);
  std::error_code ec;
  for (int i = 0; i < kRuns; ++i) {
    const std::string n = std::to_string(i);
    auto f = cold_start(program, {dir.path() / ("fresh-" + n)}, Wait::Gate);
    auto e = cold_start(program, {dir.path() / "existing"}, Wait::Gate);
    auto s = cold_start(program, {dir.path() / "signed"}, Wait::Frame);
    auto r = cold_start(bare, {dir.path() / "bare"});
    auto bf = cold_start(bare, {dir.path() / ("bare-fresh-" + n)});
    auto fw = cold_start(program, {dir.path() / ("fresh-warm-" + n), warm_cache}, Wait::Gate);
    // Only the graphics driver's compiled shaders kept (Mesa's, in the cache folder).
    const fs::path shaders = dir.path() / ("fresh-shaders-" + n) / "cache";
    fs::create_directories(shaders);
    fs::copy(warm_cache / "mesa_shader_cache", shaders / "mesa_shader_cache", fs::copy_options::recursive, ec);
    auto fs_ = cold_start(program, {dir.path() / ("fresh-shaders-" + n)}, Wait::Gate);
    if (f.ms < 0 || e.ms < 0 || s.ms < 0 || r.ms < 0 || bf.ms < 0 || fw.ms < 0 || fs_.ms < 0) {
      std::fprintf(stderr,
                   "shell_cold_start: run %d saw no first paint (fresh %.0f, existing %.0f, signed in %.0f, bare %.0f, "
                   "bare fresh %.0f, fresh warm %.0f, fresh but shaders %.0f ms)\n",
                   i, f.ms, e.ms, s.ms, r.ms, bf.ms, fw.ms, fs_.ms);
      return 1;
    }
    for (auto [series, run] : {std::pair{&fresh, f}, std::pair{&existing, e}, std::pair{&signed_in, s},
                               std::pair{&bare_fresh, bf}, std::pair{&fresh_warm, fw}, std::pair{&fresh_shaders, fs_}}) {
      series->first.push_back(run.ms);
      if (run.then_ms >= 0) series->then.push_back(run.then_ms);
    }
    reference.push_back(r.ms);
  }
  // The reference window and the signed-in frame once more, for the eye.
  const fs::path screens = program_dir().parent_path().parent_path().parent_path().parent_path() / "screens";
  cold_start(bare, {dir.path() / "bare"}, Wait::FirstPaint, screens / "shell-bare-window.png");
  cold_start(program, {dir.path() / "signed"}, Wait::Frame, screens / "shell-cold-start-frame.png");
  std::vector<double> before_program, before_bare;
  for (int i = 0; i < 10; ++i) {
    if (double ms = displayless_ms(program, {dir.path() / "displayless"}); ms >= 0) before_program.push_back(ms);
    if (double ms = displayless_ms(bare, {dir.path() / "displayless"}); ms >= 0) before_bare.push_back(ms);
  }
  auto pr = figures(reference);
  fmt::print("shell_cold_start: {} alternating runs each, spawn to first paint (the page's background #{:06x} at the top of "
             "the view, or the gate or frame)\n",
             kRuns, kPageBackground);
  fmt::print("  {:<46} first paint median {:7.1f} ms ({:.1f} .. {:.1f})\n", "bare WebKitGTK, same page, existing folders",
             pr.median, pr.low, pr.high);
  print_series(bare_fresh, pr.median, "");
  print_series(fresh, pr.median, "sign-in gate painted");
  print_series(fresh_warm, pr.median, "sign-in gate painted");
  print_series(fresh_shaders, pr.median, "sign-in gate painted");
  print_series(existing, pr.median, "sign-in gate painted");
  print_series(signed_in, pr.median, "frame painted");
  auto bp = figures(before_program), bb = figures(before_bare);
  fmt::print("  {:<46} program {:.1f} ms ({:.1f} .. {:.1f}), bare {:.1f} ms ({:.1f} .. {:.1f}): libraries loaded before main\n",
             "start without a display, to the toolkit's check", bp.median, bp.low, bp.high, bb.median, bb.low, bb.high);
  fmt::print("  target: first paint at most 1.2 x bare (existing folders; a fresh one beside the bare program's fresh)\n");
  print_page_sizes();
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
