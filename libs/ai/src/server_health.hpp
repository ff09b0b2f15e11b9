#pragma once
// The account server's health check, shared by its speech and language clients.
#include <string>

#include "brindle/error.hpp"
#include "brindle/http_client.hpp"

namespace brindle::ai {

// GET server_url + "/health" without authorization: any 2xx is success.
Status check_server_health(const Result<http::Client>& http, const std::string& server_url);

}  // namespace brindle::ai
