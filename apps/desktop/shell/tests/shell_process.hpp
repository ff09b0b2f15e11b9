#pragma once
// The test executable as a child process with folders (and, when asked, a bus) of its own,
// driven through its control channel.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "brindle_test/private_bus.hpp"

namespace brindle_test {

struct ShellStart {
  std::filesystem::path root{};            // XDG folders are made under it
  std::string bus_address{};               // empty: none at all (DBUS_SESSION_BUS_ADDRESS unset)
  bool unset_runtime_dir = false;
  std::string display{};                   // empty: the inherited DISPLAY
  std::vector<std::string> args{};         // after the program name
  std::vector<std::pair<std::string, std::string>> env{};  // set (value) on top of the rest
  std::filesystem::path program{};         // default: the test executable
};

class ShellProcess {
 public:
  static std::unique_ptr<ShellProcess> start(const ShellStart& how);
  ~ShellProcess();

  pid_t pid() const { return pid_; }
  // Waits for the n-th (1-based) mark of that name; its time in ns, or none on time-out or exit.
  std::optional<std::int64_t> wait_mark(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(30), int nth = 1);
  int mark_count(const std::string& name);
  std::vector<std::string> marks();
  // Sends a request and waits for its answer ({"value": ...} or {"error": ...}).
  nlohmann::json request(nlohmann::json req, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // The value of an async function body run in the page; fails the test on an error answer.
  nlohmann::json eval(const std::string& body, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // The exit status (a negative signal number when killed by one), none on time-out.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(30));
  std::string stderr_text() const;
  void close_input();

 private:
  ShellProcess() = default;
  void read_loop();
  pid_t pid_ = -1;
  int in_fd_ = -1, out_fd_ = -1;
  std::filesystem::path stderr_path_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::int64_t>> marks_;
  std::vector<nlohmann::json> answers_;
  bool eof_ = false;
  int next_id_ = 1;
  std::optional<int> status_;
};

// The XDG data folder of a start made with that root.
std::filesystem::path shell_data_dir(const std::filesystem::path& root);

}  // namespace brindle_test
