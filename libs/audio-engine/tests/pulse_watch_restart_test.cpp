// The watcher on a sound server of its own that starts late and restarts.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "brindle/audio/device_watcher.hpp"
#include "brindle/audio/pulse_backend.hpp"
#include "brindle_test/services.hpp"
#include "brindle_test/temp_dir.hpp"
#include "pulse_fixture.hpp"

using namespace brindle::audio;
using namespace std::chrono_literals;

namespace {

// A private PulseAudio with two null sinks, on a socket of its own.
class PrivateServer {
 public:
  explicit PrivateServer(const std::filesystem::path& dir) : dir_(dir), socket_(dir / "native") {}
  ~PrivateServer() { stop(); }
  std::string address() const { return "unix:" + socket_.string(); }
  bool start() {
    pid_ = fork();
    if (pid_ == 0) {
      std::string runtime = (dir_ / "xdg").string();
      std::filesystem::create_directories(runtime);
      setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      std::string proto = "module-native-protocol-unix auth-anonymous=1 socket=" + socket_.string();
      execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
             "--log-target=stderr", "--log-level=0", ("--load=" + proto).c_str(),
             "--load=module-null-sink sink_name=one", "--load=module-null-sink sink_name=two", nullptr);
      _exit(127);
    }
    for (int i = 0; i < 200; ++i) {
      if (brindle_test::run_command("PULSE_SERVER=" + address() + " pactl info")) return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    std::filesystem::remove(socket_);
  }
  bool set_default_sink(const std::string& name) {
    return brindle_test::run_command("PULSE_SERVER=" + address() + " pactl set-default-sink " + name).has_value();
  }

 private:
  std::filesystem::path dir_;
  std::filesystem::path socket_;
  pid_t pid_ = -1;
};

}  // namespace

TEST(PulseWatch, RegistersWithoutAServerAndFollowsItsStartAndRestart) {
  BRINDLE_REQUIRE_PULSE();
  brindle_test::TempDir dir;
  PrivateServer server(dir.path());
  // Each test case runs in a process of its own, so the server address is ours to change.
  setenv("PULSE_SERVER", server.address().c_str(), 1);

  std::mutex m;
  std::condition_variable cv;
  std::vector<TrackKind> calls;
  auto watcher = std::make_shared<DeviceChangeWatcher>([&](TrackKind k) {
    std::lock_guard l(m);
    calls.push_back(k);
    cv.notify_all();
  });
  auto sub = register_device_watcher(*pulse_backend(), watcher);
  ASSERT_TRUE(sub) << sub.error().format_chain();  // no server yet

  // Meanwhile the device layer reports the missing server clearly.
  auto devices = enumerate_capture_devices();
  ASSERT_FALSE(devices);
  EXPECT_EQ(devices.error().format_chain(), "MMDeviceEnumerator: pa_context_connect: Connection refused (code 6)");

  // A change is noticed only against what the watcher has seen, so change until it is seen.
  auto systems = [&] { return std::size_t(std::count(calls.begin(), calls.end(), TrackKind::System)); };
  auto change_until_seen = [&](std::size_t n) {
    for (int i = 0; i < 40; ++i) {
      server.set_default_sink(i % 2 ? "one" : "two");
      std::unique_lock l(m);
      if (cv.wait_for(l, 250ms, [&] { return systems() >= n; })) return true;
    }
    return false;
  };
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(change_until_seen(1));
  server.stop();
  ASSERT_TRUE(server.start());
  std::size_t before;
  {
    std::lock_guard l(m);
    before = systems();
  }
  // After the restart the defaults are compared with those seen before it (the default source,
  // a monitor here, may come back as another one: a Mic call).
  EXPECT_TRUE(change_until_seen(before + 1));
}
