/*
 * Keeps the AI service settings as separate texts in the store and tests for an account token.
 * Loading fills one AiSettings key by key, turning an absent key into an empty text or a default;
 * saving writes the same nine keys in the same order, so a new field needs its key in both
 * functions. The AppState overloads only pass on the state's storage.
 */
#include "brindle/app/ai_settings.hpp"

#include "brindle/app/app_state.hpp"
#include "brindle/storage/settings.hpp"
#include "brindle/text.hpp"

namespace brindle::app {

Result<std::optional<std::string>> get_secret_setting(storage::Storage& storage, std::string_view key) {
  return storage::get_setting(storage, key);
}

Status set_secret_setting(storage::Storage& storage, std::string_view key, std::string_view value) {
  return storage::set_setting(storage, key, value);
}

// The fallback stands in for an absent key alone. A stored empty text comes back empty, so a model
// name saved as "" does not turn into the default.
Result<std::string> setting_or_default(storage::Storage& storage, std::string_view key,
                                       std::string_view fallback) {
  auto stored = BRINDLE_TRY(storage::get_setting(storage, key));
  return stored ? std::move(*stored) : std::string(fallback);
}

namespace {

Result<std::string> secret_or_empty(storage::Storage& storage, std::string_view key) {
  auto stored = BRINDLE_TRY(get_secret_setting(storage, key));
  return stored ? std::move(*stored) : std::string();
}

}  // namespace

// The first read that fails ends the load with its error, so a caller never gets half-filled
// settings.
Result<AiSettings> load_ai_settings(storage::Storage& storage) {
  AiSettings s;
  s.deepgram_key = BRINDLE_TRY(secret_or_empty(storage, "deepgram_api_key"));
  s.openai_key = BRINDLE_TRY(secret_or_empty(storage, "openai_api_key"));
  s.openai_base_url = BRINDLE_TRY(setting_or_default(storage, "openai_base_url", kDefaultOpenAiBaseUrl));
  s.openai_proxy = BRINDLE_TRY(secret_or_empty(storage, "openai_proxy"));
  s.model_fast = BRINDLE_TRY(setting_or_default(storage, "model_fast", kDefaultModelFast));
  s.model_strong = BRINDLE_TRY(setting_or_default(storage, "model_strong", kDefaultModelStrong));
  s.mode = BRINDLE_TRY(setting_or_default(storage, "ai_mode", kAccountMode));
  s.server_url = BRINDLE_TRY(setting_or_default(storage, "server_url", kDefaultServerUrl));
  s.server_token = BRINDLE_TRY(secret_or_empty(storage, "server_token"));
  return s;
}

// Each key is its own write and nothing is rolled back here: when "model_fast", the fifth, fails,
// the four before it keep their new values and the rest their old ones.
Status save_ai_settings(storage::Storage& storage, AiSettings s) {
  BRINDLE_TRYV(set_secret_setting(storage, "deepgram_api_key", s.deepgram_key));
  BRINDLE_TRYV(set_secret_setting(storage, "openai_api_key", s.openai_key));
  BRINDLE_TRYV(storage::set_setting(storage, "openai_base_url", s.openai_base_url));
  BRINDLE_TRYV(set_secret_setting(storage, "openai_proxy", s.openai_proxy));
  BRINDLE_TRYV(storage::set_setting(storage, "model_fast", s.model_fast));
  BRINDLE_TRYV(storage::set_setting(storage, "model_strong", s.model_strong));
  BRINDLE_TRYV(storage::set_setting(storage, "ai_mode", s.mode));
  BRINDLE_TRYV(storage::set_setting(storage, "server_url", s.server_url));
  BRINDLE_TRYV(set_secret_setting(storage, "server_token", s.server_token));
  return {};
}

Result<AiSettings> load_ai_settings(AppState& state) { return load_ai_settings(*state.storage); }

Status save_ai_settings(AppState& state, AiSettings settings) {
  return save_ai_settings(*state.storage, std::move(settings));
}

Status require_login(storage::Storage& storage) {
  auto token = BRINDLE_TRY(get_secret_setting(storage, "server_token"));
  // A token of blanks counts as no login; the stored text itself is left as it is.
  if (!token || trim(*token).empty()) return fail(std::string(kLoginRequired));
  return {};
}

}  // namespace brindle::app
