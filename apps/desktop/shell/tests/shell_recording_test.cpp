// Recordings in the real program on the sound server and display of the test services: a screen
// recording ended by the exit and by a restart, listed and played at the next start.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "brindle_test/eventually.hpp"
#include "brindle_test/fake_services.hpp"
#include "brindle_test/fake_status_watcher.hpp"
#include "brindle_test/private_bus.hpp"
#include "brindle_test/services.hpp"
#include "brindle_test/temp_dir.hpp"
#include "shell_process.hpp"
#include "x11_tools.hpp"

namespace brindle_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

struct RecordingRow {
  std::string status;
  std::int64_t duration_ms = 0;
  std::string mic_path, sys_path, video_path, deliverable_path;
};

// The row as sqlite3 reads it from the program's database.
RecordingRow recording_row(const std::filesystem::path& db, std::int64_t id) {
  auto out = run_output("sqlite3 -json '" + db.string() +
                        "' 'SELECT status, coalesce(duration_ms, 0) AS d, mic_path, sys_path, coalesce(video_path, \"\") AS v,"
                        " coalesce(deliverable_path, \"\") AS p FROM recordings WHERE id = " + std::to_string(id) + "'");
  json rows = json::parse(out.value_or(""), nullptr, false);
  if (!rows.is_array() || rows.size() != 1) return {};
  auto& r = rows[0];
  return {r["status"], r["d"], r["mic_path"], r["sys_path"], r["v"], r["p"]};
}

// Both tracks pass opusinfo, the video is an H.264 stream ffprobe reads.
void expect_playable_files(const RecordingRow& row) {
  for (const auto& track : {row.mic_path, row.sys_path})
    EXPECT_TRUE(run_output("opusinfo '" + track + "' >/dev/null 2>&1")) << track;
  ASSERT_FALSE(row.video_path.empty());
  EXPECT_EQ(trimmed(run_output("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 '" +
                               row.video_path + "'").value_or("")),
            "h264");
}

void sign_in(ShellProcess& shell, const FakeAccountServer& account) {
  json args = {{"serverUrl", account.base_url()}, {"nonce", FakeAccountServer::kNonce}};
  json status = shell.eval("return await window.__BRINDLE__.core.invoke('auth_claim', " + args.dump() + ")");
  EXPECT_EQ(status.value("status", ""), "ready") << status.dump();
}

// A screen recording started as the page starts one; its id.
std::int64_t start_screen_recording(ShellProcess& shell, const std::string& title) {
  json id = shell.eval(
      "const s = (await window.__BRINDLE__.core.invoke('list_capture_sources')).find(s => s.kind === 'screen');"
      "return await window.__BRINDLE__.core.invoke('start_recording', {capture: {kind: 'screen', source_id: s.id, title: " +
          json(title).dump() + "}});",
      60s);
  EXPECT_TRUE(id.is_number_integer()) << id.dump();
  return id.is_number_integer() ? id.get<std::int64_t>() : 0;
}

// The account server's routes the analysis and the deliverable's delivery use (sign-in aside).
std::size_t follow_up_requests(const FakeAccountServer& account) {
  std::size_t n = 0;
  for (auto& r : account.requests())
    if (!r.path.starts_with("/v1/auth/") && r.path != "/v1/me") ++n;
  return n;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The RGB of one pixel of a PNG file.
std::array<int, 3> png_pixel(const std::filesystem::path& png, int x, int y) {
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  if (!pb) return {-1, -1, -1};
  const guchar* p = gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) + x * gdk_pixbuf_get_n_channels(pb);
  std::array<int, 3> rgb{p[0], p[1], p[2]};
  g_object_unref(pb);
  return rgb;
}

TEST(ShellRecording, AnExitFinishesAScreenRecordingWhichTheNextStartListsAndPlays) {
  BRINDLE_REQUIRE_X11();
  BRINDLE_REQUIRE_PULSE();
  TempDir dir("brindle-shell");
  std::string error;
  auto bus = PrivateBus::start(dir.path() / "bus", &error);
  ASSERT_TRUE(bus) << error;
  FakeAccountServer account;
  const auto db = shell_data_dir(dir.path()) / "brindle.db";

  // Signed in against the fake, a screen recording runs while the program is asked to end.
  auto first = ShellProcess::start({.root = dir.path(), .bus_address = bus->address()});
  ASSERT_TRUE(first->wait_mark("page-loaded")) << first->stderr_text();
  sign_in(*first, account);
  const std::int64_t id = start_screen_recording(*first, "Планёрка у Анны");
  std::this_thread::sleep_for(3s);
  ::kill(first->pid(), SIGTERM);
  ASSERT_EQ(first->wait_exit(60s), 0) << first->stderr_text();
  EXPECT_EQ(first->mark_count("exit-sequence-done"), 2);

  RecordingRow row = recording_row(db, id);
  EXPECT_EQ(row.status, "finalized");
  EXPECT_GE(row.duration_ms, 2000);
  EXPECT_TRUE(row.deliverable_path.empty()) << row.deliverable_path;
  expect_playable_files(row);
  const std::string line = "brindle: #" + std::to_string(id) + ": deliverable не собран — соберите из библиотеки";
  EXPECT_EQ(count_of(first->stderr_text(), line), 1u) << first->stderr_text();
  // No follow-up after an exit: nothing reaches the services.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(follow_up_requests(account), 0u);

  // The tray of the next start is the one item the watcher sees.
  auto watcher = FakeStatusWatcher::start(bus->address(), &error);
  ASSERT_TRUE(watcher) << error;

  // The next start, with a proxy in the environment that answers nothing: the page lists the
  // recording by its title and plays its microphone track through the media server.
  const std::string dead_proxy = "http://127.0.0.1:9";
  auto second = ShellProcess::start({.root = dir.path(),
                                     .bus_address = bus->address(),
                                     .env = {{"http_proxy", dead_proxy}, {"https_proxy", dead_proxy},
                                             {"HTTP_PROXY", dead_proxy}, {"HTTPS_PROXY", dead_proxy},
                                             {"all_proxy", dead_proxy}, {"no_proxy", ""}}});
  ASSERT_TRUE(second->wait_mark("page-loaded")) << second->stderr_text();
  EXPECT_EQ(second->eval("await window.fixtureReady; return [...document.querySelectorAll('#list li')].map(li => li.textContent)"),
            json::array({"Планёрка у Анны"}));
  EXPECT_EQ(second->eval("return await window.__BRINDLE__.core.invoke('app_version')"), "0.1.13");
  json played = second->eval(
      "const a = new Audio(window.__BRINDLE__.core.convertFileSrc(" + json(row.mic_path).dump() + "));"
      "a.muted = true;"
      "await new Promise((ok, no) => { a.onloadedmetadata = ok; a.onerror = () => no(new Error('media error ' + (a.error && a.error.code))); });"
      "await a.play();"
      "for (let i = 0; i < 200 && a.currentTime < 0.5; i++) await new Promise(r => setTimeout(r, 25));"
      "const at = a.currentTime; a.pause(); return {duration: a.duration, at};",
      60s);
  EXPECT_GE(played.value("duration", 0.0), 2.0) << played.dump();
  EXPECT_GE(played.value("at", 0.0), 0.5) << played.dump();

  std::filesystem::create_directories(BRINDLE_SCREENS_DIR);
  auto png = std::filesystem::path(BRINDLE_SCREENS_DIR) / "shell-e2e.png";
  ASSERT_EQ(second->request({{"snapshot", png.string()}}).value("value", false), true);
  // The list's row is painted: the fixture page's red item under the heading, right of its title.
  auto [r, g, b] = png_pixel(png, 600, 88);
  EXPECT_TRUE(r > 180 && g < 110 && b < 90) << r << "," << g << "," << b;

  // The same kind of recording ended by its stop does reach the services: the deliverable is
  // built, the file is sent to the user's own chat and the speech goes to the account server
  // (direct connections, not the proxy).
  const std::int64_t control = start_screen_recording(*second, "Контроль");
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(second->eval("return await window.__BRINDLE__.core.invoke('stop_recording')"), nullptr);
  EXPECT_TRUE(eventually([&] { return !recording_row(db, control).deliverable_path.empty(); }, 120s))
      << second->stderr_text();
  EXPECT_TRUE(eventually([&] { return !account.requests_to("/v1/me/call-share-file").empty(); }, 120s))
      << second->stderr_text();
  EXPECT_TRUE(eventually([&] { return !account.requests_to("/v1/stt").empty(); }, 120s)) << second->stderr_text();

  // "Выход" from the tray ends the program with 0.
  ASSERT_TRUE(eventually([&] { return watcher->items().size() == 1; }, 20s));
  auto item = watcher->items()[0];
  auto menu = watcher->menu(item);
  ASSERT_EQ(menu.size(), 2u);
  ASSERT_TRUE(watcher->click(item, menu[1].id));
  EXPECT_EQ(second->wait_exit(60s), 0) << second->stderr_text();
}

TEST(ShellRecording, ARestartDuringARecordingFinishesIt) {
  BRINDLE_REQUIRE_X11();
  BRINDLE_REQUIRE_PULSE();
  TempDir dir("brindle-shell");
  FakeAccountServer account;
  const auto db = shell_data_dir(dir.path()) / "brindle.db";
  auto shell = ShellProcess::start({.root = dir.path()});
  ASSERT_TRUE(shell->wait_mark("page-loaded")) << shell->stderr_text();
  sign_in(*shell, account);
  const std::int64_t id = start_screen_recording(*shell, "Перезапуск");
  std::this_thread::sleep_for(3s);
  shell->request({{"eval", "window.__BRINDLE__.core.invoke('test_restart'); return 0;"}});
  ASSERT_TRUE(shell->wait_mark("page-loaded", 60s, 2)) << shell->stderr_text();
  EXPECT_EQ(shell->mark_count("exit-sequence-done"), 2);
  RecordingRow row = recording_row(db, id);
  EXPECT_EQ(row.status, "finalized");
  EXPECT_GE(row.duration_ms, 2000);
  expect_playable_files(row);
  ::kill(shell->pid(), SIGTERM);
  EXPECT_EQ(shell->wait_exit(60s), 0);
}

}  // namespace
}  // namespace brindle_test
