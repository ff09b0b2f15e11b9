#pragma once
// What the program plugs into the shell: its state with the program's services, the device
// watcher, the exit sequence, the media server, the command layer, the https opener and the
// updater's configuration. The test executable starts from the same hooks.
#include "brindle/app/app_state.hpp"
#include "brindle/shell/shell.hpp"

namespace brindle::app {

// The services the state runs with (the follow-ups of a recording, the analysis, the login
// check). Each module that provides one fills its entry here.
AppServices program_services();

ShellHooks program_hooks();

}  // namespace brindle::app
