/*
 * Reads the texts of minisign keys and signatures and checks signatures over bytes. Both entry
 * points cut the text into lines, decode the Base64 ones and compare exact sizes before they index
 * into the result, so input of another shape ends in an error. verify_minisign leaves the costly
 * work for last: shape, algorithm and key id come before the signature over the data and the
 * global signature.
 */
#include "brindle/update/minisign.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <sodium.h>

#include "brindle/encoding.hpp"
#include "brindle/sodium_init.hpp"

namespace brindle::update {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The file's lines without their line ends; a last line may lack its "\n".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // "a\n" gives one line but "a\n\n" gives two, so an extra blank line at the end fails the
  // callers' exact line counts.
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
  auto bytes = base64_decode(text);
  if (!bytes || text.empty()) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

Result<MinisignKey> parse_public_key(std::string_view base64_key_file) {
  auto file = decode(base64_key_file);
  if (!file) return fail("malformed public key");
  std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  auto lines = split_lines(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return fail("malformed public key");
  auto raw = decode(lines[1]);
  // 42 bytes: two algorithm letters, the key id at offset 2 and the key at offset 10.
  if (!raw || raw->size() != 2 + 8 + 32) return fail("malformed public key");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return fail("unsupported public key algorithm");
  MinisignKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

Status verify_minisign(const MinisignKey& key, std::span<const std::uint8_t> data,
                       std::string_view signature_file) {
  ensure_sodium();
  auto lines = split_lines(signature_file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return fail("malformed signature");
  auto sig = decode(lines[1]);
  auto global = decode(lines[3]);
  // Two letters, 8 bytes of key id and a 64-byte signature make 74; the offsets used below rely on
  // this test.
  if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES)
    return fail("malformed signature");

  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return fail("unsupported signature algorithm");
  // A matching id proves nothing by itself; it gives a clearer error for a signature made with
  // another key.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2)) return fail("key id mismatch");

  const std::uint8_t* signature = sig->data() + 10;
  int rc;
  if (prehashed) {
    // In this form the signature covers the 64-byte unkeyed hash, not the data itself.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(signature, hash.data(), hash.size(), key.key.data());
  } else {
    rc = crypto_sign_verify_detached(signature, data.data(), data.size(), key.key.data());
  }
  if (rc != 0) return fail("signature verification failed");

  std::string_view comment = lines[2].substr(kTrusted.size());
  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // "trusted comment: " prefix, which ties the comment to this one signature.
  std::vector<std::uint8_t> signed_comment(signature, signature + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0)
    return fail("trusted comment verification failed");
  return {};
}

}  // namespace brindle::update
