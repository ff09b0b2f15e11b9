/*
 * Holds one UpdaterConfig for the process behind a mutex: a later configure call replaces the
 * earlier one, and readers get their own copy or an error.
 */
#include "brindle/update/program_updater.hpp"

#include <mutex>
#include <optional>

namespace brindle::update {
namespace {

std::mutex g_config_mutex;
std::optional<UpdaterConfig> g_config;

}  // namespace

void configure_program_updater(UpdaterConfig config) {
  std::lock_guard lock(g_config_mutex);
  g_config = std::move(config);
}

Result<UpdaterConfig> program_updater_config() {
  std::lock_guard lock(g_config_mutex);
  if (!g_config) return fail("the updater is not configured");
  return *g_config;
}

}  // namespace brindle::update
