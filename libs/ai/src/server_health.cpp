/*
 * Probes the server's /health address; a client that failed to build, a failed request and a
 * non-2xx status each come back as an error.
 */
#include "server_health.hpp"

#include <fmt/format.h>

namespace brindle::ai {

Status check_server_health(const Result<http::Client>& http, const std::string& server_url) {
  if (!http) return fail(Error(http.error()).context("server health"));
  auto resp = BRINDLE_TRY_CTX(http->get(server_url + "/health"), "server health");
  if (!resp.success()) return fail(fmt::format("server health {}", http::status_with_reason(resp.status)));
  return {};
}

}  // namespace brindle::ai
