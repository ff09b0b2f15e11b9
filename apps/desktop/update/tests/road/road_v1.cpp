// The first version of a stand-in program for the install road: it notes its pid, installs the
// release its arguments name over its own file, and restarts at once by exec of its own path (it
// has no shell whose exit would come first).
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "brindle/app/app_handle.hpp"
#include "brindle/update/installer.hpp"
#include "brindle/update/updater.hpp"

namespace {

class ExecHandle : public brindle::app::AppHandle {
 public:
  explicit ExecHandle(char** argv) : argv_(argv) {}
  brindle::Status emit(std::string_view, std::string) override { return {}; }
  std::shared_ptr<brindle::app::AppState> state() override { return nullptr; }
  brindle::Status request_restart() override {
    auto path = brindle::update::remembered_program_path();
    ::execv(path->c_str(), argv_);
    return brindle::fail(brindle::os_error(errno));
  }

 private:
  char** argv_;
};

}  // namespace

// road_v1 ENDPOINT PUBKEY REPORT
int main(int argc, char** argv) {
  auto path = brindle::update::remember_program_path();
  if (argc != 4 || !path) return 2;
  std::ofstream(argv[3]) << "v1 " << ::getpid() << "\n";
  std::atomic<std::int64_t> recording{0};
  ExecHandle handle(argv);
  brindle::update::UpdaterConfig config;
  config.endpoint = argv[1];
  config.pubkey = argv[2];
  config.current_version = "0.1.13";
  config.allow_loopback_http = true;
  auto r = brindle::update::install_update(
      config,
      recording, handle);
  std::fprintf(stderr, "road_v1: %s\n", r ? "restart returned" : r.error().format_chain().c_str());
  return 1;
}
