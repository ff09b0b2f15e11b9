/*
 * Tells tests whether the services they need seem present, judging by environment variables and a
 * socket path without connecting to anything. An empty reason means nothing was found lacking.
 */
#include "brindle_test/services.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace brindle_test {

bool services_required() {
  const char* v = std::getenv("BRINDLE_SERVICES_REQUIRED");
  return v && std::string(v) == "1";
}

std::string pulse_unavailable_reason() {
  const char* server = std::getenv("PULSE_SERVER");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Either variable is enough to go on; one set to an empty string counts as unset.
  if ((!server || !*server) && (!runtime || !*runtime))
    return "PulseAudio is not running for the tests (run them through scripts/with-services)";
  // The socket is looked for only when PULSE_SERVER names no server, since that variable takes
  // precedence.
  if (runtime && *runtime && (!server || !*server) &&
      !std::filesystem::exists(std::filesystem::path(runtime) / "pulse" / "native"))
    return "PulseAudio socket missing under XDG_RUNTIME_DIR";
  return {};
}

std::string x11_unavailable_reason() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return "no X display for the tests (run them through scripts/with-services)";
  return {};
}

}  // namespace brindle_test
