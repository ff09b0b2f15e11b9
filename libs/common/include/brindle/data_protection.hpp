#pragma once
// Per-user data protection: bytes sealed with a 32-byte key that lives in a 0600 file in the
// user's config folder, made on first use. A copy of the sealed bytes is useless to another user.
// The key file and its folder must belong to the user and be closed to others; anything else is
// refused with an error that names the file.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "brindle/error.hpp"

namespace brindle {

// $XDG_CONFIG_HOME (default ~/.config) joined with "ru.brindle.desktop/data-protection.key"; an
// error when neither variable is set.
Result<std::filesystem::path> default_protection_key_path();

Result<std::vector<std::uint8_t>> protect_data(std::span<const std::uint8_t> plain);
Result<std::vector<std::uint8_t>> unprotect_data(std::span<const std::uint8_t> sealed);

}  // namespace brindle
