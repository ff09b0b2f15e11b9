#pragma once
// The user's Telegram delivery settings: an own bot token, the saved contacts and the switch
// that sends each stopped recording to the user's own chat.
#include <string_view>

#include "brindle/app/records.hpp"
#include "brindle/error.hpp"
#include "brindle/storage/storage.hpp"

namespace brindle::app {

class AppState;

// The stored text of "tg_auto_send_self" read as the switch: blank is on; "0", "no", "off" and
// "false" (trimmed, in any letter case) are off; anything else is on.
bool auto_send_self_enabled(std::string_view stored);

// Token as stored (absent: empty), contacts from their stored list (absent or unreadable as a
// list: none), the switch by auto_send_self_enabled (absent: on). The first store failure ends
// the read and no later key is read.
Result<TgNotifySettings> load_tg_notify_settings(storage::Storage& storage);
Result<TgNotifySettings> load_tg_notify_settings(AppState& state);

// Token trimmed; contacts with a blank chat_id dropped, the others trimmed, a blank name
// replaced by the chat_id and a blank id by a fresh UUID; the switch as "1" or "0". The first
// failing write ends it; the keys before it keep their new values.
Status save_tg_notify_settings(storage::Storage& storage, TgNotifySettings settings);
Status save_tg_notify_settings(AppState& state, TgNotifySettings settings);

}  // namespace brindle::app
