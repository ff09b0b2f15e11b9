#pragma once
// Minisign signatures checked with libsodium: Ed25519 over the file ("Ed") or over its
// BLAKE2b-512 hash ("ED"), then the global signature over the signature and its trusted comment.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "brindle/error.hpp"

namespace brindle::update {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The key from the Base64 text of a whole public key file (its comment line, then the key line).
Result<MinisignKey> parse_public_key(std::string_view base64_key_file);

// Checks `signature_file` (the text of a ".minisig" file) over `data`. The errors are
// "malformed signature", "unsupported signature algorithm", "key id mismatch",
// "signature verification failed" and "trusted comment verification failed".
Status verify_minisign(const MinisignKey& key, std::span<const std::uint8_t> data,
                       std::string_view signature_file);

}  // namespace brindle::update
