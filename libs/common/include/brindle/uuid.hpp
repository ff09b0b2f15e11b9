#pragma once
// A UUID as its 16 bytes, read from and written as the lower-case hyphenated 8-4-4-4-12 text.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brindle {

class Uuid {
 public:
  explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}
  // Hyphenated (8-4-4-4-12) or plain 32-digit hexadecimal text, in either case.
  static std::optional<Uuid> parse(std::string_view text);

  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  // "0f8fad5b-d9cb-469f-a165-70867728950e"
  std::string to_string() const;

  bool operator==(const Uuid&) const = default;

 private:
  std::array<std::uint8_t, 16> bytes_;
};

}  // namespace brindle
