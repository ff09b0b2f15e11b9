#pragma once
// The user's settings: text values under case-sensitive text keys. Callers pass and receive
// plain values; the secret ones are protected at rest here.
#include <optional>
#include <string>
#include <string_view>

#include "brindle/error.hpp"
#include "brindle/storage/storage.hpp"

namespace brindle::storage {

// None when the key was never set (the empty text is a value). A protected value that cannot be
// unprotected (another user's database, a lost key) reads as none, with one log line naming the
// key, so the user can enter it again.
Result<std::optional<std::string>> get_setting(Storage& storage, std::string_view key);
// Inserts or replaces. A protection failure fails it and stores nothing.
Status set_setting(Storage& storage, std::string_view key, std::string_view value);

}  // namespace brindle::storage
