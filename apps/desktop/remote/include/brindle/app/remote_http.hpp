#pragma once
// The two kinds of blocking HTTP client for the account server and the project tracker, a fresh
// one for each request, and the account server's address rule.
#include <chrono>
#include <string>
#include <string_view>

#include "brindle/error.hpp"
#include "brindle/http_client.hpp"

namespace brindle::app {

inline constexpr std::chrono::milliseconds kRemoteTimeout = std::chrono::seconds(30);

// The account server: every proxy the environment names is ignored. "http client: {why}".
Result<http::Client> http_client_no_proxy(std::chrono::milliseconds timeout = kRemoteTimeout);
// The project tracker: through the environment's proxies. "http client: {why}".
Result<http::Client> http_client(std::chrono::milliseconds timeout = kRemoteTimeout);

inline constexpr std::string_view kServerUrlMissing = "укажите адрес сервера";

// Blanks trimmed from both ends, then every final "/" removed; an empty result fails with
// kServerUrlMissing. Nothing else is checked: the request itself refuses an unusable address.
Result<std::string> normalize_server_url(std::string_view address);

// The address trimmed and stripped of its final slashes, possibly empty.
std::string strip_base_url(std::string_view address);

}  // namespace brindle::app
