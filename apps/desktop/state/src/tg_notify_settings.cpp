/*
 * Loads and saves the tg notification settings. The token goes through the secret-setting
 * functions, while the contact list, as JSON, and the flag are ordinary settings. Contacts are
 * cleaned on saving, and the AppState overloads only pass on its storage.
 */
#include "brindle/app/tg_notify_settings.hpp"

#include <utility>
#include <vector>

#include "brindle/app/ai_settings.hpp"
#include "brindle/app/app_state.hpp"
#include "brindle/app/records_read.hpp"
#include "brindle/app/records_json.hpp"
#include "brindle/encoding.hpp"
#include "brindle/storage/settings.hpp"
#include "brindle/text.hpp"

namespace brindle::app {

// Only the four listed words mean off; other text means on. " OFF " is trimmed and lowered to
// "off" and gives false, while "2" gives true.
bool auto_send_self_enabled(std::string_view stored) {
  const std::string word = ascii_lower(trim(stored));
  return !(word == "0" || word == "no" || word == "off" || word == "false");
}

Result<TgNotifySettings> load_tg_notify_settings(storage::Storage& storage) {
  TgNotifySettings s;
  auto token = BRINDLE_TRY(get_secret_setting(storage, "tg_notify_bot_token"));
  s.bot_token = token ? std::move(*token) : std::string();
  auto contacts = BRINDLE_TRY(setting_or_default(storage, "tg_notify_contacts", "[]"));
  // The list is the interface's own bookkeeping: a damaged one is replaced at the next save.
  auto parsed = parse_tg_contacts(contacts);
  if (parsed) s.contacts = std::move(*parsed);
  auto flag = BRINDLE_TRY(setting_or_default(storage, "tg_auto_send_self", "1"));
  s.auto_send_self = auto_send_self_enabled(flag);
  return s;
}

namespace {

// Drops contacts without a chat id and fills other gaps: a blank id and name with chat id " 42 "
// become a new UUID, "42" and "42". Order and duplicates are kept.
std::vector<TgContact> normalized(std::vector<TgContact> contacts) {
  std::vector<TgContact> out;
  for (auto& c : contacts) {
    std::string chat_id(trim(c.chat_id));
    if (chat_id.empty()) continue;
    std::string name(trim(c.name));
    if (name.empty()) name = chat_id;
    std::string id(trim(c.id));
    if (id.empty()) id = uuid_v4();
    out.push_back({std::move(id), std::move(name), std::move(chat_id)});
  }
  return out;
}

}  // namespace

Status save_tg_notify_settings(storage::Storage& storage, TgNotifySettings s) {
  // The first failed write returns, leaving the settings after it unchanged.
  BRINDLE_TRYV(set_secret_setting(storage, "tg_notify_bot_token", trim(s.bot_token)));
  const std::string contacts = to_json(normalized(std::move(s.contacts)));
  BRINDLE_TRYV(storage::set_setting(storage, "tg_notify_contacts", contacts));
  BRINDLE_TRYV(storage::set_setting(storage, "tg_auto_send_self", s.auto_send_self ? "1" : "0"));
  return {};
}

Result<TgNotifySettings> load_tg_notify_settings(AppState& state) { return load_tg_notify_settings(*state.storage); }

Status save_tg_notify_settings(AppState& state, TgNotifySettings settings) {
  return save_tg_notify_settings(*state.storage, std::move(settings));
}

}  // namespace brindle::app
