/*
 * Turns the manifest's JSON into a Release, and supplies the version order and the date text it
 * needs. parse_manifest runs the version and the date through parse_version and date_text before
 * it looks at the platforms, so a malformed one fails the manifest even when it lists nothing for
 * this platform. compare_versions uses the same parse_version on both texts, then compares the
 * core numbers and after them the pre-release identifiers.
 */
#include "brindle/update/manifest.hpp"

#include <charconv>
#include <chrono>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "brindle/encoding.hpp"

namespace brindle::update {
namespace {

using nlohmann::json;

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Gives one part more than there are separators and keeps empty ones: "1..2" gives "1", "" and
// "2", and an empty text gives one empty part. parse_version relies on this to refuse empty
// identifiers.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    std::size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

bool identifier_ok(std::string_view id) {
  return !id.empty() &&
         id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") ==
             std::string_view::npos;
}

// The views in pre point into the text given to parse_version, so a Version must not outlive that
// text. An empty pre means a full release. Build metadata is checked but not kept, as it has no
// part in precedence.
struct Version {
  unsigned long long core[3]{};
  std::vector<std::string_view> pre;
};

Result<Version> parse_version(std::string_view text) {
  auto bad = [&] { return fail(fmt::format("invalid version \"{}\"", utf8_lossy(text))); };
  std::string_view s = text;
  // Cut off before the search for '-', since build metadata may contain one: in "1.0.0+a-b" the
  // dash would otherwise start a pre-release.
  if (std::size_t plus = s.find('+'); plus != std::string_view::npos) {
    for (auto id : split(s.substr(plus + 1), '.'))
      if (!identifier_ok(id)) return bad();
    s = s.substr(0, plus);
  }
  Version v;
  // Only the first dash separates; "1.0.0-x-y" has the single identifier "x-y".
  if (std::size_t dash = s.find('-'); dash != std::string_view::npos) {
    v.pre = split(s.substr(dash + 1), '.');
    // Numeric identifiers with a leading zero are refused, which compare_identifier depends on to
    // order numbers by their length.
    for (auto id : v.pre)
      if (!identifier_ok(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) return bad();
    s = s.substr(0, dash);
  }
  auto core = split(s, '.');
  if (core.size() != 3) return bad();
  for (int i = 0; i < 3; ++i) {
    auto part = core[i];
    if (!all_digits(part) || (part.size() > 1 && part[0] == '0')) return bad();
    // A number too large for the field comes back as an error, so it is refused rather than
    // wrapped.
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v.core[i]);
    if (ec != std::errc()) return bad();
  }
  return v;
}

int compare_identifier(std::string_view a, std::string_view b) {
  bool an = all_digits(a), bn = all_digits(b);
  // Numbers stay text and may have any length: without leading zeros the longer one is larger, and
  // equal lengths compare digit by digit. "9" against "10" gives -1 by size, where text order
  // would give 1.
  if (an && bn) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  } else if (an != bn) {
    return an ? -1 : 1;  // numeric identifiers sort below alphanumeric ones
  }
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Clears ok on a short text or a non-digit and never sets it, so a caller can make several reads
// and test it once. The value means nothing once ok is false.
int read_fixed(std::string_view s, std::size_t at, std::size_t n, bool& ok) {
  int value = 0;
  if (at + n > s.size()) {
    ok = false;
    return 0;
  }
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') ok = false;
    value = value * 10 + (s[i] - '0');
  }
  return value;
}

Result<std::string> required_text(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return fail(fmt::format("missing \"{}\"", key));
  if (!it->is_string()) return fail(fmt::format("\"{}\" is not a string", key));
  return it->get<std::string>();
}

Result<std::optional<std::string>> optional_text(const json& object, const char* key) {
  auto it = object.find(key);
  // An explicit null counts as absent; another type that is not a string is an error.
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail(fmt::format("\"{}\" is not a string", key));
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

Result<int> compare_versions(std::string_view a, std::string_view b) {
  Version va = BRINDLE_TRY(parse_version(a));
  Version vb = BRINDLE_TRY(parse_version(b));
  for (int i = 0; i < 3; ++i)
    if (va.core[i] != vb.core[i]) return va.core[i] < vb.core[i] ? -1 : 1;
  if (va.pre.empty() || vb.pre.empty()) {
    if (va.pre.empty() == vb.pre.empty()) return 0;
    return va.pre.empty() ? 1 : -1;  // a pre-release sorts below its release
  }
  for (std::size_t i = 0; i < va.pre.size() && i < vb.pre.size(); ++i)
    if (int c = compare_identifier(va.pre[i], vb.pre[i]); c != 0) return c;
  // All shared identifiers are equal here, so the longer list wins: "1.0.0-alpha" against
  // "1.0.0-alpha.1" gives -1.
  if (va.pre.size() == vb.pre.size()) return 0;
  return va.pre.size() < vb.pre.size() ? -1 : 1;
}

Result<std::string> date_text(std::string_view s) {
  auto bad = [&] { return fail(fmt::format("invalid date \"{}\"", utf8_lossy(s))); };
  // The size test comes first because it guards the fixed indexes. The shortest form has 20
  // characters: 19 up to the seconds and a "Z".
  bool ok = s.size() >= 20 && s[4] == '-' && s[7] == '-' && (s[10] == 'T' || s[10] == 't' || s[10] == ' ') &&
            s[13] == ':' && s[16] == ':';
  if (!ok) return bad();
  int year = read_fixed(s, 0, 4, ok), month = read_fixed(s, 5, 2, ok), day = read_fixed(s, 8, 2, ok);
  int hour = read_fixed(s, 11, 2, ok), minute = read_fixed(s, 14, 2, ok), second = read_fixed(s, 17, 2, ok);
  std::size_t at = 19;
  std::string fraction;
  if (ok && s[at] == '.') {
    std::size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == start || at - start > 9) return bad();
    fraction = std::string(s.substr(start, at - start));
  }
  if (!ok || at >= s.size()) return bad();
  char sign = '+';
  int off_h = 0, off_m = 0;
  if (s[at] == 'Z' || s[at] == 'z') {
    if (at + 1 != s.size()) return bad();
  } else if (s[at] == '+' || s[at] == '-') {
    sign = s[at];
    // The offset must be the last six characters, as in "+05:30"; the size test also keeps the
    // index at + 3 inside the text.
    if (at + 6 != s.size() || s[at + 3] != ':') return bad();
    off_h = read_fixed(s, at + 1, 2, ok);
    off_m = read_fixed(s, at + 4, 2, ok);
    if (off_h > 23 || off_m > 59) ok = false;
  } else {
    return bad();
  }
  using namespace std::chrono;
  year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                     std::chrono::day(static_cast<unsigned>(day))};
  // ymd.ok() refuses days that do not exist, such as 30 February; second 60 is let through for
  // leap seconds.
  if (!ok || !ymd.ok() || hour > 23 || minute > 59 || second > 60) return bad();
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  // ".250" has become "25" and ".000" is "0" by now, and a missing fraction prints as "0" too:
  // "2025-01-15T14:05:09Z" gives "2025-01-15 14:05:09.0 +00:00:00".
  if (fraction.empty()) fraction = "0";
  // "-00:00" (an unknown offset) is an offset of zero, written "+".
  if (off_h == 0 && off_m == 0) sign = '+';
  return fmt::format("{:04}-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:00", year, month, day, hour, minute,
                     second, fraction, sign, off_h, off_m);
}

Result<std::optional<Release>> parse_manifest(std::string_view json_text) {
  // The false turns exceptions off: bad input gives a discarded value, tested next.
  json doc = json::parse(json_text, nullptr, false);
  if (doc.is_discarded()) return fail("not JSON");
  if (!doc.is_object()) return fail("not a JSON object");
  Release r;
  r.version = BRINDLE_TRY(required_text(doc, "version"));
  (void)BRINDLE_TRY(parse_version(r.version));
  r.notes = BRINDLE_TRY(optional_text(doc, "notes"));
  std::optional<std::string> pub_date = BRINDLE_TRY(optional_text(doc, "pub_date"));
  if (pub_date) r.date = BRINDLE_TRY(date_text(*pub_date));
  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) return fail("missing \"platforms\"");
  auto entry = platforms->find(kPlatform);
  if (entry == platforms->end()) return std::optional<Release>();
  if (!entry->is_object()) return fail(fmt::format("\"{}\" is not an object", kPlatform));
  r.url = BRINDLE_TRY(required_text(*entry, "url"));
  std::string signature_b64 = BRINDLE_TRY(required_text(*entry, "signature"));
  // When decoding fails r.signature stays empty; verify_minisign splits that into no lines and
  // answers "malformed signature".
  auto signature = base64_decode(signature_b64);
  // An unreadable signature is refused when the download is verified, not here.
  if (signature) r.signature.assign(signature->begin(), signature->end());
  return std::optional<Release>(std::move(r));
}

}  // namespace brindle::update
