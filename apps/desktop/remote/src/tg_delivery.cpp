/*
 * Delivers a recording's report to Telegram by one of two roads. send_recording_report composes
 * the message and cleans the recipient list, then picks the account server's relay when both its
 * address and token are set, and the user's own bot otherwise. The relay takes the text for all
 * recipients in one request and the recording's file in a second step; the bot sends text only,
 * one request per chat id. Partial failures are collected beside the sent count, and the recording
 * is marked delivered once that count is above zero.
 */
#include "brindle/app/tg_delivery.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <limits>

#include "brindle/app/ai_settings.hpp"
#include "brindle/app/file_relay.hpp"
#include "brindle/app/records_json.hpp"
#include "brindle/app/records_read.hpp"
#include "brindle/app/report_message.hpp"
#include "brindle/app/tg_notify_settings.hpp"
#include "brindle/app/tg_recipients.hpp"
#include "brindle/encoding.hpp"
#include "brindle/log.hpp"
#include "brindle/storage/reports.hpp"
#include "brindle/text.hpp"
#include "relay_reply.hpp"

namespace brindle::app {
namespace {

constexpr std::string_view kJson = "application/json";

// The room left is compared before adding, because unsigned addition would wrap: with sent 2 below
// the maximum and more at 5, the result is the maximum.
void add_saturating(std::uint32_t& sent, std::uint32_t more) {
  constexpr auto max = std::numeric_limits<std::uint32_t>::max();
  sent = more > max - sent ? max : sent + more;
}

// A failed mark is logged and not returned: the message has already gone out, and an error would
// make it look unsent.
void mark_delivered(storage::Storage& db, std::int64_t id) {
  if (auto marked = storage::set_tg_delivered(db, id, true); !marked) {
    log_brindle(fmt::format("set_tg_delivered #{} failed: {}", id, marked.error().format_chain()));
  }
}

// Unreserved URL characters stay, and other bytes become %XX with digits from `hex`. The loop
// variable must be unsigned: a negative char would index before the start of the digit table.
std::string percent_encoded(std::string_view text, const char* hex) {
  std::string out;
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

// The search resumes after the inserted text, so a replacement is never scanned again. `what` must
// not be empty, since an empty match would repeat forever; redact_secret's length check rules that
// out.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// A failure in the text step returns before the file is tried. From then on, file problems are
// only added to the failed list, so the result of the text step is kept.
Result<Resp> relay_road(storage::Storage& db, std::int64_t id, const std::string& message,
                        const std::vector<std::string>& recipients, const AiSettings& ai,
                        const DeliverySeams& seams) {
  const std::string base = BRINDLE_TRY(normalize_server_url(ai.server_url));
  const CallShareRequest request = classify_for_relay(message, recipients);
  http::Client client = BRINDLE_TRY(http_client_no_proxy(seams.timeout));
  const http::Headers headers{{"Authorization", fmt::format("Bearer {}", trim(ai.server_token))}};
  auto response = client.post(base + "/v1/me/call-share", headers, kJson, to_json(request));
  Resp result = BRINDLE_TRY(read_relay_reply("call-share", response, parse_call_share_resp));

  // The file follows whatever the text step sent; a row gone meanwhile means nothing to send.
  if (auto row = storage::get_recording(db, id); row && *row) {
    if (auto file = pick_recording_file(**row); !file) {
      result.failed.emplace_back(kNoFileOnDisk);
    } else {
      // An @name gets the text but no file of its own, as file_targets keeps numeric ids and the
      // user's own chat only.
      const FileTargets targets = file_targets(recipients);
      // The caption is the start of the same message, cut to the caption limit.
      auto shared = share_recording_file(ai, *file, utf8_prefix(message, kCaptionMaxChars), targets.to_self,
                                         targets.chat_ids, seams.timeout);
      if (!shared) {
        result.failed.push_back(fmt::format("файл: {}", shared.error().format_chain()));
      } else {
        add_saturating(result.sent, shared->sent);
        for (auto& text : shared->failed) result.failed.push_back(std::move(text));
      }
    }
  }
  // Decided after both steps, so a file that got through marks the recording even when the text
  // step counted none.
  if (result.sent > 0) mark_delivered(db, id);
  return result;
}

// Uses the proxy stored under "openai_proxy"; when that is absent or blank, the client follows the
// proxy environment instead. A stored value that cannot be normalised is an error, with no
// fallback to another connection.
Result<http::Client> bot_client(storage::Storage& db, std::chrono::milliseconds timeout) {
  const std::optional<std::string> stored = BRINDLE_TRY(get_secret_setting(db, "openai_proxy"));
  const std::string_view proxy = stored ? trim(*stored) : std::string_view();
  if (proxy.empty()) return http_client(timeout);
  auto url = http::normalize_proxy_url(proxy);
  if (!url) return fail(fmt::format("proxy: {}", url.error().format_chain()));
  http::ClientOptions options;
  options.timeout = timeout;
  options.proxy_mode = http::ProxyMode::Explicit;
  options.proxy_url = std::move(*url);
  auto client = http::Client::build(options);
  if (!client) return fail(fmt::format("http client: {}", client.error().format_chain()));
  return client;
}

// One target's outcome: none when sent, else its failure text.
std::optional<std::string> bot_send(const http::Client& client, const std::string& url, const std::string& target,
                                    const std::string& message) {
  auto response = client.post(url, {}, kJson, to_json(TgSendMessage{target, message}));
  if (!response) return fmt::format("{}: {}", target, response.error().format_chain());
  if (!response->success()) {
    return fmt::format("{}: HTTP {} {}", target, http::status_with_reason(response->status),
                       utf8_prefix(response->text(), kBotErrorBodyChars));
  }
  const nlohmann::json body = nlohmann::json::parse(response->body, nullptr, false);
  // After a 2xx status only an explicit boolean ok=false counts as a failure; a body that is not
  // JSON, or has no ok, counts as sent.
  if (body.is_object()) {
    auto ok = body.find("ok");
    if (ok != body.end() && ok->is_boolean() && !ok->get<bool>()) {
      auto description = body.find("description");
      if (description != body.end() && description->is_string()) {
        return fmt::format("{}: {}", target, description->get_ref<const std::string&>());
      }
      return fmt::format("{}: ok=false", target);
    }
  }
  return std::nullopt;
}

// Recipients that are self words or @names are skipped without an entry in the failed list; the
// call fails only when no target remains.
Result<Resp> own_bot_road(storage::Storage& db, std::int64_t id, const std::string& message,
                          const std::vector<std::string>& recipients, const DeliverySeams& seams) {
  const TgNotifySettings tg = BRINDLE_TRY(load_tg_notify_settings(db));
  const std::string token(trim(tg.bot_token));
  if (token.empty()) return fail(std::string(kNoBotToken));
  std::vector<std::string> targets;
  for (const auto& r : recipients) {
    if (is_chat_id_recipient(r)) targets.push_back(r);
  }
  if (targets.empty()) return fail(std::string(kNoChatIdTarget));
  http::Client client = BRINDLE_TRY(bot_client(db, seams.timeout));

  // The token becomes part of the URL, so a transport error that quotes the URL would carry it.
  // Failure texts therefore pass through redact_secret before they are stored or joined.
  const std::string url = seams.bot_api_base + "/bot" + token + "/sendMessage";
  Resp result;
  for (const auto& target : targets) {
    if (auto failure = bot_send(client, url, target, message)) {
      result.failed.push_back(redact_secret(std::move(*failure), token));
    } else {
      add_saturating(result.sent, 1);
    }
  }
  // Only a total failure is an error. With one success out of three, the call succeeds and the
  // other two texts are returned in the failed list.
  if (result.sent == 0) {
    std::string joined;
    for (std::size_t i = 0; i < result.failed.size(); ++i) {
      if (i != 0) joined += "; ";
      joined += result.failed[i];
    }
    return fail(fmt::format("не удалось отправить: {}", joined));
  }
  mark_delivered(db, id);
  return result;
}

}  // namespace

// Masks the secret as written and in percent-encoded form with upper- and lower-case digits, since
// a URL may show ":" as %3A or %3a. A secret under 8 bytes leaves the text unchanged.
std::string redact_secret(std::string text, std::string_view secret) {
  if (secret.size() < 8) return text;
  replace_all(text, secret, "***");
  replace_all(text, percent_encoded(secret, "0123456789ABCDEF"), "***");
  replace_all(text, percent_encoded(secret, "0123456789abcdef"), "***");
  return text;
}

// The report is read and composed before the recipients are checked, so an unknown recording is
// reported ahead of an empty recipient list.
Result<Resp> send_recording_report(AppState& state, std::int64_t id, std::vector<std::string> tokens,
                                   const DeliverySeams& seams) {
  storage::Storage& db = *state.storage;
  const std::optional<storage::Recording> recording = BRINDLE_TRY(storage::get_recording(db, id));
  if (!recording) return fail(fmt::format("запись {} не найдена", id));
  const std::optional<storage::ReportRow> report = BRINDLE_TRY(storage::get_report(db, id));
  const std::vector<storage::Commitment> commitments = BRINDLE_TRY(storage::list_commitments(db, id));
  const std::string message = compose_report_message(*recording, report, commitments);

  const std::vector<std::string> recipients = normalize_recipients(std::move(tokens));
  if (recipients.empty()) return fail(std::string(kNoRecipient));

  const AiSettings ai = BRINDLE_TRY(load_ai_settings(db));
  // Both values are needed: a token without an address, or the reverse, leads to the user's own
  // bot.
  if (!trim(ai.server_token).empty() && !trim(ai.server_url).empty()) {
    return relay_road(db, id, message, recipients, ai, seams);
  }
  return own_bot_road(db, id, message, recipients, seams);
}

}  // namespace brindle::app
