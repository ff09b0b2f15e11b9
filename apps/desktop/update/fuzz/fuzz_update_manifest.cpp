// The release manifest and the signature file on any bytes: a release or an error, never a
// crash, and a signature of any shape refused or checked without reading out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "brindle/update/manifest.hpp"
#include "brindle/update/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brindle::update;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto release = parse_manifest(text); release && *release) {
    MinisignKey key;
    (void)verify_minisign(key, {data, size}, (*release)->signature);
  }
  (void)verify_minisign(MinisignKey{}, {data, size}, text);
  (void)parse_public_key(text);
  (void)date_text(text);
  const std::size_t half = size / 2;
  (void)compare_versions(text.substr(0, half), text.substr(half));
  return 0;
}
