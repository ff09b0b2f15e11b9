#pragma once
// The release manifest ("latest.json"): {"version", "notes"?, "pub_date"?,
// "platforms": {"linux-x86_64": {"url", "signature"}}}, "signature" being the Base64 of the whole
// ".minisig" file; versions compared by semantic-version precedence.
#include <optional>
#include <string>
#include <string_view>

#include "brindle/error.hpp"

namespace brindle::update {

inline constexpr std::string_view kPlatform = "linux-x86_64";

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // the publication date in its display text, offset kept
  std::string url;
  std::string signature;            // the ".minisig" file's text
};

// The release for this platform, none when the manifest lists none for it.
Result<std::optional<Release>> parse_manifest(std::string_view json_text);

// -1, 0 or 1 by semantic-version precedence; an error for text that is no version.
Result<int> compare_versions(std::string_view a, std::string_view b);

// "2025-01-15T14:05:09.25-05:00" as "2025-01-15 14:05:09.25 -05:00:00", with no conversion.
Result<std::string> date_text(std::string_view rfc3339);

}  // namespace brindle::update
