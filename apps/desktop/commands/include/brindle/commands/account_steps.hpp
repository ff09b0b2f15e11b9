#pragma once
// The account commands' steps that run in the task itself, around the account module's bodies:
// the settings read, the server address, the sign-in token, and storing the account afterwards.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "brindle/app/records.hpp"
#include "brindle/commands/dispatcher.hpp"

namespace brindle::app {

inline constexpr const char* kNotSignedIn = "не выполнен вход — войдите через Telegram";
inline constexpr const char* kEmptyNonce = "пустой nonce";

using NormalizeServerUrl = std::function<Result<std::string>(std::string_view address)>;
using SaveAccount = std::function<Status(AppState& state, const std::string& base_url, const std::string& token,
                                         const AccountSnapshot& account)>;

// "refresh_account" and "update_profile": the stored settings, then the normalised server_url,
// then a non-empty server_token. Appends the address and the token to the call's arguments.
Status signed_in_steps(CommandCall& call, const NormalizeServerUrl& normalize);

// "auth_claim": the "serverUrl" argument normalised first, then the nonce trimmed and refused
// when empty. Replaces both arguments with the values the body is to use.
Status claim_steps(CommandCall& call, const NormalizeServerUrl& normalize);

// The after-step that stores a fetched account.
std::function<Status()> store_account_step(std::shared_ptr<AppState> state, std::string base_url, std::string token,
                                           AccountSnapshot account, SaveAccount save);

}  // namespace brindle::app
