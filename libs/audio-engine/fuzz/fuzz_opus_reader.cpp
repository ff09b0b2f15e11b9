// Any bytes as a track file: the reader must end or fail, never crash, hang or grow without bound.
#include <brindle/audio/decode.hpp>
#include <ogg/ogg.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Rewrites the checksum of every whole page, so that mutated page contents get past the CRC
// check and reach the packet assembly and the decoder.
void fix_checksums(std::vector<std::uint8_t>& bytes) {
  std::size_t at = 0;
  while (at + 27 <= bytes.size()) {
    if (std::memcmp(bytes.data() + at, "OggS", 4) != 0) {
      ++at;
      continue;
    }
    const std::size_t header = 27 + bytes[at + 26];
    if (at + header > bytes.size()) return;
    std::size_t body = 0;
    for (std::size_t i = 0; i < bytes[at + 26]; ++i) body += bytes[at + 27 + i];
    if (at + header + body > bytes.size()) return;
    ogg_page page{bytes.data() + at, static_cast<long>(header), bytes.data() + at + header, static_cast<long>(body)};
    ogg_page_checksum_set(&page);
    at += header + body;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  const std::uint8_t mode = size > 0 ? data[size - 1] : 0;
  if (mode & 2) fix_checksums(bytes);
  auto reader = brindle::audio::OpusFileReader::from_bytes(std::move(bytes));
  if (!reader) return 0;
  // Small blocks as well as large ones go through the buffer's compaction.
  const std::size_t max = (mode & 1) ? 700 : 48'000;
  for (;;) {
    auto block = reader->read(max);
    if (!block || !*block) break;
    if ((*block)->empty() || (*block)->size() > max) __builtin_trap();
  }
  return 0;
}
