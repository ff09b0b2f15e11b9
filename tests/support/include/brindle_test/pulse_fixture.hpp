#pragma once
// Sound-server objects a test makes for itself on the shared PulseAudio of the test command,
// under names of its own, removed again at the end.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brindle_test {

// Runs a command line; its standard output, or none when it failed.
std::optional<std::string> run_command(const std::string& command);

// A name no other test uses: prefix, process id and a counter.
std::string unique_pulse_name(const std::string& prefix);

// A loaded server module, unloaded by the destructor unless already gone.
class PulseModule {
 public:
  PulseModule(const std::string& name, const std::string& args);
  ~PulseModule();
  PulseModule(const PulseModule&) = delete;
  PulseModule& operator=(const PulseModule&) = delete;
  bool loaded() const { return index_ >= 0; }
  bool unload();

 private:
  long index_ = -1;
};

// Plays a sound file into a sink with paplay, at a low latency, until destroyed (or until the
// file ends).
class Player {
 public:
  Player(const std::string& sink, const std::filesystem::path& file);
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

 private:
  int pid_ = -1;
};

// Writes a 48 kHz stereo WAV file of a sine tone with sox; false when that failed.
bool make_tone_file(const std::filesystem::path& file, double hz, double seconds);

// A microphone of exact samples: a pipe source (48 kHz mono S16LE) fed from a FIFO at the pace
// of the clock by a thread of its own; silence when the script has run out.
class PipeMic {
 public:
  // `samples` are played once from the start; afterwards zeros keep the source running.
  PipeMic(const std::filesystem::path& folder, std::vector<std::int16_t> samples);
  ~PipeMic();
  const std::string& source_name() const { return name_; }
  bool loaded() const { return module_ && module_->loaded(); }
  bool unload();  // the device goes away
  // Samples written into the FIFO so far.
  std::uint64_t written() const { return written_.load(); }

 private:
  void feed();
  std::string name_;
  std::filesystem::path fifo_;
  std::vector<std::int16_t> samples_;
  std::optional<PulseModule> module_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> written_{0};
  std::thread feeder_;
  int fd_ = -1;
};

// A private PulseAudio with two null sinks ("one" and "two"), on a socket of its own in `dir`;
// clients reach it through PULSE_SERVER=address().
class PrivatePulseServer {
 public:
  explicit PrivatePulseServer(const std::filesystem::path& dir);
  ~PrivatePulseServer();
  PrivatePulseServer(const PrivatePulseServer&) = delete;
  PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;
  std::string address() const { return "unix:" + socket_.string(); }
  // Starts it and waits until it answers; false when it did not.
  bool start();
  void stop();
  // Stops the process where it stands (SIGSTOP), so it answers nothing, and lets it go on.
  void pause();
  void resume();
  bool set_default_sink(const std::string& name);

 private:
  std::filesystem::path dir_;
  std::filesystem::path socket_;
  int pid_ = -1;
};

}  // namespace brindle_test
