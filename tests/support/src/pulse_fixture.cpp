#include "brindle_test/pulse_fixture.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace brindle_test {

std::optional<std::string> run_command(const std::string& command) {
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[256];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int rc = pclose(p);
  if (rc != 0) return std::nullopt;
  return out;
}

std::string unique_pulse_name(const std::string& prefix) {
  static std::atomic<int> counter{0};
  return prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

PulseModule::PulseModule(const std::string& name, const std::string& args) {
  auto out = run_command("pactl load-module " + name + " " + args);
  if (out && !out->empty()) index_ = std::stol(*out);
}

PulseModule::~PulseModule() { unload(); }

bool PulseModule::unload() {
  if (index_ < 0) return false;
  bool ok = run_command("pactl unload-module " + std::to_string(index_)).has_value();
  index_ = -1;
  return ok;
}

Player::Player(const std::string& sink, const std::filesystem::path& file) {
  pid_ = fork();
  if (pid_ == 0) {
    // A null sink renders in blocks of the lowest latency its streams ask for; paplay's default
    // of seconds would let a monitor stream opened later wait that long for its first bytes.
    execlp("paplay", "paplay", "--latency-msec=20", "-d", sink.c_str(), file.c_str(), nullptr);
    _exit(127);
  }
}

Player::~Player() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

bool make_tone_file(const std::filesystem::path& file, double hz, double seconds) {
  return run_command("sox -n -r 48000 -c 2 " + file.string() + " synth " + std::to_string(seconds) + " sine " +
                     std::to_string(hz) + " vol 0.5")
      .has_value();
}

PipeMic::PipeMic(const std::filesystem::path& folder, std::vector<std::int16_t> samples)
    : name_(unique_pulse_name("pipemic")), fifo_(folder / (name_ + ".fifo")), samples_(std::move(samples)) {
  signal(SIGPIPE, SIG_IGN);
  // The module makes the FIFO itself.
  module_.emplace("module-pipe-source", "source_name=" + name_ + " file=" + fifo_.string() +
                                            " format=s16le rate=48000 channels=1 source_properties=device.description=" +
                                            name_);
  if (!module_->loaded()) return;
  // Opened read-write so that opening never blocks, and without blocking writes, so that a
  // source that went away never holds the feeder up.
  fd_ = open(fifo_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  feeder_ = std::thread([this] { feed(); });
}

PipeMic::~PipeMic() {
  stop_ = true;
  if (feeder_.joinable()) feeder_.join();
  module_.reset();
  if (fd_ >= 0) close(fd_);
  std::error_code ec;
  std::filesystem::remove(fifo_, ec);
}

bool PipeMic::unload() { return module_ && module_->unload(); }

void PipeMic::feed() {
  using clock = std::chrono::steady_clock;
  constexpr std::size_t kBlock = 480;  // 10 ms
  const auto start = clock::now();
  std::vector<std::int16_t> block(kBlock);
  std::uint64_t sent = 0;
  while (!stop_ && fd_ >= 0) {
    // One block for every 10 ms of the clock: a block the FIFO has no room for is dropped, so
    // the source never gets a burst faster than the clock.
    auto due = std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - start).count()) * 48 / 1000;
    while (sent + kBlock <= due + kBlock && !stop_) {
      for (std::size_t i = 0; i < kBlock; ++i) block[i] = sent + i < samples_.size() ? samples_[sent + i] : 0;
      (void)!write(fd_, block.data(), kBlock * 2);
      sent += kBlock;
      written_ = sent;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

PrivatePulseServer::PrivatePulseServer(const std::filesystem::path& dir) : dir_(dir), socket_(dir / "native") {}

PrivatePulseServer::~PrivatePulseServer() { stop(); }

bool PrivatePulseServer::start() {
  pid_ = fork();
  if (pid_ == 0) {
    // It goes with the test process, also when that one is killed or aborts.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Off the session bus: two private servers would both claim its one PulseAudio name.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("DISPLAY");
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
    if (run_command("PULSE_SERVER=" + address() + " pactl info")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

void PrivatePulseServer::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  std::filesystem::remove(socket_);
}

void PrivatePulseServer::pause() {
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void PrivatePulseServer::resume() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

bool PrivatePulseServer::set_default_sink(const std::string& name) {
  return run_command("PULSE_SERVER=" + address() + " pactl set-default-sink " + name).has_value();
}

}  // namespace brindle_test
