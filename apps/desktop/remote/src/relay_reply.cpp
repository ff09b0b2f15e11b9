/*
 * Turns one relay answer into a Resp or an error text, trying the cases in a fixed order from
 * transport failure to undecodable body.
 */
#include "relay_reply.hpp"

#include <fmt/format.h>

#include "brindle/app/tg_delivery.hpp"
#include "brindle/encoding.hpp"
#include "brindle/text.hpp"

namespace brindle::app {

Result<Resp> read_relay_reply(std::string_view step, const Result<http::Response>& response, RespReader reader) {
  if (!response) return fail(fmt::format("{}: сеть: {}", step, response.error().format_chain()));
  const std::string body = response->text();
  // Must come before the general status branch, which would show the server's own 401 body.
  if (response->status == 401) return fail(std::string(kRelaySessionExpired));
  if (!response->success()) {
    std::string_view message = trim(body);
    if (message.empty()) return fail(fmt::format("{}: HTTP {}", step, http::status_with_reason(response->status)));
    return fail(utf8_prefix(message, kRelayErrorChars));
  }
  // The reader sees the untrimmed body; only error texts are trimmed.
  auto resp = reader(body);
  if (!resp) return fail(fmt::format("{}: ответ: {}", step, resp.error().format_chain()));
  return resp;
}

}  // namespace brindle::app
