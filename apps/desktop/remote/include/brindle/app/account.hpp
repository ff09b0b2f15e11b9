#pragma once
// The account server's sign-in, account and profile requests, the stored session and account,
// and the steps the account commands run around their blocking request.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "brindle/app/app_state.hpp"
#include "brindle/app/records.hpp"
#include "brindle/app/remote_http.hpp"
#include "brindle/error.hpp"

namespace brindle::app {

inline constexpr std::string_view kEmptyNonce = "пустой nonce";
inline constexpr std::string_view kNotSignedIn = "не выполнен вход — войдите через Telegram";
inline constexpr std::string_view kClaimExpired = "вход истёк — нажмите «Войти через Telegram» ещё раз";
inline constexpr std::string_view kClaimNotFound = "сессия входа не найдена — начните вход заново";
inline constexpr std::string_view kMeSessionExpired = "сессия истекла — войдите через Telegram в настройках";
inline constexpr std::string_view kProfileSessionExpired = "сессия истекла — войдите через Telegram";

// A claim's outcome: pending until the server reports the session confirmed.
struct ClaimOutcome {
  std::optional<ClaimReadyBody> ready;
  bool is_pending() const { return !ready.has_value(); }
};

// Blocking requests (one fresh client without proxy each). Every error is a single text.
// "auth_start": normalises the address, asks for a sign-in session and opens its link with the
// system's handler for web links (a refused link is logged; the start still succeeds).
Result<AuthStart> start_telegram_login(std::string_view server_url,
                                       std::chrono::milliseconds timeout = kRemoteTimeout);
Result<ClaimOutcome> claim_login(const std::string& base_url, std::string_view nonce,
                                 std::chrono::milliseconds timeout = kRemoteTimeout);
Result<AccountSnapshot> fetch_account_me(const std::string& base_url, std::string_view token,
                                         std::chrono::milliseconds timeout = kRemoteTimeout);
Result<AccountSnapshot> patch_profile(const std::string& base_url, std::string_view token,
                                      const ProfileUpdate& profile,
                                      std::chrono::milliseconds timeout = kRemoteTimeout);

// The request body of a profile change: the five keys, an absent text as null.
std::string profile_update_body(const ProfileUpdate& profile);

// "server_url", "server_token" (protected), "ai_mode" = "account", "account_json", in this order;
// the first failing write ends it and the earlier ones stay.
Status save_account(AppState& state, const std::string& base_url, const std::string& token,
                    const AccountSnapshot& account);
// "auth_logout": the token, then "account_json", emptied; the address and the mode stay.
Status clear_session(AppState& state);
// "get_account": none for an absent or empty "account_json"; an unreadable one is logged and
// gives none, the stored text left as it is.
Result<std::optional<AccountSnapshot>> load_account_snapshot(AppState& state);

// The command tasks' own steps (before the blocking request) and after-steps.
struct ClaimRequest {
  std::string base_url;
  std::string nonce;  // trimmed
};
// The address first, then the nonce.
Result<ClaimRequest> prepare_claim(std::string_view server_url, std::string_view nonce);
// Pending stores nothing; ready stores the session and gives the account.
Result<ClaimStatus> finish_claim(AppState& state, const ClaimRequest& request, ClaimOutcome outcome);

struct AccountRequest {
  std::string base_url;
  std::string token;  // as stored: a token of blanks is sent as it is
};
// "refresh_account" and "update_profile": the stored address (checked first), then the token.
Result<AccountRequest> prepare_account_request(AppState& state);
// Stores the session with the account the server returned and gives that account.
Result<AccountSnapshot> finish_account_request(AppState& state, const AccountRequest& request,
                                               AccountSnapshot account);

// The whole flows on the calling thread, for callers that are already on a blocking worker.
Result<ClaimStatus> auth_claim(AppState& state, std::string_view server_url, std::string_view nonce,
                               std::chrono::milliseconds timeout = kRemoteTimeout);
Result<AccountSnapshot> refresh_account(AppState& state,
                                        std::chrono::milliseconds timeout = kRemoteTimeout);
Result<AccountSnapshot> update_profile(AppState& state, const ProfileUpdate& profile,
                                       std::chrono::milliseconds timeout = kRemoteTimeout);

}  // namespace brindle::app
