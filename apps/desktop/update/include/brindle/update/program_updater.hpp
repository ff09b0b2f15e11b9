#pragma once
// The running program's updater configuration: set once at start-up by the program (its
// compiled-in manifest address and key, its version), read by the update commands.
#include "brindle/error.hpp"
#include "brindle/update/updater.hpp"

namespace brindle::update {

void configure_program_updater(UpdaterConfig config);
// The configuration set at start-up; fails when none was set.
Result<UpdaterConfig> program_updater_config();

}  // namespace brindle::update
