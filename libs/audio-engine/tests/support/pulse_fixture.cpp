/*
 * Gives tests temporary PulseAudio modules and a fake microphone, driving the server through the
 * pactl command. PulseModule ties a loaded module to an object's lifetime. PipeMic builds on it:
 * it loads a pipe source, then a thread writes samples into the source's FIFO at the pace of the
 * clock, until the destructor stops it.
 */
#include "pulse_fixture.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace brindle_test {

// Returns standard output only if the command exits with status 0; error output is discarded. A
// successful command that prints nothing gives an empty string, not nullopt.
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
  // The process id separates test programs running at once, and the counter separates names within
  // one.
  static std::atomic<int> counter{0};
  return prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

PulseModule::PulseModule(const std::string& name, const std::string& args) {
  auto out = run_command("pactl load-module " + name + " " + args);
  // On success pactl prints the new module's index, and stol stops at the newline, so "23\n"
  // becomes 23.
  if (out && !out->empty()) index_ = std::stol(*out);
}

PulseModule::~PulseModule() { unload(); }

bool PulseModule::unload() {
  if (index_ < 0) return false;
  bool ok = run_command("pactl unload-module " + std::to_string(index_)).has_value();
  // Clearing the index makes a second call return false, so the destructor does not unload a
  // module that a test already unloaded.
  index_ = -1;
  return ok;
}

PipeMic::PipeMic(const std::filesystem::path& folder, std::vector<std::int16_t> samples)
    : name_(unique_pulse_name("pipemic")), fifo_(folder / (name_ + ".fifo")), samples_(std::move(samples)) {
  // Applies to the whole process: writing to a pipe without a reader then returns an error instead
  // of killing the test program.
  signal(SIGPIPE, SIG_IGN);
  // The module makes the FIFO itself.
  module_.emplace("module-pipe-source", "source_name=" + name_ + " file=" + fifo_.string() +
                                            " format=s16le rate=48000 channels=1 source_properties=device.description=" +
                                            name_);
  if (!module_->loaded()) return;
  // Opened read-write so that opening never blocks.
  fd_ = open(fifo_.c_str(), O_RDWR | O_CLOEXEC);
  feeder_ = std::thread([this] { feed(); });
}

PipeMic::~PipeMic() {
  // The feeder is joined first, while the module can still drain the FIFO and the descriptor is
  // still open for its writes.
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
  // At 48000 samples per second, 10000 microseconds make 10000 * 48 / 1000 = 480 samples due.
  constexpr std::size_t kBlock = 480;  // 10 ms
  const auto start = clock::now();
  std::vector<std::int16_t> block(kBlock);
  std::uint64_t sent = 0;
  while (!stop_ && fd_ >= 0) {
    // Keep the FIFO filled up to the clock, never ahead of it.
    auto due = std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - start).count()) * 48 / 1000;
    while (sent + kBlock <= due + kBlock && !stop_) {
      // Past the end of the samples the microphone sends silence: with 500 samples, the second
      // block holds 20 of them and 460 zeros.
      for (std::size_t i = 0; i < kBlock; ++i) block[i] = sent + i < samples_.size() ? samples_[sent + i] : 0;
      ssize_t n = write(fd_, block.data(), kBlock * 2);
      // A failed write leaves sent unchanged, so the same block is tried again after the sleep.
      if (n <= 0) break;
      sent += std::uint64_t(n) / 2;
      written_ = sent;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace brindle_test
