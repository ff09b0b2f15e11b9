// The two readers of a media request's outside input: the Range field and the encoded path.
// Input: 8 bytes of file size, then the text given to both.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "brindle/app/byte_range.hpp"
#include "brindle/app/media_url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  std::uint64_t file_size = 0;
  std::memcpy(&file_size, data, 8);
  file_size %= (1ull << 40);
  std::string_view text(reinterpret_cast<const char*>(data + 8), size - 8);

  auto r = brindle::app::resolve_byte_range(text, file_size);
  if (r.kind == brindle::app::ByteRange::Kind::Part && (r.first > r.last || r.last >= file_size)) std::abort();

  auto decoded = brindle::app::percent_decode_path(text);
  if (decoded && decoded->find('\0') != std::string::npos) std::abort();
  if (text.find('\0') == std::string_view::npos) {
    auto round = brindle::app::percent_decode_path(brindle::app::percent_encode_path(text));
    if (!round || *round != text) std::abort();
  }
  return 0;
}
