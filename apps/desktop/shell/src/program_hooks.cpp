#include "brindle/shell/program_hooks.hpp"

#include "brindle/app/analysis.hpp"
#include "brindle/app/device_watch.hpp"
#include "brindle/app/file_relay.hpp"
#include "brindle/app/link_opener.hpp"
#include "brindle/app/media_server.hpp"
#include "brindle/commands/dispatcher.hpp"
#include "brindle/log.hpp"
#include "brindle/shell/command_bridge.hpp"
#include "brindle/shell/state_setup.hpp"
#include "brindle/update/program_updater.hpp"

namespace brindle::app {

namespace {

// Started before the window and kept to the end of the process: the page's media elements may
// hold connections until then, and a restart stops it before the new image starts.
MediaServer* g_media = nullptr;

Result<std::string> start_media_server() {
  auto server = BRINDLE_TRY(MediaServer::start());
  g_media = server.release();
  return g_media->base_url();
}

void configure_updater(const AppContext& context) {
  update::UpdaterConfig config;
  config.endpoint = context.updater.endpoints.empty() ? std::string() : context.updater.endpoints.front();
  config.pubkey = context.updater.pubkey;
  config.current_version = context.version;
  update::configure_program_updater(std::move(config));
}

Status init_state(Shell& shell, const std::filesystem::path& data_dir) {
  AppStateInit init;
  init.services = program_services();
  BRINDLE_TRYV(init_app_state(shell, data_dir, std::move(init)));
  if (g_media) g_media->attach_store(managed_app_state(shell)->storage);
  configure_updater(shell.context());
  return {};
}

Status watch_devices(Shell& shell) {
  auto handle = BRINDLE_TRY(managed_app_state(shell)->copy_app_handle());
  auto subscription = BRINDLE_TRY(watch_audio_devices(std::move(handle)));
  // The notifications last as long as the subscription: it is never destroyed, not even at exit.
  (void)subscription.release();
  return {};
}

}  // namespace

AppServices program_services() {
  // The analysis, the deliverable build and the login check, and the send of each stopped
  // recording to the user's own Telegram chat.
  AppServices services = orchestration_services();
  services.auto_send_to_self = auto_send_to_self;
  return services;
}

ShellHooks program_hooks() {
  ShellHooks hooks;
  hooks.init_state = init_state;
  hooks.watch_audio_devices = watch_devices;
  hooks.stop_recording_on_exit = [](Shell& shell) { managed_app_state(shell)->stop_recording_on_exit(); };
  hooks.invoke_handler = dispatch_to_commands;
  hooks.shutdown_commands = shutdown_commands;
  hooks.start_media_server = start_media_server;
  hooks.stop_media_server = [] {
    if (g_media) g_media->stop();
  };
  hooks.open_https = [](const std::string& uri) {
    if (auto st = open_https_link(uri); !st) log_brindle("open link failed: " + st.error().format_chain());
  };
  return hooks;
}

}  // namespace brindle::app
