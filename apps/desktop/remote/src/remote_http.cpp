/*
 * Builds HTTP clients with a timeout and a proxy mode, and reduces a typed address to the base
 * that request paths are appended to.
 */
#include "brindle/app/remote_http.hpp"

#include <fmt/format.h>

#include "brindle/text.hpp"

namespace brindle::app {
namespace {

Result<http::Client> build(std::chrono::milliseconds timeout, http::ProxyMode mode) {
  http::ClientOptions options;
  options.timeout = timeout;
  options.proxy_mode = mode;
  auto client = http::Client::build(options);
  if (!client) return fail(fmt::format("http client: {}", client.error().format_chain()));
  return client;
}

}  // namespace

Result<http::Client> http_client_no_proxy(std::chrono::milliseconds timeout) {
  return build(timeout, http::ProxyMode::Off);
}

Result<http::Client> http_client(std::chrono::milliseconds timeout) {
  return build(timeout, http::ProxyMode::Environment);
}

// Trims once, then drops trailing slashes: " / / " becomes "/ /", then "/ ", where the blank stops
// the loop.
std::string strip_base_url(std::string_view address) {
  std::string_view base = trim(address);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

// Refuses only an empty result; an address without a scheme passes.
Result<std::string> normalize_server_url(std::string_view address) {
  std::string base = strip_base_url(address);
  if (base.empty()) return fail(std::string(kServerUrlMissing));
  return base;
}

}  // namespace brindle::app
