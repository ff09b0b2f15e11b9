/*
 * Converts UUIDs between text and 16 bytes, accepting 36 characters with dashes or 32 without, in
 * either letter case, and writing lower case with dashes.
 */
#include "brindle/uuid.hpp"

#include "brindle/text.hpp"

namespace brindle {

std::optional<Uuid> Uuid::parse(std::string_view text) {
  std::string digits;
  if (text.size() == 36) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
      // Dashes must stand at these four places and nowhere else, which leaves exactly 32 digits
      // for the loop below.
      if (dash_place != (text[i] == '-')) return std::nullopt;
      if (!dash_place) digits.push_back(text[i]);
    }
  } else if (text.size() == 32) {
    digits = text;
  } else {
    return std::nullopt;
  }
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < 16; ++i) {
    int hi = hex_digit_value(digits[2 * i]), lo = hex_digit_value(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return Uuid(bytes);
}

std::string Uuid::to_string() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // Two digits per byte put these dashes at text positions 8, 13, 18 and 23.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes_[i] >> 4]);
    out.push_back(kHex[bytes_[i] & 0x0F]);
  }
  return out;
}

}  // namespace brindle
