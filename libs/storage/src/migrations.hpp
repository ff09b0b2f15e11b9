#pragma once
// The numbered schema scripts; script i brings a file from version i-1 to version i.
#include <array>
#include <string_view>

namespace brindle::storage::detail {

extern const std::array<std::string_view, 6> kMigrations;

}  // namespace brindle::storage::detail
