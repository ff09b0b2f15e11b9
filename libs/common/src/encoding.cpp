/*
 * Turns values into text and back: random UUIDs, base64, RFC 3339 times and UTF-8 repair. The
 * functions keep no state of their own and need no order of calls, since those that use libsodium
 * initialise it themselves. Malformed base64 or time text comes back as an error, while broken
 * UTF-8 is repaired and never refused.
 */
#include "brindle/encoding.hpp"

#include <sodium.h>

#include <cstdio>
#include <ctime>

#include "brindle/sodium_init.hpp"

namespace brindle {

std::string uuid_v4() {
  ensure_sodium();
  std::uint8_t b[16];
  randombytes_buf(b, sizeof b);
  // The top four bits of byte 6 hold the version and the top two of byte 8 the variant; the other
  // 122 bits stay random. 0xAB in byte 6 becomes 0x4B, 0xFF in byte 8 becomes 0xBF.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return out;
}

bool is_uuid_v4(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  // Index 14 is the version digit; index 19 carries the variant bits 10, which leaves 8, 9, a or
  // b.
  if (t[14] != '4') return false;
  char v = t[19];
  return v == '8' || v == '9' || v == 'a' || v == 'b' || v == 'A' || v == 'B';
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  ensure_sodium();
  const int variant = sodium_base64_VARIANT_ORIGINAL;
  // The encoded length counts the terminating NUL, so even empty input gives 1 and the resize
  // below cannot underflow.
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  ensure_sodium();
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium can stop at a character it does not take and still report
  // success, so the end is compared too. No characters are skipped: a line feed makes the text
  // invalid.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return fail("invalid base64");
  }
  out.resize(len);
  return out;
}

Result<std::string> rfc3339_utc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Rounding down keeps the fraction non-negative before 1970: -0.25 s splits into second -1 and
  // 750000000 ns, written as 23:59:59.75.
  auto secs = floor<seconds>(t);
  auto nanos = duration_cast<nanoseconds>(t - secs).count();
  auto days = floor<std::chrono::days>(secs);
  year_month_day ymd{days};
  hh_mm_ss hms{secs - days};
  int y = static_cast<int>(ymd.year());
  if (y > 9999 || y < 0) return fail("start time year out of range");
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", y, static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  std::string out = buf;
  if (nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, "%09lld", static_cast<long long>(nanos));
    std::string f = frac;
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  out += "Z";
  return out;
}

namespace {
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}
}  // namespace

Result<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view s) {
  using namespace std::chrono;
  int y, mo, d, h, mi, se;
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se)) {
    return fail("invalid RFC 3339 time");
  }
  std::size_t pos = 19;
  long long nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int count = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the ninth are read but dropped. Shorter fractions are scaled up afterwards:
      // ".25" gives 25, then seven multiplications by ten make 250000000.
      if (count < 9) {
        nanos = nanos * 10 + (s[pos] - '0');
        ++count;
      }
      ++pos;
    }
    if (count == 0) return fail("invalid RFC 3339 time");
    for (; count < 9; ++count) nanos *= 10;
  }
  int offset_min = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om))
      return fail("invalid RFC 3339 time");
    // The offset is how far local time runs ahead of UTC, so it is subtracted below: 12:00+05:30
    // gives 330 minutes and 06:30 UTC.
    offset_min = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return fail("invalid RFC 3339 time");
  }
  if (pos != s.size()) return fail("invalid RFC 3339 time");
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // Second 60 is let through for leap seconds; the sum below carries it into the next minute.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return fail("invalid RFC 3339 time");
  auto tp = sys_days{ymd} + hours{h} + minutes{mi} + seconds{se} + nanoseconds{nanos} - minutes{offset_min};
  return time_point_cast<system_clock::duration>(tp);
}

std::string utf8_lossy(std::string_view s) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    unsigned char c = byte(i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t need;
    // The second byte has a narrower range after some lead bytes: the bounds for E0 and F0 refuse
    // overlong forms, ED surrogates, and F4 values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    // Replace the longest valid prefix of a broken sequence with one U+FFFD.
    std::size_t j = i + 1;
    std::size_t got = 0;
    while (got < need && j < s.size()) {
      unsigned char b = byte(j);
      unsigned char l = got == 0 ? lo : 0x80, h = got == 0 ? hi : 0xBF;
      // The byte that breaks the sequence is not consumed, so the outer loop reads it afresh: E2
      // 82 41 gives one U+FFFD and then "A".
      if (b < l || b > h) break;
      ++j;
      ++got;
    }
    if (got == need) {
      out.append(s.substr(i, j - i));
    } else {
      out += kReplacement;
    }
    i = j;
  }
  return out;
}

// Cuts before the start byte of the character after the last one allowed, so no valid sequence is
// split. A limit of 1 on C3 A9 61 keeps the two bytes C3 A9.
std::string utf8_prefix(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Every byte that is not a continuation byte starts a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == max_chars) {
      return std::string(text.substr(0, i));
    }
  }
  return std::string(text);
}

std::string path_to_text_lossy(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace brindle
