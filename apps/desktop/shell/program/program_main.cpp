// The desktop program.
#include <gio/gio.h>

#include "brindle/log.hpp"
#include "brindle/shell/interim_state.hpp"
#include "brindle/shell/shell.hpp"
#include "brindle/storage/storage.hpp"

int main(int argc, char** argv) {
  using namespace brindle::app;
  ShellHooks hooks;
  hooks.init_state = open_store_in_data_dir;
  hooks.stop_recording_on_exit = [](Shell& shell) {
    if (!shell.state<brindle::storage::Storage>()) throw std::runtime_error("state not managed");
  };
  hooks.open_https = [](const std::string& uri) {
    GError* e = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &e)) {
      brindle::log_brindle(std::string("open ") + uri + ": " + (e ? e->message : "failed"));
      if (e) g_error_free(e);
    }
  };
  app_main(argc, argv, std::move(hooks));
}
