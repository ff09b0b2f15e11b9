#pragma once
// The AI settings (mode, own keys, OpenAI-compatible endpoint, models, account server), the
// secret-setting pair every owner of a secret uses, and the sign-in gate.
#include <optional>
#include <string>
#include <string_view>

#include "brindle/app/records.hpp"
#include "brindle/endpoints.hpp"
#include "brindle/error.hpp"
#include "brindle/storage/storage.hpp"

namespace brindle::app {

class AppState;

inline constexpr std::string_view kDefaultModelFast = "gpt-5.4-mini";
inline constexpr std::string_view kDefaultModelStrong = "gpt-5.5";
inline constexpr std::string_view kAccountMode = "account";
inline constexpr std::string_view kLoginRequired = "нужна регистрация — войдите через Telegram";

// The store already protects the secret keys at rest (and unprotects them on reading), so these
// two are the store's calls under the names every owner of a secret setting uses.
Result<std::optional<std::string>> get_secret_setting(storage::Storage& storage, std::string_view key);
Status set_secret_setting(storage::Storage& storage, std::string_view key, std::string_view value);

// The stored text (the empty text included), or `fallback` when the key was never set.
Result<std::string> setting_or_default(storage::Storage& storage, std::string_view key,
                                       std::string_view fallback);

// The nine keys in field order; a default stands in only for an absent key and nothing is
// trimmed. The first store failure ends the read and no later key is read.
Result<AiSettings> load_ai_settings(storage::Storage& storage);
Result<AiSettings> load_ai_settings(AppState& state);

// The nine keys in field order, as given. The first failing write ends it; the keys before it
// keep their new values.
Status save_ai_settings(storage::Storage& storage, AiSettings settings);
Status save_ai_settings(AppState& state, AiSettings settings);

// Signed in means a "server_token" that is not blank after trimming white space.
Status require_login(storage::Storage& storage);

}  // namespace brindle::app
