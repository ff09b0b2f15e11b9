/*
 * Signs the app in to the account server, reads and changes the profile there, and keeps the
 * session in the settings store. A sign-in starts by opening the server's link; auth_claim then
 * asks whether it has been confirmed and stores the token once it has. Each later request runs in
 * three steps: a prepare function yields the address and credentials, a network function takes
 * plain values and never touches AppState, and a finish function stores the result. Both finish
 * functions write through save_account, so the address, token, mode and snapshot are kept
 * together.
 */
#include "brindle/app/account.hpp"

#include <fmt/format.h>

#include "brindle/app/ai_settings.hpp"
#include "brindle/app/json_writer.hpp"
#include "brindle/app/link_opener.hpp"
#include "brindle/app/records_json.hpp"
#include "brindle/app/records_read.hpp"
#include "brindle/encoding.hpp"
#include "brindle/log.hpp"
#include "brindle/storage/settings.hpp"
#include "brindle/text.hpp"

namespace brindle::app {
namespace {

constexpr std::string_view kJson = "application/json";
// Cap, in characters, on the server's own error text that patch_profile passes on.
constexpr std::size_t kProfileErrorChars = 240;

http::Headers bearer(std::string_view token) {
  return {{"Authorization", fmt::format("Bearer {}", token)}};
}

// Sends with a fresh client; a request that gets no status is "{step}: сеть: {why}".
template <class Send>
Result<http::Response> send(std::string_view step, std::chrono::milliseconds timeout, Send&& call) {
  // A client that cannot be built returns its own error from here, without the step name in front.
  http::Client client = BRINDLE_TRY(http_client_no_proxy(timeout));
  auto response = call(client);
  // Only a request without any status fails here. A 4xx or 5xx reply is returned as a response, so
  // each caller must check the status itself.
  if (!response) return fail(fmt::format("{}: сеть: {}", step, response.error().format_chain()));
  return response;
}

// A success status read as the record; a body cut off after the status line cannot be one.
template <class T, class Reader>
Result<T> read_reply(std::string_view step, const http::Response& response, Reader&& reader) {
  // Checked before the reader runs, so that a broken connection is reported with its network cause
  // and not as malformed JSON.
  if (response.body_error) {
    return fail(fmt::format("{}: ответ: {}", step, response.body_error->format_chain()));
  }
  auto value = reader(response.body);
  if (!value) return fail(fmt::format("{}: ответ: {}", step, value.error().format_chain()));
  return value;
}

// Carries the whole reply body, uncut, after the status; patch_profile builds its own shorter text
// instead.
Error status_error(std::string_view step, const http::Response& response) {
  return Error(fmt::format("{}: HTTP {}: {}", step, http::status_with_reason(response.status),
                           response.text()));
}

}  // namespace

// All five keys are written on each call. Every key must be followed at once by its value, which
// is why the two calls share one statement.
std::string profile_update_body(const ProfileUpdate& profile) {
  JsonWriter w;
  w.begin_object();
  w.key("display_name"), write_json(w, profile.display_name);
  w.key("bio"), write_json(w, profile.bio);
  w.key("accent"), write_json(w, profile.accent);
  w.key("avatar_b64"), write_json(w, profile.avatar_b64);
  w.key("clear_avatar"), w.boolean(profile.clear_avatar);
  w.end_object();
  return w.take();
}

Result<AuthStart> start_telegram_login(std::string_view server_url, std::chrono::milliseconds timeout) {
  const std::string base = BRINDLE_TRY(normalize_server_url(server_url));
  constexpr std::string_view step = "auth/start";
  http::Response response = BRINDLE_TRY(send(step, timeout, [&](const http::Client& c) {
    return c.post(base + "/v1/auth/start", {}, "", "");
  }));
  if (!response.success()) return fail(status_error(step, response));
  AuthStart start = BRINDLE_TRY(read_reply<AuthStart>(step, response, read_auth_start_reply));
  // A browser that does not open, or a link refused for not being https, is only logged. The login
  // has already begun on the server, so the caller still gets the reply with its link and can go
  // on to claim it.
  if (auto opened = open_https_link(start.url); !opened) {
    log_brindle(fmt::format("open Telegram URL failed: не удалось открыть браузер: {}",
                            opened.error().format_chain()));
  }
  return start;
}

// Asks once and does not wait or repeat; base_url must already be normalized, because the path is
// simply appended to it.
Result<ClaimOutcome> claim_login(const std::string& base_url, std::string_view nonce,
                                 std::chrono::milliseconds timeout) {
  constexpr std::string_view step = "auth/claim";
  JsonWriter w;
  w.begin_object();
  w.key("nonce"), w.string(nonce);
  w.end_object();
  const std::string body = w.take();
  http::Response response = BRINDLE_TRY(send(step, timeout, [&](const http::Client& c) {
    return c.post(base_url + "/v1/auth/claim", {}, kJson, body);
  }));
  // These statuses are sorted out before the general check because 202 is itself a success status:
  // further down, its reply would be read as a finished sign-in and fail to decode.
  switch (response.status) {
    case 410: return fail(std::string(kClaimExpired));
    case 404: return fail(std::string(kClaimNotFound));
    // An outcome with no ready body means "not confirmed yet"; finish_claim turns it into a
    // pending status and stores nothing.
    case 202: return ClaimOutcome{};
    default: break;
  }
  if (!response.success()) return fail(status_error(step, response));
  ClaimReadyBody ready = BRINDLE_TRY(read_reply<ClaimReadyBody>(step, response, read_auth_claim_reply));
  return ClaimOutcome{std::move(ready)};
}

Result<AccountSnapshot> fetch_account_me(const std::string& base_url, std::string_view token,
                                         std::chrono::milliseconds timeout) {
  constexpr std::string_view step = "/v1/me";
  http::Response response = BRINDLE_TRY(send(step, timeout, [&](const http::Client& c) {
    return c.get(base_url + "/v1/me", bearer(token));
  }));
  // An expired session gets its own text, ahead of the general status error. The stored token is
  // left as it is.
  if (response.status == 401) return fail(std::string(kMeSessionExpired));
  if (!response.success()) return fail(status_error(step, response));
  return read_reply<AccountSnapshot>(step, response, read_account_reply);
}

Result<AccountSnapshot> patch_profile(const std::string& base_url, std::string_view token,
                                      const ProfileUpdate& profile, std::chrono::milliseconds timeout) {
  constexpr std::string_view step = "profile";
  const std::string body = profile_update_body(profile);
  http::Response response = BRINDLE_TRY(send(step, timeout, [&](const http::Client& c) {
    return c.patch(base_url + "/v1/me/profile", bearer(token), kJson, body);
  }));
  if (response.status == 401) return fail(std::string(kProfileSessionExpired));
  if (!response.success()) {
    const std::string text = response.text();
    // The view points into `text`, so that string has to stay alive until the message has been
    // copied into the error.
    std::string_view message = trim(text);
    if (message.empty()) {
      return fail(fmt::format("{}: HTTP {}", step, http::status_with_reason(response.status)));
    }
    // The server's words are shown alone, without step or status: a 300-character explanation
    // arrives as its first 240 characters.
    return fail(utf8_prefix(message, kProfileErrorChars));
  }
  return read_reply<AccountSnapshot>(step, response, read_account_reply);
}

// The writes run in this order and stop at the first failure, so the snapshot is replaced only
// after the address, token and mode have been stored. The token goes through the secret setter,
// not the plain one.
Status save_account(AppState& state, const std::string& base_url, const std::string& token,
                    const AccountSnapshot& account) {
  storage::Storage& db = *state.storage;
  BRINDLE_TRYV(storage::set_setting(db, "server_url", base_url));
  BRINDLE_TRYV(set_secret_setting(db, "server_token", token));
  // Every save selects account mode, so a profile refresh or update does so as well as a sign-in.
  BRINDLE_TRYV(storage::set_setting(db, "ai_mode", kAccountMode));
  return storage::set_setting(db, "account_json", to_json(account));
}

// Signing out writes empty texts, which the readers below treat as absent. The server address and
// the mode stay, so the next sign-in can reuse the address.
Status clear_session(AppState& state) {
  storage::Storage& db = *state.storage;
  BRINDLE_TRYV(set_secret_setting(db, "server_token", ""));
  return storage::set_setting(db, "account_json", "");
}

// Reads the last stored profile without a request. A failed settings read is an error, but a text
// that does not parse is logged and counts as no profile, so a damaged copy cannot block the
// caller; the next save overwrites it.
Result<std::optional<AccountSnapshot>> load_account_snapshot(AppState& state) {
  std::optional<std::string> stored = BRINDLE_TRY(storage::get_setting(*state.storage, "account_json"));
  if (!stored || stored->empty()) return std::optional<AccountSnapshot>{};
  auto account = parse_account_snapshot(*stored);
  if (!account) {
    log_brindle(fmt::format("account_json corrupt, ignoring: {}", account.error().format_chain()));
    return std::optional<AccountSnapshot>{};
  }
  return std::optional<AccountSnapshot>{std::move(*account)};
}

// The address is checked before the nonce, so when both are blank the error is about the address.
Result<ClaimRequest> prepare_claim(std::string_view server_url, std::string_view nonce) {
  ClaimRequest request;
  request.base_url = BRINDLE_TRY(normalize_server_url(server_url));
  request.nonce = std::string(trim(nonce));
  if (request.nonce.empty()) return fail(std::string(kEmptyNonce));
  return request;
}

Result<ClaimStatus> finish_claim(AppState& state, const ClaimRequest& request, ClaimOutcome outcome) {
  if (outcome.is_pending()) return ClaimStatus::pending();
  // Saved before the account is moved out on the next line, since save_account still reads it. If
  // saving fails, the caller gets that error and not a ready status.
  BRINDLE_TRYV(save_account(state, request.base_url, outcome.ready->jwt, outcome.ready->account));
  return ClaimStatus::ready(std::move(outcome.ready->account));
}

// Reads the stored session for one request. A blank address is reported before a missing token,
// and an empty token, as clear_session leaves it, means not signed in.
Result<AccountRequest> prepare_account_request(AppState& state) {
  AiSettings settings = BRINDLE_TRY(load_ai_settings(state));
  AccountRequest request;
  request.base_url = BRINDLE_TRY(normalize_server_url(settings.server_url));
  if (settings.server_token.empty()) return fail(std::string(kNotSignedIn));
  request.token = std::move(settings.server_token);
  return request;
}

// These replies bring no new token, so the one the request was made with is written back beside
// the fresh snapshot.
Result<AccountSnapshot> finish_account_request(AppState& state, const AccountRequest& request,
                                               AccountSnapshot account) {
  BRINDLE_TRYV(save_account(state, request.base_url, request.token, account));
  return account;
}

// Blocks for the request. A pending answer changes no settings, so the same nonce can be claimed
// again until it is confirmed or the server answers 404 or 410.
Result<ClaimStatus> auth_claim(AppState& state, std::string_view server_url, std::string_view nonce,
                               std::chrono::milliseconds timeout) {
  ClaimRequest request = BRINDLE_TRY(prepare_claim(server_url, nonce));
  ClaimOutcome outcome = BRINDLE_TRY(claim_login(request.base_url, request.nonce, timeout));
  return finish_claim(state, request, std::move(outcome));
}

Result<AccountSnapshot> refresh_account(AppState& state, std::chrono::milliseconds timeout) {
  AccountRequest request = BRINDLE_TRY(prepare_account_request(state));
  AccountSnapshot account = BRINDLE_TRY(fetch_account_me(request.base_url, request.token, timeout));
  return finish_account_request(state, request, std::move(account));
}

// The snapshot stored and returned is the one the server sends back, not the values passed in.
Result<AccountSnapshot> update_profile(AppState& state, const ProfileUpdate& profile,
                                       std::chrono::milliseconds timeout) {
  AccountRequest request = BRINDLE_TRY(prepare_account_request(state));
  AccountSnapshot account =
      BRINDLE_TRY(patch_profile(request.base_url, request.token, profile, timeout));
  return finish_account_request(state, request, std::move(account));
}

}  // namespace brindle::app
