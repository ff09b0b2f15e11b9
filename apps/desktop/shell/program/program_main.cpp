// The desktop program.
#include <gio/gio.h>

#include "brindle/log.hpp"
#include "brindle/app/analysis.hpp"
#include "brindle/shell/state_setup.hpp"
#include "brindle/commands/dispatcher.hpp"
#include "brindle/shell/command_bridge.hpp"
#include "brindle/shell/shell.hpp"

int main(int argc, char** argv) {
  using namespace brindle::app;
  ShellHooks hooks;
  hooks.init_state = [](Shell& shell, const std::filesystem::path& dir) {
    AppStateInit init;
    init.services = orchestration_services();
    return init_app_state(shell, dir, std::move(init));
  };
  // The exit sequence itself (the recording finished, the preview and meter stopped) joins here.
  hooks.stop_recording_on_exit = [](Shell& shell) { (void)managed_app_state(shell); };
  hooks.invoke_handler = dispatch_to_commands;
  hooks.shutdown_commands = shutdown_commands;
  hooks.open_https = [](const std::string& uri) {
    GError* e = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &e)) {
      brindle::log_brindle(std::string("open ") + uri + ": " + (e ? e->message : "failed"));
      if (e) g_error_free(e);
    }
  };
  app_main(argc, argv, std::move(hooks));
}
