#pragma once
// The account server's Telegram relay answers both of its routes alike; this reads one answer.
#include <string_view>

#include "brindle/app/records.hpp"
#include "brindle/error.hpp"
#include "brindle/http_client.hpp"

namespace brindle::app {

using RespReader = Result<Resp> (*)(std::string_view text);

// First match wins: no answer "{step}: сеть: {why}"; 401 the expired session; another status
// outside 2xx the trimmed body (280 characters) or "{step}: HTTP {code reason}"; a 2xx body read by
// `reader`, "{step}: ответ: {why}" when it is no Resp. An unreadable body counts as empty text.
Result<Resp> read_relay_reply(std::string_view step, const Result<http::Response>& response, RespReader reader);

}  // namespace brindle::app
