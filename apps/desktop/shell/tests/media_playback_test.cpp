// Playback in the real web view: the WebKitGTK test program plays each kind of recording file
// from the media server as the library reads it (load, seek to 5 s, advance; the screen file on
// to its end and back into its last second), shows the recorder's video for a
// screenshot, and switches sources quickly; the server keeps answering throughout.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "brindle/app/media_server.hpp"
#include "brindle/storage/recordings.hpp"
#include "brindle_test/services.hpp"
#include "brindle_test/temp_dir.hpp"
#include "http_fetch.hpp"
#include "media_files.hpp"

extern char** environ;

namespace brindle::app {
namespace {

namespace fs = std::filesystem;

// A child process started by the test and ended by its pid.
struct Child {
  pid_t pid = -1;
  int out = -1;  // its standard output, when captured

  // `extra_env`: "NAME=value" entries added to this process's environment.
  static Child spawn(const std::vector<std::string>& argv, bool capture, const std::vector<std::string>& extra_env = {}) {
    Child c;
    int pipe_fds[2] = {-1, -1};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (capture) {
      if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return c;
      posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 1);
    } else {
      posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    for (const auto& e : extra_env) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    if (posix_spawnp(&c.pid, args[0], &fa, nullptr, args.data(), env.data()) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (capture) {
      ::close(pipe_fds[1]);
      c.out = pipe_fds[0];
    }
    return c;
  }

  // Everything it writes until it closes its output or `limit` passes.
  std::string read_all(std::chrono::seconds limit) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    while (out >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      ssize_t n = ::read(out, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

  int stop() {
    if (out >= 0) ::close(out);
    out = -1;
    if (pid <= 0) return -1;
    int status = 0;
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    pid = -1;
    return -1;
  }
  ~Child() { stop(); }
};

TEST(MediaPlayback, TheWebViewPlaysEveryKindOfRecordingFile) {
  BRINDLE_REQUIRE_X11();
  BRINDLE_REQUIRE_PULSE();
  brindle_test::TempDir dir{"brindle-playback"};
  auto store = storage::Storage::open(dir / "brindle.db");
  ASSERT_TRUE(store) << store.error().format_chain();
  auto server = MediaServer::start(*store);
  ASSERT_TRUE(server) << server.error().format_chain();

  shell_test::MediaFiles m = shell_test::make_media_files(dir.path(), 10);
  ASSERT_FALSE(HasFatalFailure());
  storage::NewRecording row{"2026-01-01T00:00:00Z", std::nullopt, std::nullopt, "cloud", m.mic.string(),
                            m.sys.string(), "screen", false};
  auto first = storage::create_recording(**store, row);
  ASSERT_TRUE(first);
  ASSERT_TRUE(storage::set_video(**store, *first, m.screen.string(), std::nullopt));
  ASSERT_TRUE(storage::set_deliverable_path(**store, *first, m.mp4.string()));
  auto second = storage::create_recording(**store, row);
  ASSERT_TRUE(second);
  ASSERT_TRUE(storage::set_deliverable_path(**store, *second, m.m4a.string()));

  // An idle null sink runs in 2 s blocks, which stalls the first playback; a low-latency reader
  // on its monitor makes it run in short ones.
  Child reader = Child::spawn({"parec", "--latency-msec=20", "-d", "speaker.monitor"}, false);
  ASSERT_GT(reader.pid, 0);

  const fs::path screens = fs::path(BRINDLE_SCREENS_DIR);
  fs::create_directories(screens);
  const fs::path shot = screens / "media-screen.png";
  fs::remove(shot);
  const auto& srv = **server;
  nlohmann::json job = {
      // Read as the library reads them: the Ogg tracks whole, the others for their metadata.
      {"media",
       {{{"name", "opus"}, {"kind", "audio"}, {"url", srv.url_for(m.mic.string())}, {"preload", "auto"}},
        {{"name", "screen"},
         {"kind", "video"},
         {"url", srv.url_for(m.screen.string())},
         {"preload", "metadata"},
         {"to_end", true}},
        {{"name", "mp4"}, {"kind", "video"}, {"url", srv.url_for(m.mp4.string())}, {"preload", "metadata"}},
        {{"name", "m4a"}, {"kind", "audio"}, {"url", srv.url_for(m.m4a.string())}, {"preload", "metadata"}}}},
      {"screenshot_of", "screen"},
      {"screenshot", shot.string()},
      {"timeout_s", 150},
  };
  const std::pair<const char*, fs::path> sources[] = {
      {"video", m.mp4}, {"video", m.screen}, {"audio", m.mic}, {"audio", m.sys}, {"audio", m.m4a}};
  for (int i = 0; i < 50; ++i) {
    const auto& [kind, path] = sources[i % 5];
    job["switches"].push_back({{"kind", kind}, {"url", srv.url_for(path.string())}});
  }

  // The sink by name: other suites change the server's default devices meanwhile.
  Child page = Child::spawn({BRINDLE_MEDIA_PLAYBACK_PATH, job.dump()}, true, {"PULSE_SINK=speaker"});
  ASSERT_GT(page.pid, 0);
  const std::string out = page.read_all(std::chrono::seconds(170));
  EXPECT_EQ(page.stop(), 0) << out;
  reader.stop();
  nlohmann::json answer = nlohmann::json::parse(out, nullptr, false);
  ASSERT_TRUE(answer.is_object()) << out;
  ASSERT_FALSE(answer.contains("fatal")) << out;
  ASSERT_EQ(answer["results"].size(), 4u) << out;
  for (const auto& r : answer["results"]) {
    const std::string name = r.value("name", "?");
    EXPECT_FALSE(r.contains("error")) << name << ": " << r.dump();
    // Each knows its whole length at once, and all of it is seekable.
    EXPECT_GT(r.value("duration", 0.0), 9.9) << name;
    EXPECT_LT(r.value("duration", 99.0), 10.5) << name;
    EXPECT_NEAR(r.value("seekable_end", 0.0), r.value("duration", 99.0), 0.05) << name;
    EXPECT_NEAR(r.value("seeked", 0.0), 5.0, 0.1) << name;
    EXPECT_GE(r.value("advanced_to", 0.0), 6.0) << name << ": " << r.dump();
    if (name == "screen") {
      // Played to its end: the length it gave at first stands, and a seek into the last second
      // after the end holds there.
      EXPECT_NEAR(r.value("duration_after_end", 0.0), r.value("duration", 99.0), 0.05) << r.dump();
      EXPECT_NEAR(r.value("ended_at", 0.0), r.value("duration", 99.0), 0.1) << r.dump();
      EXPECT_NEAR(r.value("tail", 0.0), r.value("duration", 99.0) - 0.5, 0.1) << r.dump();
    }
    if (name == "screen" || name == "mp4") {
      EXPECT_EQ(r.value("video_width", 0), 320) << name;
      EXPECT_EQ(r.value("video_height", 0), 180) << name;
    }
  }
  EXPECT_EQ(answer["switches"].value("count", 0), 50);
  EXPECT_EQ(answer["switches"].value("last", ""), "loadedmetadata") << out;
  EXPECT_EQ(answer["switches"].value("fresh", ""), "loadedmetadata") << out;

  // The screenshot shows the recorder's frame at 5.5 s: the colour the simulated source had in
  // its sixth second, give or take the codec's rounding.
  EXPECT_FALSE(answer.contains("shot_error")) << out;
  EXPECT_TRUE(fs::exists(shot));
  ASSERT_TRUE(answer["shot_centre"].is_array()) << out;
  const auto want = shell_test::video_colour(5);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(answer["shot_centre"][i].get<int>(), want[i], 12) << out;
  std::cerr << "playback: " << answer.dump() << "\n";

  // And the server still answers after the page went.
  EXPECT_EQ(shell_test::fetch(srv.url_for(m.mic.string())).status, 200);
}

}  // namespace
}  // namespace brindle::app
