#include "brindle/storage/settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "brindle/data_protection.hpp"
#include "brindle/encoding.hpp"
#include "brindle/log.hpp"
#include "statement.hpp"

namespace brindle::storage {

namespace {

constexpr std::array<std::string_view, 6> kProtectedKeys = {
    "deepgram_api_key", "openai_api_key", "server_token", "tg_notify_bot_token", "norvane_token",
    // A proxy address may carry a user name and password.
    "openai_proxy",
};

// Stored form of a protected value: this marker, then Base64 of the sealed bytes. A plain value
// left by an earlier version never starts with it, so both can be told apart on reading.
constexpr std::string_view kProtectedMarker = "brindle-protected:v1:";

bool is_protected_key(std::string_view key) {
  return std::find(kProtectedKeys.begin(), kProtectedKeys.end(), key) != kProtectedKeys.end();
}

Result<std::string> protect_value(std::string_view value) {
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
  auto sealed = BRINDLE_TRY(protect_data(bytes));
  return std::string(kProtectedMarker) + base64_encode(sealed);
}

std::optional<std::string> unprotect_value(std::string_view key, std::string_view stored) {
  if (!stored.starts_with(kProtectedMarker)) return std::string(stored);
  auto sealed = base64_decode(stored.substr(kProtectedMarker.size()));
  Result<std::vector<std::uint8_t>> plain = sealed ? unprotect_data(*sealed) : fail(sealed.error());
  if (!plain) {
    // Unset rather than garbage or an error that would block every reader: the user can simply
    // enter the value again. The value itself is never logged.
    log_brindle(fmt::format("setting {}: stored value cannot be unprotected ({}); reading it as unset", key,
                            plain.error().format_chain()));
    return std::nullopt;
  }
  return std::string(plain->begin(), plain->end());
}

}  // namespace

Result<std::optional<std::string>> get_setting(Storage& storage, std::string_view key) {
  std::optional<std::string> stored;
  {
    auto db = BRINDLE_TRY(storage.lock());
    auto stmt = BRINDLE_TRY(detail::Statement::prepare(*db, "SELECT value FROM settings WHERE key = ?1"));
    BRINDLE_TRYV(stmt.bind(1, key));
    if (BRINDLE_TRY(stmt.step())) BRINDLE_TRYV(stmt.get(0, stored.emplace()));
  }
  if (!stored || !is_protected_key(key)) return stored;
  return unprotect_value(key, *stored);
}

Status set_setting(Storage& storage, std::string_view key, std::string_view value) {
  // The empty text is how a setting is cleared; it stays plain so clearing never depends on the
  // protection key.
  std::string stored(value);
  if (is_protected_key(key) && !value.empty()) {
    stored = BRINDLE_TRY_CTX(protect_value(value), fmt::format("protect setting {}", key));
  }
  return detail::execute_locked(storage,
                                "INSERT INTO settings (key, value) VALUES (?1, ?2) "
                                "ON CONFLICT(key) DO UPDATE SET value = ?2",
                                key, stored);
}

}  // namespace brindle::storage
