#pragma once
// Small text encodings: UUID v4, Base64, RFC 3339 UTC time, lossy path text, UTF-8 repair.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brindle/error.hpp"

namespace brindle {

// A random version-4 UUID in its lower-case hyphenated form.
std::string uuid_v4();
bool is_uuid_v4(std::string_view text);

// Standard Base64 with padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS[.fraction]Z": the fraction is nine digits with trailing zeros removed,
// absent at a whole second. A year above 9999 cannot be written.
Result<std::string> rfc3339_utc(std::chrono::system_clock::time_point t);
// Parses RFC 3339 text with any offset ("Z", "+03:00") to UTC.
Result<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

// Invalid UTF-8 sequences become U+FFFD; valid parts are kept.
std::string utf8_lossy(std::string_view bytes);
// The first `max_chars` characters (code points) of valid UTF-8 text.
std::string utf8_prefix(std::string_view text, std::size_t max_chars);
// A path as text for the database, the interface and logs.
std::string path_to_text_lossy(const std::filesystem::path& path);

}  // namespace brindle
